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
#include "fx/FrameContext.h"

namespace fx::units {

// The main program, and the pre and state programs beside it: the two units
// that no table row takes. Every other unit of theirs is a row of
// kMainInputs below.
struct Main {
    static constexpr GLuint kEffect = 2;  // left to BindEffectInputs
    static constexpr GLuint kAbsent = 7;  // texture 0, for every input that does not exist this frame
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

namespace fx {

// Where a main-pass input's texture comes from when the frame context does
// not hold it: the optional passes, which know per reading pass which of
// their textures it may read.
enum class Facility : unsigned char { None, Pre, State, History };

// Who declares the sampler in GLSL: the framework's generated block, or the
// host kit's program header, which every program already starts with.
enum class Declared : unsigned char { Generated, ByHeader };

struct MainInput {
    GLuint unit;
    const char* sampler;
    // The field stages' texture for it (0 there: absent this frame), or null
    // for a facility's. The one row with neither reads the frame's input
    // picture.
    GLuint FieldTextures::*field;
    Facility facility = Facility::None;
    int frame = 0;  // History: 0 the newest frame
    Declared declared = Declared::Generated;
};

// Every texture the main, pre and state programs read, one row each. The
// units an effect without facilities uses are 0 .. 7, the ones the debris
// passes use too, so a frame touches as few of the host's units as it can.
inline constexpr MainInput kMainInputs[] = {
    {0, "inputTexture", nullptr, Facility::None, 0, Declared::ByHeader},
    {1, "maskField", &FieldTextures::mask},
    {3, "motionField", &FieldTextures::motion},
    {4, "inertiaField", &FieldTextures::inertia},
    {5, "physField", &FieldTextures::phys},
    {6, "revealField", &FieldTextures::reveal},
    {8, "stateTex", nullptr, Facility::State},
    {9, "echoTex0", nullptr, Facility::History, 0},
    {10, "echoTex1", nullptr, Facility::History, 1},
    {11, "echoTex2", nullptr, Facility::History, 2},
    {12, "echoTex3", nullptr, Facility::History, 3},
    {13, "preTex", nullptr, Facility::Pre},
};
inline constexpr int kMainInputCount = static_cast<int>(sizeof kMainInputs / sizeof kMainInputs[0]);

// Every GL 4.1 driver has 16 units per stage.
inline constexpr GLuint kMainUnitLimit = 16;

constexpr bool MainUnitsUnique()
{
    for (int i = 0; i < kMainInputCount; ++i) {
        const GLuint unit = kMainInputs[i].unit;
        if (unit >= kMainUnitLimit || unit == units::Main::kEffect || unit == units::Main::kAbsent)
            return false;
        for (int j = 0; j < i; ++j)
            if (kMainInputs[j].unit == unit)
                return false;
    }
    return true;
}
static_assert(MainUnitsUnique(),
              "each main-pass input needs a unit of its own below 16, apart from the effect's and the absent unit");

constexpr bool MainInputsSourced()
{
    int inputPictures = 0;
    for (const MainInput& input : kMainInputs) {
        if (input.field != nullptr && input.facility != Facility::None)
            return false;
        if (input.field == nullptr && input.facility == Facility::None)
            ++inputPictures;
    }
    return inputPictures == 1;
}
static_assert(MainInputsSourced(),
              "each main-pass input comes from a field or from one facility, except the one input picture");

// The textures one pass reads, by row of kMainInputs (0: absent, read as
// texture 0 on units::Main::kAbsent).
struct MainTextures {
    GLuint texture[kMainInputCount] = {};
};

}  // namespace fx
