// Every texture unit a framework or effect program reads from, in one place,
// so that a new input is given a unit here and nowhere else. A sampler
// uniform is always set to the number of the unit its texture is bound to.
//
// The main program's units are fixed for the whole family of effects: the
// pre and state programs read the same inputs on the same units, and unit 2
// is the one the framework leaves to a concrete effect. Every other pass has
// a program of its own and numbers its inputs from unit 0.
#pragma once

#include "ffgl/GL.h"

namespace fx::units {

// The main program, and the pre and state programs beside it. The units an
// effect without facilities uses are 0 .. 7, the ones the debris passes use
// too, so a frame touches as few of the host's units as it can.
struct Main {
    static constexpr GLuint kInput = 0;    // inputTexture
    static constexpr GLuint kMask = 1;     // maskField
    static constexpr GLuint kEffect = 2;   // left to BindEffectInputs
    static constexpr GLuint kMotion = 3;   // motionField
    static constexpr GLuint kInertia = 4;  // inertiaField
    static constexpr GLuint kPhys = 5;     // physField
    static constexpr GLuint kReveal = 6;   // revealField
    static constexpr GLuint kAbsent = 7;   // texture 0, for every facility an effect does not have
    static constexpr GLuint kState = 8;    // stateTex
    static constexpr GLuint kFirstEcho = 9;  // echoTex0 .. echoTex3 on 9 .. 12
    static constexpr GLuint kPre = 13;       // preTex
};

// A pass that reads one picture: mask downsample and blur, inertia low-pass,
// blit, history capture, the plain debris picture.
struct Source {
    static constexpr GLuint kSource = 0;
};

// A pass that blends what it reads into its own previous result:
// stabilisation of the input and of the mask, the motion field, the echo's
// feedback.
struct Feedback {
    static constexpr GLuint kCurrent = 0;
    static constexpr GLuint kPrevious = 1;
};

// The reveal field: this frame's and the previous frame's steadied input,
// and the field's own previous result.
struct Reveal {
    static constexpr GLuint kCurrent = 0;   // curTex
    static constexpr GLuint kPrevious = 1;  // prevTex
    static constexpr GLuint kHistory = 2;   // histTex
};

// The window differences ahead of the physics step.
struct PhysicsFlow {
    static constexpr GLuint kField = 0;   // fieldTex
    static constexpr GLuint kSpring = 1;  // physVTex
    static constexpr GLuint kPhys = 2;    // physTex
};

struct Physics {
    static constexpr GLuint kField = 0;   // fieldTex
    static constexpr GLuint kPhys = 1;    // physTex
    static constexpr GLuint kSpring = 2;  // physVTex
    static constexpr GLuint kFlow = 3;    // flowTex
    static constexpr GLuint kRing = 4;    // ringTex
};

struct DebrisSimulation {
    static constexpr GLuint kFrame = 0;  // fxTex
    static constexpr GLuint kState0 = 1;
    static constexpr GLuint kState1 = 2;
    static constexpr GLuint kState2 = 3;
    static constexpr GLuint kPhys = 4;    // physTex
    static constexpr GLuint kField = 5;   // fieldTex
    static constexpr GLuint kMotion = 6;  // motionTex
    static constexpr GLuint kState3 = 7;
};

// The atlas update draws over a copy of the previous atlas and reads no
// atlas itself; unit 1 stays free.
struct DebrisAtlas {
    static constexpr GLuint kFrame = 0;  // fxTex
    static constexpr GLuint kState0 = 2;
    static constexpr GLuint kState2 = 3;
};

// The per-piece look read-out.
struct DebrisPieces {
    static constexpr GLuint kAtlas = 0;  // atlasTex
    static constexpr GLuint kState0 = 1;
    static constexpr GLuint kState1 = 2;
    static constexpr GLuint kState2 = 3;
    static constexpr GLuint kState3 = 4;
};

// The full-screen reference composite.
struct DebrisComposite {
    static constexpr GLuint kFrame = 0;  // fxTex
    static constexpr GLuint kAtlas = 1;  // atlasTex
    static constexpr GLuint kState0 = 2;
    static constexpr GLuint kState1 = 3;
    static constexpr GLuint kState2 = 4;
    static constexpr GLuint kState3 = 5;
};

// The composite drawn on the quads of the covered tiles.
struct DebrisTiledComposite {
    static constexpr GLuint kFrame = 0;  // fxTex
    static constexpr GLuint kAtlas = 1;  // atlasTex
    static constexpr GLuint kTiles = 2;  // tileTex
};

}  // namespace fx::units
