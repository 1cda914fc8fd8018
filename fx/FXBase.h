// The base of every effect of the family: the framework's parameters, the
// assembly of the effect body into programs, the field passes and the frame
// pipeline around the effect's one main draw.
#pragma once

#include "diag/PerfLog.h"
#include "ffgl/QSEffect.h"
#include "fx/Debris.h"
#include "fx/FramebufferPool.h"
#include "fx/OptionalPasses.h"
#include "fx/RenderTargets.h"
#include "fx/ShaderAssembly.h"

#include <string>
#include <vector>

class FXBase : public ffglqs::Effect {
public:
    FXBase();
    ~FXBase() override;

    FFResult OnGLInit() override;
    FFResult OnRender(ProcessOpenGLStruct* frame) override;
    void OnGLRelease() override;

    // Effect hooks around the main draw; empty here.
    virtual void BindEffectInputs();
    virtual void UnbindEffectInputs();
    virtual void AfterFieldPasses();
    virtual void BindBrandInputs(GLuint mainProgram);
    virtual void UnbindBrandInputs();

    // Values of one frame, computed by the prologue and read by every stage.
    struct FrameValues {
        FFGLTextureStruct input{};   // the host's first input texture
        GLuint inputPicture = 0;     // what passes read as inputTexture
        int fieldHeight = 16;        // H of the 480 x H field grid
        GLint hostViewport[4] = {0, 0, 0, 0};
        // The part of the input picture's texture that holds the picture: the
        // host's fraction, (1, 1) once the stabilised copy has replaced it.
        float maxUV[2] = {1.0f, 1.0f};
        float fieldTexel[2] = {1.0f / 480.0f, 1.0f / 16.0f};
        float renderScale = 1.0f;
        int renderWidth = 16;
        int renderHeight = 16;
        bool inertiaPrefilter = false;
    };

    // Frame arithmetic, exposed for tests.
    static int FieldHeight(int outputWidth, int outputHeight);
    static float AutoRenderScale(int viewportWidth, int viewportHeight);
    static float RenderScaleFor(float renderScaleParam, bool present, int viewportWidth, int viewportHeight);
    static void RenderSize(int viewportWidth, int viewportHeight, float scale, int* width, int* height);
    // The frame interval from host times: 1/60 s without a valid earlier
    // time, else the difference clamped to 1/240 .. 1/15 s.
    static double FrameStep(double now, double last);
    static float FieldTimeStep(double now, double last);

    // Every program this effect can build, as compiled: for validation by
    // stricter compilers than the one at hand.
    struct ProgramText {
        std::string name;
        std::string vertex;
        std::string fragment;
    };
    virtual std::vector<ProgramText> ProgramTexts() const;

    // Read-outs for tests and diagnostics.
    bool FrameworkMotion() const { return m_frameworkMotion; }
    bool GenericInertia() const { return m_genericInertia; }
    bool Offers3D() const { return m_offer3D; }
    int AutoMaterial() const { return m_autoMaterial; }
    const std::string& PreSource() const { return m_preSource; }
    const std::string& StateSource() const { return m_stateSource; }
    float BeatClock() const { return m_barCount + m_lastPhase; }
    float BarCount() const { return m_barCount; }
    float FieldDt() const { return m_fieldDt; }
    int FieldGridHeight() const { return m_gridWidth ? m_gridHeight : 0; }
    bool BlitFailed() const { return m_blitFailed; }
    const fx::PoolHolder& ScaleHolder() const { return m_scaleHolder; }
    fx::DebrisLayer& Debris() { return m_debris; }
    const fx::DebrisLayer& Debris() const { return m_debris; }
    const FrameValues& LastFrame() const { return m_frame; }
    const fx::OptionalPasses& OptionalStages() const { return m_optional; }
    const diag::PerfLog& PerfLogState() const { return m_perfLog; }

    // ---- Read-outs for tests: the field stages' current textures and counters ----
    // Texture names are 0 for targets that do not exist; "current" is the
    // latest result of each pair, as the later passes of a frame see it.
    struct FieldStageReadout {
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
    FieldStageReadout FieldStages() const
    {
        auto current = [](const fx::TargetPair& p) { return p.target[p.index].GetTextureID(); };
        FieldStageReadout r;
        r.rawMask = m_rawMask.GetTextureID();
        r.maskField = current(m_maskPair);
        r.motionField = current(m_motionPair);
        r.physField = current(m_physPair);
        r.physMirror = m_physMirror.GetTextureID();
        r.springField = current(m_springPair);
        r.inertiaField = m_inertiaField.GetTextureID();
        r.stabInput = current(m_stabPair);
        r.revealField = current(m_revealPair);
        r.stabWidth = m_stabWidth;
        r.stabHeight = m_stabHeight;
        r.stabCountdown = m_stabCountdown.value;
        r.revealCountdown = m_revealCountdown.value;
        r.maskCountdown = m_maskCountdown.value;
        r.motionCountdown = m_motionCountdown.value;
        r.physCountdown = m_physCountdown.value;
        r.stabRunning = m_stabRunning;
        return r;
    }
    // ---- end of read-outs for tests ----

protected:
    // Called as the last step of a concrete effect's constructor.
    void BuildEffect(const std::string& body, int offer3D, int autoMaterial, int maskKind);

    // Optional passes; call before BuildEffect.
    void EnablePre(float scale, double pixelBudget, int fixedWidth = 0, int fixedHeight = 0);
    void EnableState(float scale, int iterations);
    void EnableHistory(int frames, float scale, float interval);

    // For tests of failing builds: replaces the blit fragment text.
    void OverrideBlitFragment(std::string text) { m_blitFragmentOverride = std::move(text); }
    // For tests of failing builds: replaces the reveal fragment text.
    void OverrideRevealFragment(std::string text) { m_revealFragmentOverride = std::move(text); }

