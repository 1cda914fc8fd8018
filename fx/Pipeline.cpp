// The frame pipeline: prologue, the stages in their fixed order, and the
// epilogue. Every stage leaves the host's framebuffer bindings and viewport
// as it found them.
#include "fx/FXBase.h"

#include "FxShaders.h"
#include "diag/PassTiming.h"
#include "ffgl/Scoped.h"
#include "fx/Bindings.h"
#include "fx/MainInputs.h"
#include "fx/PassDraw.h"
#include "fx/Rounding.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr double kFourKPixels = 8294400.0;  // 3840 x 2160
constexpr int kMinRenderSide = 16;
constexpr int kMaxFieldHeight = 1080;

using fx::RoundHalfAway;

}  // namespace

// The stages in the order they run, each with its name on the pass-timing
// line.
const FXBase::PipelineStage FXBase::kStages[] = {
    {"stab", &FXBase::RunStabStage},   {"fields", &FXBase::RunFieldsStage}, {"hist", &FXBase::RunHistoryStage},
    {"pre", &FXBase::RunPreStage},     {"state", &FXBase::RunStateStage},   {"main", &FXBase::RunMainStage},
    {"blit", &FXBase::RunBlitStage},   {"debris", &FXBase::RunDebrisStage},
};

int FXBase::FieldHeight(int outputWidth, int outputHeight)
{
    // Tall outputs (LED strips, stacked portrait screens) keep 480 columns
    // with taller texels instead of a grid that grows without bound; 9:16
    // portrait (853 rows) is below the cap.
    const double w = std::max(outputWidth, 1);
    const double h = std::max(outputHeight, 1);
    return std::min(kMaxFieldHeight, std::max(16, RoundHalfAway(480.0 * h / w)));
}

float FXBase::AutoRenderScale(int viewportWidth, int viewportHeight)
{
    const double pixels = static_cast<double>(viewportWidth) * static_cast<double>(viewportHeight);
    if (pixels > 1.0) {
        const double s = std::sqrt(kFourKPixels / pixels);
        if (s < 0.92)
            return static_cast<float>(s);
    }
    return 1.0f;
}

float FXBase::RenderScaleFor(float renderScaleParam, bool present, int viewportWidth, int viewportHeight)
{
    const long choice = present ? std::lround(renderScaleParam) : 0;
    switch (choice) {
    case 1: return 1.0f;
    case 2: return 0.75f;
    case 3: return 0.5f;
    default: return AutoRenderScale(viewportWidth, viewportHeight);
    }
}

void FXBase::RenderSize(int viewportWidth, int viewportHeight, float scale, int* width, int* height)
{
    const float w = static_cast<float>(viewportWidth) * scale;
    const float h = static_cast<float>(viewportHeight) * scale;
    *width = std::max(kMinRenderSide, static_cast<int>(std::round(w)));
    *height = std::max(kMinRenderSide, static_cast<int>(std::round(h)));
}

float FXBase::AdvanceBeatClock(float phaseNow)
{
    if (phaseNow < m_lastPhase - 0.5f)
        m_barCount += 1.0f;
    m_lastPhase = phaseNow;
    return m_barCount + phaseNow;
}

bool FXBase::Prologue(ProcessOpenGLStruct* frame)
{
    if (!frame || frame->numInputTextures < 1 || !frame->inputTextures || !frame->inputTextures[0])
        return false;
    fx::FrameContext f;
    f.plugin = this;
    f.quad = &m_quad;
    f.input = *frame->inputTextures[0];
    f.inputPicture = f.input.Handle;
    f.now = GetHostTime();
    f.params = ReadFrameParams();

    f.fieldHeight = FieldHeight(static_cast<int>(currentViewport.width), static_cast<int>(currentViewport.height));
    if (!m_fields.EnsureGrid(f.fieldHeight))
        return false;

    ffglex::CurrentCallState().Viewport(f.hostViewport);
    m_perfLog.BeginFrame();
    ffglqs::Effect::MaxUV(f.input, &f.maxUV[0], &f.maxUV[1]);
    f.fieldTexel[0] = 1.0f / static_cast<float>(fx::FieldStages::kGridWidth);
    f.fieldTexel[1] = 1.0f / static_cast<float>(f.fieldHeight);

    f.renderScale = RenderScaleFor(f.params.renderScale, f.params.hasRenderScale, f.hostViewport[2], f.hostViewport[3]);
    RenderSize(f.hostViewport[2], f.hostViewport[3], f.renderScale, &f.renderWidth, &f.renderHeight);
    f.inertiaPrefilter =
        m_genericInertia && static_cast<double>(f.renderWidth) * static_cast<double>(f.renderHeight) > 4000000.0;
    m_frame = f;
    return true;
}

