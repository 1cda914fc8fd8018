// The values of one frame, built once by the pipeline's prologue and handed
// to every stage: what the host gave, the frame's sizes, the framework's
// parameter values, and the textures the field stages leave for the stages
// after them.
//
// One rule for a texture that does not exist this frame: its name is 0, and
// a pass binds texture 0 for it (which samples as zero). No stage substitutes
// another texture for an absent one.
#pragma once

#include "ffgl/FFGL.h"
#include "ffgl/GL.h"

namespace ffglqs {
class Plugin;
}
namespace ffglex {
class FFGLScreenQuad;
}

namespace fx {

// The framework's parameters as the host set them for this frame. Every
// value is read each frame through the parameter table (fx/FXParams.cpp),
// which also holds the default a value takes when an effect leaves its
// parameter out; nothing here repeats those defaults.
struct FrameParams {
    bool hasScope = false;
    float scope{};        // Scope: 0 "Full Frame", 1 "Person"
    float maskSource{};   // Mask_Source
    float lumaKey{};      // Luma_Key
    float edgeSmooth{};   // Edge_Smooth
    float inertia{};      // Inertia
    float motionMode{};   // Motion_Mode
    float motion{};       // Motion
    float motionSens{};   // Motion_Sens
    float motionDecay{};  // Motion_Decay
    float studio3D{};     // Studio_3D
    float debris{};       // Debris
    float collide{};      // Collide
    float ground{};       // Ground
    float material{};     // Material
    bool hasRenderScale = false;
    float renderScale{};  // Render_Scale
};

struct FieldTextures {
    GLuint mask = 0;     // the stabilised mask field
    GLuint motion = 0;   // the motion field, for effects with framework motion
    GLuint phys = 0;     // the physics field (its 32-bit mirror)
    GLuint reveal = 0;   // the reveal field while it exists and its program is built
    GLuint inertia = 0;  // the inertia low-pass, on frames that write it
};

struct FrameContext {
    // The host's side.
    ffglqs::Plugin* plugin = nullptr;            // default and parameter uniforms, effect parameters
    const ffglex::FFGLScreenQuad* quad = nullptr;
    FFGLTextureStruct input{};                   // the host's first input texture
    GLint hostViewport[4] = {0, 0, 0, 0};
    double now = 0.0;                            // host time
    FrameParams params;

    // The input picture as passes read it: the host's texture, or the
    // stabilised copy once the stab stage has made one. maxUV is the part of
    // the texture that holds the picture: the host's fraction, (1, 1) for
    // the copy.
    GLuint inputPicture = 0;
    float maxUV[2] = {1.0f, 1.0f};

    // Sizes.
    int fieldHeight = 16;  // H of the 480 x H field grid
    float fieldTexel[2] = {1.0f / 480.0f, 1.0f / 16.0f};
    float renderScale = 1.0f;
    int renderWidth = 16;
    int renderHeight = 16;
    bool inertiaPrefilter = false;  // the main pass reads the inertia field, not its own taps

    // Filled by the field stages.
    float fieldDt = 1.0f / 60.0f;  // this frame's field interval
    bool revealActive = false;     // the motion reveal runs this frame
    FieldTextures fields;

    // Bar count + phase before the main pass advances the bar count.
    float beatClock = 0.0f;
};

}  // namespace fx
