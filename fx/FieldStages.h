// The field stages of the frame: the steadied input and the reveal field
// (`stab`), then the field grid (`fields`): mask, motion, physics and the
// inertia low-pass. Everything they own lives here: the programs, the
// 480 x H grid targets and their framebuffers, the input-sized pairs, the
// warm-up countdowns and the field clock.
#pragma once

#include "ffgl/GLName.h"
#include "fx/FrameContext.h"
#include "fx/ProgramTable.h"
#include "fx/RenderTargets.h"

namespace fx {

// Read-outs for tests. Texture names are 0 for targets that do not exist;
// "current" is the latest result of each pair, as the later passes of a
// frame see it.
struct FieldStagesInfo {
    int gridHeight = 0;  // 0 until the grid exists
    float fieldDt = 1.0f / 60.0f;
    GLuint rawMask = 0;
    GLuint maskField = 0;
    GLuint motionField = 0;
    GLuint physField = 0;
    GLuint physMirror = 0;
    GLuint springField = 0;
    GLuint inertiaField = 0;
    GLuint stabInput = 0;
    GLuint revealField = 0;
    int stabWidth = 0;
    int stabHeight = 0;
    int stabCountdown = 0;
    int revealCountdown = 0;
    int maskCountdown = 0;
    int motionCountdown = 0;
    int physCountdown = 0;
    bool stabRunning = false;
};

class FieldStages {
public:
    static constexpr int kGridWidth = 480;

    FieldStages();
    FieldStages(const FieldStages&) = delete;
    FieldStages& operator=(const FieldStages&) = delete;

    // Which optional fields the effect has; before GL initialisation.
    void Configure(bool frameworkMotion, bool genericInertia);

    // The frame interval from host times: 1/60 s without a valid earlier
    // time, else the difference clamped to 1/240 .. 1/15 s.
    static double FrameStep(double now, double last);

    ProgramTable& Programs() { return m_programs; }
    const ProgramTable& Programs() const { return m_programs; }

    // The grid for this frame's output; false when a target cannot be made.
    bool EnsureGrid(int height);

    // Reads this frame's inputs from the frame's parameters; before the
    // stages, with the previous frame's interval.
    void BeginFrame(FrameContext& frame);
    // `stab`: may replace the frame's input picture with the steadied copy.
    void RunStab(FrameContext& frame);
    // `fields`: then publishes the field textures into the frame.
    void RunFields(FrameContext& frame);

    // GL release: targets, framebuffers and programs go; pair indices and
    // countdowns stay, the next allocation restarts the countdowns it needs.
    void Release();

    FieldStagesInfo Info() const;

private:
    // This frame's parameter-derived inputs, read first, in this order;
    // BeginFrame fills every one from the frame's parameters.
    struct Inputs {
        float maskMode{};
        float lumaKey{};
        float edgeSmooth{};
        float smoothing{};
        bool scopePerson{};
        bool revealActive{};
        float motionSens{};
        float motionDecay{};  // per frame, at the previous frame's interval
        float inertia{};
    };

    // Each program's slot, as the table's Add returned it.
    struct Slots {
        int maskDownsample = -1;
        int maskBlur = -1;
        int maskStabilise = -1;
        int inputStabilise = -1;
        int motion = -1;
        int physics = -1;
        int physicsFlow = -1;
        int inertiaLowpass = -1;
        int reveal = -1;
    };
    ffglex::FFGLShader& Program(int slot) { return m_programs.Program(slot); }

    bool EnsureStabPair(int width, int height);
    bool EnsureRevealPair();
    bool MakePhysicsFramebuffers();
    void ReleasePhysicsFramebuffers();
    void ReleaseGrid();
    GLuint RevealTexture() const;
    void Publish(FrameContext& frame) const;

    void DrawMask(const FrameContext& frame);
    void DrawMotion(const FrameContext& frame);
    void DrawPhysics(const FrameContext& frame);
    void DrawInertiaLowpass(const FrameContext& frame);
    void DrawReveal(const FrameContext& frame);

    ProgramTable m_programs;
    Slots m_slot;
    bool m_motionOn = false;
    bool m_inertiaOn = false;
    Inputs m_in;

    // Field grid (480 x H, 16-bit float).
    int m_gridWidth = 0;
    int m_gridHeight = 0;
    RenderTarget m_rawMask;
    RenderTarget m_blurTemp;
    TargetPair m_maskPair;
    TargetPair m_motionPair;
    TargetPair m_physPair;  // shares its index with the spring pair
    TargetPair m_springPair;
    RenderTarget m_inertiaField;
    RenderTarget m_flowTerms;  // 32-bit float: differences of the physics signal
    RenderTarget m_ringTerms;  // 32-bit float: soft mask and previous body velocity, texel copies
    // The physics texture just written, again in 32-bit floats (before the
    // 16-bit rounding): the passes that read the physics field sample it up to
    // nine times per pixel, and 32-bit texels filter faster than 16-bit ones.
    // The physics pass itself steps from the 16-bit pair.
    RenderTarget m_physMirror;
    // Framebuffers of the physics pass: spring target k on output 0, physics
    // target k on output 1, the mirror on output 2.
    ffglex::FramebufferName m_physicsFbo[2];
    // The flow-terms pass: flow terms on output 0, ring terms on output 1.
    ffglex::FramebufferName m_flowFbo;

    // Stabilised input and reveal (the picture's size, 8-bit).
    int m_stabWidth = 0;
    int m_stabHeight = 0;
    TargetPair m_stabPair;
    TargetPair m_revealPair;

    bool m_stabRunning = false;
    bool m_revealWasActive = false;
    Countdown m_stabCountdown;
    Countdown m_revealCountdown;
    Countdown m_maskCountdown;
    Countdown m_motionCountdown;
    Countdown m_physCountdown;
    float m_fieldDt = 1.0f / 60.0f;
    double m_lastFieldTime = -1.0;
};

}  // namespace fx