FFResult FXBase::OnRender(ProcessOpenGLStruct* frame)
{
    if (!Prologue(frame))
        return FF_FAIL;

    static_assert(sizeof kStages / sizeof kStages[0] <= diag::kTimingSlots, "a timing slot for every stage");
    m_fields.BeginFrame(m_frame);
    int slot = 0;
    for (const PipelineStage& stage : kStages) {
        diag::OpenTimingSlot(slot++, stage.name);
        (this->*stage.run)();
    }
    diag::CloseTimingFrame();
    m_perfLog.EndFrame(m_frame.hostViewport[2], m_frame.hostViewport[3], m_frame.renderScale);
    return FF_SUCCESS;
}

void FXBase::RunStabStage() { m_fields.RunStab(m_frame); }

void FXBase::RunFieldsStage()
{
    m_fields.RunFields(m_frame);
    AfterFieldPasses();
}

// The history, pre and state stages belong to effects that enable them.
void FXBase::RunHistoryStage()
{
    m_frame.beatClock = m_barCount + GetPhase();  // the main pass advances the bar count
    m_optional.RunHistory(m_frame);
}

void FXBase::RunPreStage() { m_optional.RunPre(m_frame); }
void FXBase::RunStateStage() { m_optional.RunState(m_frame); }

// The target the main pass draws into: the debris frame texture on debris
// frames (the debris composite, not the blit, then writes the output), the
// pooled scale target below full scale, else none: the host's framebuffer.
// Makes what that target needs first: the debris layer's frame (and its
// programs), or the scale target and the blit program.
fx::RenderTarget* FXBase::PrepareMainTarget()
{
    m_drewToScaleTarget = false;
    const fx::FrameContext& f = m_frame;
    if (m_debris.BeginFrame(f, m_autoMaterial))
        return m_debris.FrameTarget();
    ffglex::AllocationName name("scale target");
    if (f.renderScale < 0.999f && m_programs.Ensure(m_blitSlot) &&
        fx::PoolAcquire(m_scaleHolder, f.renderWidth, f.renderHeight)) {
        m_drewToScaleTarget = true;
        return m_scaleHolder.Target();
    }
    return nullptr;
}

// With Studio 3D off a lean program, which leaves out what this frame does
// not run, draws the same picture.
ffglex::FFGLShader& FXBase::ChooseMainProgram()
{
    const fx::FrameContext& f = m_frame;
    const int slot = m_leanSlot[f.inertiaPrefilter ? 1 : 0][f.revealActive ? 1 : 0];
    const bool useLean = slot >= 0 && m_programs.Ready(slot) && (!m_offer3D || f.params.studio3D <= 0.001f);
    m_mainInUse = useLean ? &m_programs.Program(slot) : &m_shader;
    return *m_mainInUse;
}

void FXBase::RunMainStage()
{
    const fx::FrameContext& f = m_frame;
    fx::RenderTarget* target = PrepareMainTarget();

    // With no intermediate target the main pass draws straight into the
    // host's framebuffer, with its viewport, without clearing.
    std::optional<fx::TargetScope> targetBinding;
    if (target) {
        targetBinding.emplace(target->GetGLID(), f.renderWidth, f.renderHeight);
        // Cleared without the clear colour, which is the host's.
        const GLfloat transparent[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        glClearBufferfv(GL_COLOR, 0, transparent);
    }

    ffglex::FFGLShader& program = ChooseMainProgram();
    ffglex::ScopedShaderBinding useProgram(program.GetGLID());
    if (&program != &m_shader) {
        SendDefaultUniforms(program);
        SendParams(program);
    }

    // Scoped on the stack (no allocation per frame); given back in the
    // reverse order of binding.
    fx::MainTextures textures = fx::FrameTextures(f);
    m_optional.FacilityTextures(fx::OptionalPasses::Reader::Main, textures);
    m_optional.SendFacilityUniforms(program, f.now, fx::OptionalPasses::Reader::Main);
    {
        fx::MainInputBinding inputs(program, textures);
        program.Set("maxUV", f.maxUV[0], f.maxUV[1]);
        program.Set("fieldTexel", f.fieldTexel[0], f.fieldTexel[1]);
        if (target)
            program.Set("resolution", static_cast<float>(f.renderWidth), static_cast<float>(f.renderHeight));
        program.Set("beatClock", AdvanceBeatClock(GetPhase()));
        if (m_genericInertia)
            program.Set("fxInertiaPre", f.inertiaPrefilter ? 1.0f : 0.0f);

        BindEffectInputs();
        m_quad.Draw();
        UnbindEffectInputs();
    }
    useProgram.EndScope();
    targetBinding.reset();
}

void FXBase::RunDebrisStage() { m_debris.Step(m_frame); }

void FXBase::RunBlitStage()
{
    if (!m_drewToScaleTarget)
        return;
    fx::RenderTarget* source = m_scaleHolder.Target();
    if (!source)
        return;
    ffglex::FFGLShader& blit = m_programs.Program(m_blitSlot);
    fx::DrawQuad(m_quad, blit, {{fx::units::Source::kSource, "src", source->GetTextureID()}},
                 [](ffglex::FFGLShader&) {});
}
