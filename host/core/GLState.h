// Snapshot of the GL state a plug-in must leave as it found it: the FFGL
// default-state contract plus the host's framebuffer, viewport and scissor,
// sampler bindings and a few switches whose leakage would change what the
// host draws next. Capturing does not change any state.
//
// The header carries no GL include so that it mixes with any loader a test
// or tool already uses; values are stored as plain ints (GLint-sized).
#pragma once

#include <string>

namespace qhost {

constexpr int kCheckedTextureUnits = 16;
constexpr int kCheckedTextureTargets = 11;
constexpr int kCheckedCapabilities = 13;

struct GLStateSnapshot {
    int program = 0;
    int activeTexture = 0;
    int textureBindings[kCheckedTextureUnits][kCheckedTextureTargets] = {};
    int samplerBindings[kCheckedTextureUnits] = {};

    int arrayBuffer = 0;
    int drawIndirectBuffer = 0;
    int pixelPackBuffer = 0;
    int pixelUnpackBuffer = 0;
    int transformFeedbackBuffer = 0;
    int elementArrayBuffer = 0;
    int uniformBuffer = 0;
    int copyReadBuffer = 0;
    int copyWriteBuffer = 0;
    int vertexArray = 0;
    int renderbuffer = 0;

    int drawFramebuffer = 0;
    int readFramebuffer = 0;
    int viewport[4] = {};
    int scissorBox[4] = {};

    int polygonMode[2] = {};
    int frontFace = 0;
    int blendEquationRgb = 0;
    int blendEquationAlpha = 0;
    int blendSrcRgb = 0;
    int blendDstRgb = 0;
    int blendSrcAlpha = 0;
    int blendDstAlpha = 0;
    int depthWriteMask = 0;
    int depthFunc = 0;
    int colorWriteMask[4] = {};
    float clearColor[4] = {};
    int unpackAlignment = 0;
    int packAlignment = 0;

    // Enables: blend, cull face, depth test, scissor test, stencil test,
    // framebuffer sRGB, rasterizer discard, polygon offset fill, alpha to
    // coverage, primitive restart, program point size, dither, multisample.
    int capabilities[kCheckedCapabilities] = {};
};

GLStateSnapshot CaptureGLState();

// Empty when both snapshots agree; otherwise one line per changed item, naming
// the state and both values, e.g. "GL_VIEWPORT changed from 0,0,64,48 to 0,0,32,16".
std::string DescribeDifferences(const GLStateSnapshot& before, const GLStateSnapshot& after);

// Number of live GL objects of every kind in the current context, among all
// names handed out so far (at least 1..4096); proves that create/destroy
// cycles leave nothing behind, also in long runs.
int CountLiveGLObjects();

// "GL_INVALID_ENUM" for 0x500; the number for codes without a name.
std::string GLErrorName(unsigned error);
// Drains the GL error queue; returns the errors by name,
// "GL_INVALID_OPERATION, GL_INVALID_FRAMEBUFFER_OPERATION" (empty if none).
std::string DrainGLErrors();

// Name of a GL enum value this checker prints ("GL_FUNC_ADD"), else its hex.
std::string GLEnumName(int value);

} // namespace qhost
