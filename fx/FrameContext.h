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

// The framework's parameters as the host set them for this frame, each with
// the value the framework assumes when an effect leaves it out.
struct FrameParams {
    bool hasScope = false;
    float scope = 1.0f;           // Scope: 0 "Full Frame", 1 "Person"
    float maskSource = 0.0f;      // Mask_Source
    float lumaKey = 0.12f;        // Luma_Key
    float edgeSmooth = 0.8f;      // Edge_Smooth
    float inertia = 1.0f;         // Inertia
    float motionMode = 0.0f;      // Motion_Mode
    float motion = 1.0f;          // Motion
    float motionSens = 0.6f;      // Motion_Sens
    float motionDecay = 0.92f;    // Motion_Decay
    float studio3D = 0.0f;        // Studio_3D
    float debris = 0.0f;          // Debris
    float collide = 1.0f;         // Collide
    float ground = 1.0f;          // Ground
    float material = 0.0f;        // Material
    bool hasRenderScale = false;
    float renderScale = 0.0f;     // Render_Scale
};

// What the field stages leave for the later ones (0: absent this frame).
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