    // The beat clock step of the main pass.
    float AdvanceBeatClock(float phaseNow);

    // The main program drawn this frame: the one without the Studio 3D block
    // while Studio_3D is off. Effects set their own main-pass uniforms on it.
    ffglex::FFGLShader& MainProgram() { return *m_mainInUse; }

private:
    // Parameters and assembly.
    void RegisterFrameworkParams(int offer3D, int maskKind);
    void SetAllDisplayNames();

    // GL programs.
    bool CompilePass(ffglex::FFGLShader& program, const char* fragmentText);
    bool MakePhysicsFramebuffers();
    void ReleasePhysicsFramebuffers();
    bool CompileSidePass(ffglex::FFGLShader& program, const std::string& text);
    void ReleasePrograms();
    bool EnsureBlitProgram();

    // Resources.
    bool EnsureFieldGrid(int height);
    void ReleaseFieldGrid();
    void ReleaseAllTargets();

    // Parameter values the field stages read first, in this order.
    struct FieldInputs {
        float maskMode = 0.0f;
        float lumaKey = 0.12f;
        float edgeSmooth = 0.8f;
        float smoothing = 0.0f;
        bool scopePerson = true;
        bool revealActive = false;
    };
    FieldInputs ReadFieldInputs() const;
    bool EnsureStabPair(int width, int height);
    bool EnsureRevealPair();

    // Pipeline stages.
    bool Prologue(ProcessOpenGLStruct* frame);
    void RunStabStage();
    void RunFieldsStage();
    void RunOptionalStages();
    void RunMainStage();
    void RunBlitStage();
    void RunDebrisStage();
    // The current reveal texture, 0 while the reveal field is absent.
    GLuint RevealFieldTexture();

    // Configuration, fixed once BuildEffect has returned.
    int m_autoMaterial = 0;
    bool m_frameworkMotion = false;
    bool m_genericInertia = false;
    bool m_offer3D = false;
    bool m_brandOverlay = false;
    std::string m_preSource;
    std::string m_stateSource;
    std::string m_blitFragmentOverride;
    std::string m_revealFragmentOverride;

    // Framework programs.
    ffglex::FFGLShader m_maskDownsample;
    ffglex::FFGLShader m_maskBlur;
    ffglex::FFGLShader m_maskStabilise;
    ffglex::FFGLShader m_inputStabilise;
    ffglex::FFGLShader m_motion;
    ffglex::FFGLShader m_physicsFlow;
    ffglex::FFGLShader m_physics;
    ffglex::FFGLShader m_inertiaLowpass;
    ffglex::FFGLShader m_reveal;
    ffglex::FFGLShader m_blit;
    // Lean main programs, drawn while Studio 3D is off: without the Studio 3D
    // block, with one fixed inertia path (first index: 0 the taps, 1 the
    // inertia field) and with the motion reveal block only while the reveal is
    // active (second index). A block switched off by a uniform still costs its
    // full price on GPUs that run both sides of a branch (llvmpipe does).
    ffglex::FFGLShader m_mainLean[2][2];
    std::string m_leanMainText[2][2];
    ffglex::FFGLShader* m_mainInUse = &m_shader;

    // Field grid (480 x H, 16-bit float).
    int m_gridWidth = 0;
    int m_gridHeight = 0;
    fx::RenderTarget m_rawMask;
    fx::RenderTarget m_blurTemp;
    fx::TargetPair m_maskPair;
    fx::TargetPair m_motionPair;
    fx::TargetPair m_physPair;    // shares its index with the spring pair
    fx::TargetPair m_springPair;
    fx::RenderTarget m_inertiaField;
    fx::RenderTarget m_flowTerms;  // 32-bit float: differences of the physics signal
    fx::RenderTarget m_ringTerms;  // 32-bit float: soft mask and previous body velocity, texel copies
    // The physics texture just written, again in 32-bit floats (before the
    // 16-bit rounding): the passes that read the physics field sample it up to
    // nine times per pixel, and 32-bit texels filter faster than 16-bit ones.
    // The physics pass itself steps from the 16-bit pair.
    fx::RenderTarget m_physMirror;
    // Framebuffers of the physics pass: spring target k on output 0, physics
    // target k on output 1, the mirror on output 2.
    GLuint m_physicsFbo[2] = {0, 0};
    // The flow-terms pass: flow terms on output 0, ring terms on output 1.
    GLuint m_flowFbo = 0;

    // Stabilised input and reveal (input-texture size, 8-bit).
    int m_stabWidth = 0;
    int m_stabHeight = 0;
    fx::TargetPair m_stabPair;
    fx::TargetPair m_revealPair;

    // Pool holders.
    fx::PoolHolder m_scaleHolder;

    // History, pre pass and state: settings, targets, programs, bookkeeping.
    fx::OptionalPasses m_optional;

    // Pipeline state.
    float m_barCount = 0.0f;
    float m_lastPhase = 0.0f;
    bool m_blitFailed = false;
    bool m_revealFailed = false;

    // Field-stage state.
    bool m_stabRunning = false;
    bool m_revealWasActive = false;
    fx::Countdown m_stabCountdown;
    fx::Countdown m_revealCountdown;
    fx::Countdown m_maskCountdown;
    fx::Countdown m_motionCountdown;
    fx::Countdown m_physCountdown;
    float m_fieldDt = 1.0f / 60.0f;
    double m_lastFieldTime = -1.0;

    FrameValues m_frame;
    FieldInputs m_fieldInputs;
    bool m_drewToScaleTarget = false;
    diag::PerfLog m_perfLog;
    fx::DebrisLayer m_debris;
};
