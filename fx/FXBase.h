// The base of every effect of the family: the framework's parameters, the
// assembly of the effect body into programs, and the frame: a prologue that
// builds the frame context, then the stages of kStages in their fixed order, each
// handing the context to its component.
//
//   stab, fields   fx::FieldStages     steadied input, reveal, mask, motion, physics, inertia
//   hist, pre,     fx::OptionalPasses  the passes an effect switches on for itself
//   state
//   main           here                the effect's one main draw
//   blit           here                the scaled picture up to the host's size
//   debris         fx::DebrisLayer     the pieces over the picture
#pragma once

#include "diag/PerfLog.h"
#include "ffgl/QSEffect.h"
#include "fx/Debris.h"
#include "fx/EffectDescription.h"
#include "fx/FieldStages.h"
#include "fx/FrameContext.h"
#include "fx/FramebufferPool.h"
#include "fx/OptionalPasses.h"
#include "fx/ProgramTable.h"
#include "fx/ShaderAssembly.h"

#include <memory>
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

    // Frame arithmetic, exposed for tests.
    static int FieldHeight(int outputWidth, int outputHeight);
    static float AutoRenderScale(int viewportWidth, int viewportHeight);
    static float RenderScaleFor(float renderScaleParam, bool present, int viewportWidth, int viewportHeight);
    static void RenderSize(int viewportWidth, int viewportHeight, float scale, int* width, int* height);
    static double FrameStep(double now, double last) { return fx::FieldStages::FrameStep(now, last); }

    // Every program this effect can build, as compiled: for validation by
    // stricter compilers than the one at hand.
    using ProgramText = fx::ProgramText;
    virtual std::vector<ProgramText> ProgramTexts() const;

    // ---- For tests and diagnostics ----
    // Everything a test reads of the framework, in one snapshot.
    struct FrameworkInfo {
        bool frameworkMotion = false;
        bool genericInertia = false;
        bool offers3D = false;
        int autoMaterial = 0;
        fx::FrameContext frame;  // the last frame's context
        float barCount = 0.0f;
        float beatClock = 0.0f;  // bar count + the last phase
        bool blitFailed = false;
        bool scaleTargetHeld = false;
        int scaleTargetWidth = 0;
        int scaleTargetHeight = 0;
        fx::FieldStagesInfo fields;
        fx::OptionalPassesInfo optional;
        fx::DebrisInfo debris;
        diag::PerfLogInfo perfLog;
    };
    FrameworkInfo Info() const;
    // The one seam for tests of failing builds: replaces the fragment text of
    // the program of that name in whichever component has it (empty: its
    // own text again). False when no program has the name.
    bool OverrideProgramForTesting(const std::string& name, std::string fragment);
    // Debris drawn with the full per-pixel loop instead of the tile lists.
    void UseReferenceDebrisComposite(bool on) { m_debris.UseReferenceComposite(on); }

protected:
    // Called as the last step of a concrete effect's constructor, after its
    // own parameters.
    void BuildEffect(const fx::EffectDescription& description);

    // Optional passes; call before BuildEffect.
    void EnablePre(float scale, double pixelBudget, int fixedWidth = 0, int fixedHeight = 0);
    void EnableState(float scale, int iterations);
    void EnableHistory(int frames, float scale, float interval);

    // An effect's own programs join the framework's table: built at GL init
    // (or on first use), released, listed for validation and open to the
    // test seam with the framework's. Call in the constructor.
    int AddEffectProgram(fx::ProgramDesc desc) { return m_programs.Add(std::move(desc)); }
    ffglex::FFGLShader& EffectProgram(int slot) { return m_programs.Program(slot); }

    // The beat clock step of the main pass.
    float AdvanceBeatClock(float phaseNow);

    // The main program drawn this frame: the one without the Studio 3D block
    // while Studio_3D is off. Effects set their own main-pass uniforms on it.
    ffglex::FFGLShader& MainProgram() { return *m_mainInUse; }

private:
    // Parameters and assembly.
    void RegisterFrameworkParams(const fx::EffectDescription& description);
    void SetAllDisplayNames();
    void AddMainPrograms(const std::string& body, const fx::AssemblySwitches& switches);
    fx::FrameParams ReadFrameParams() const;

    // The frame.
    bool Prologue(ProcessOpenGLStruct* frame);
    fx::RenderTarget* PrepareMainTarget();
    ffglex::FFGLShader& ChooseMainProgram();
    void RunStabStage();
    void RunFieldsStage();
    void RunHistoryStage();
    void RunPreStage();
    void RunStateStage();
    void RunMainStage();
    void RunBlitStage();
    void RunDebrisStage();

    // The one list of the stages, in the order they run (Pipeline.cpp).
    struct PipelineStage {
        const char* name;  // on the pass-timing line
        void (FXBase::*run)();
    };
    static const PipelineStage kStages[];

    // Configuration, fixed once BuildEffect has returned.
    // Where each framework parameter's value comes from, resolved when the
    // parameters are registered.
    struct FrameParamSource {
        std::shared_ptr<ffglqs::Param> param;  // null: the effect does not have it
        float fx::FrameParams::*lands;
        float fallback;
    };
    std::vector<FrameParamSource> m_frameParamSources;
    int m_autoMaterial = 0;
    bool m_frameworkMotion = false;
    bool m_genericInertia = false;
    bool m_offer3D = false;

    // This component's own programs: the lean main programs and the blit.
    // The lean ones are drawn while Studio 3D is off: without the Studio 3D
    // block, with one fixed inertia path (first index: 0 the taps, 1 the
    // inertia field) and with the motion reveal block only while the reveal
    // is active (second index). A block switched off by a uniform still costs
    // its full price on GPUs that run both sides of a branch (llvmpipe does).
    fx::ProgramTable m_programs;
    int m_leanSlot[2][2] = {{-1, -1}, {-1, -1}};
    int m_blitSlot = -1;
    ffglex::FFGLShader* m_mainInUse = &m_shader;

    // The components.
    fx::FieldStages m_fields;
    fx::OptionalPasses m_optional;
    fx::DebrisLayer m_debris;
    diag::PerfLog m_perfLog;
    fx::PoolHolder m_scaleHolder;  // the main pass's target below full scale

    // The frame.
    fx::FrameContext m_frame;
    float m_barCount = 0.0f;
    float m_lastPhase = 0.0f;
    bool m_drewToScaleTarget = false;
};
