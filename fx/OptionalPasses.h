// The passes an effect switches on for itself: a ring of past input frames
// (`hist`), a reduced-size pre pass (`pre`) and a persistent state pair
// (`state`), with their targets, their stages and what the main pass binds
// of them. Each facility is absent until its stage has allocated it; an
// absent facility draws nothing and every program of the effect (main, pre
// and state) reads texture 0 for it.
#pragma once

#include "ffgl/QSPlugin.h"
#include "ffgl/Scoped.h"
#include "ffgl/ScreenQuad.h"
#include "ffgl/Shader.h"
#include "fx/Bindings.h"
#include "fx/FrameContext.h"
#include "fx/ProgramTable.h"
#include "fx/RenderTargets.h"

#include <algorithm>
#include <optional>

namespace fx {

struct PassSize {
    int width = 0;
    int height = 0;
    bool operator==(const PassSize& o) const { return width == o.width && height == o.height; }
    bool operator!=(const PassSize& o) const { return !(*this == o); }
};

// Read-outs for tests.
struct OptionalPassesInfo {
    static constexpr int kSlots = 4;
    PassSize historySize;
    int writeIndex = 0;
    double captureTimes[kSlots] = {0.0, 0.0, 0.0, 0.0};
    double lastCaptureTime = -1.0;
    GLuint historySlots[kSlots] = {0, 0, 0, 0};
    PassSize preSize;
    GLuint preTexture = 0;
    GLenum preFormat = 0;
    PassSize stateSize;
    GLuint stateTextures[2] = {0, 0};
    int stateIndex = 0;  // the current state texture
    // State passes drawn since the effect was made: each flips the pair once.
    int statePasses = 0;
    float stateDt = 1.0f / 60.0f;
    double lastStateTime = -1.0;
};

class OptionalPasses {
public:
    static constexpr int kMaxHistoryFrames = 4;

    // ---- Sizes and time rules, exposed for tests ----
    // History and state: the scaled viewport within the 1920 x 1080 budget.
    static PassSize BudgetedSize(int viewportWidth, int viewportHeight, float scale);
    // Pre target: at least 720 high, full size at or below 720, within the
    // pixel budget; a fixed width above 0 takes the fixed size instead.
    static PassSize PreSize(int renderWidth, int renderHeight, float scale, double pixelBudget, int fixedWidth,
                            int fixedHeight);
    static float HistoryInterval(float configured, bool hasDelay, float delay);
    static bool HistoryFillsAll(bool fresh, double now, double lastCapture);
    static bool StateResets(bool justAllocated, double now, double lastStateTime);
    static float StateStep(double now, double lastStateTime);

    // ---- Configuration (before the effect's build) ----
    void EnableHistory(int frames, float scale, float interval);
    void EnablePre(float scale, double pixelBudget, int fixedWidth, int fixedHeight);
    void EnableState(float scale, int iterations);
    // The effect's parameter that sets the history interval (null: none).
    void SetHistoryDelay(std::shared_ptr<ffglqs::Param> delay) { m_historyDelay = std::move(delay); }
    int HistoryFrames() const { return m_historyFrames; }
    bool PreOn() const { return m_preOn; }
    bool StateOn() const { return m_stateOn; }

    // The programs, after the Enable calls: the history capture, and the
    // effect's pre and state programs (their texts come from the effect's
    // body) for the facilities that are on. Built with the effect's GL
    // initialisation.
    void AddPrograms(const TextSource& effectVertex, const TextSource& preFragment, const TextSource& stateFragment);
    ProgramTable& Programs() { return m_programs; }
    const ProgramTable& Programs() const { return m_programs; }

    // ---- Stages, in this order, each after its timing slot ----
    void RunHistory(const FrameContext& f);
    void RunPre(const FrameContext& f);
    void RunState(const FrameContext& f);

    // The pass that reads the facilities: a pass never reads the target it
    // draws into, so the pre pass reads texture 0 as preTex. The state pass
    // reads the current state texture, the one it does not draw into.
    enum class Reader { Main, Pre, State };

    // What a program of the effect reads of the three facilities: their
    // textures (0 for an absent one) and their uniforms, sent to the bound
    // program.
    void FacilityTextures(Reader reader, MainTextures& textures) const;
    void SendFacilityUniforms(ffglex::FFGLShader& program, double now, Reader reader) const;

    // GL release: targets and programs go, sizes and times are forgotten so
    // that the next GL life starts with a fresh history and a reset state.
    void Release();

    OptionalPassesInfo Info() const;

private:
    bool HistoryPresent() const { return m_historyFrames > 0 && m_historySize.width > 0; }
    // The ring slot of history frame `frame` (0 the newest); frames past the
    // ring's length are its oldest.
    int HistorySlot(int frame) const
    {
        const int count = m_historyFrames;
        return ((m_historyWrite - 1 - std::min(frame, count - 1)) % count + count) % count;
    }
    bool PrePresent() const { return m_preOn && m_preSize.width > 0; }
    bool StatePresent() const { return m_stateOn && m_stateSize.width > 0; }
    bool EnsureHistoryRing(PassSize size);
    void ReleaseHistoryRing();
    void DrawStateIteration(int iteration, const FrameContext& f);
    void ResetState();

    // Settings.
    int m_historyFrames = 0;
    float m_historyScale = 0.5f;
    float m_historyInterval = 0.1f;
    std::shared_ptr<ffglqs::Param> m_historyDelay;
    bool m_preOn = false;
    float m_preScale = 0.5f;
    double m_prePixelBudget = 1036800.0;
    int m_preFixedWidth = 0;
    int m_preFixedHeight = 0;
    bool m_stateOn = false;
    float m_stateScale = 1.0f;
    int m_stateIterations = 1;

    // Programs.
    ProgramTable m_programs;
    int m_captureSlot = -1;
    int m_preSlot = -1;
    int m_stateSlot = -1;
    ffglex::FFGLShader& Capture() { return m_programs.Program(m_captureSlot); }
    ffglex::FFGLShader& Pre() { return m_programs.Program(m_preSlot); }
    ffglex::FFGLShader& State() { return m_programs.Program(m_stateSlot); }
    bool Ready(int slot) const { return slot >= 0 && m_programs.Ready(slot); }

    // History ring.
    RenderTarget m_history[kMaxHistoryFrames];
    PassSize m_historySize;
    int m_historyWrite = 0;
    double m_captureTimes[kMaxHistoryFrames] = {0.0, 0.0, 0.0, 0.0};
    double m_lastCaptureTime = -1.0;

    // Pre target.
    RenderTarget m_preTarget;
    PassSize m_preSize;

    // State pair.
    TargetPair m_statePair;
    PassSize m_stateSize;
    float m_stateDt = 1.0f / 60.0f;
    double m_lastStateTime = -1.0;
    int m_statePasses = 0;
};

}  // namespace fx
