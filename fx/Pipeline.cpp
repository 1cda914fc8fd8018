// The frame pipeline: prologue, the eight stages in their fixed order, and
// the epilogue. Every stage leaves the host's framebuffer bindings and
// viewport as it found them.
#include "fx/FXBase.h"

#include "FxShaders.h"
#include "diag/PassTiming.h"
#include "ffgl/Scoped.h"
#include "fx/Bindings.h"
#include "fx/PassDraw.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr double kFourKPixels = 8294400.0;  // 3840 x 2160
constexpr int kMinRenderSide = 16;
constexpr int kMaxFieldHeight = 1080;

// Halves away from zero, as the frame sizes are specified.
int RoundHalfAway(double v) { return static_cast<int>(std::round(v)); }

}  // namespace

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
    FrameValues v;
    v.input = *frame->inputTextures[0];
    v.inputPicture = v.input.Handle;

    v.fieldHeight = FieldHeight(static_cast<int>(currentViewport.width), static_cast<int>(currentViewport.height));
    if (!EnsureFieldGrid(v.fieldHeight))
        return false;

    glGetIntegerv(GL_VIEWPORT, v.hostViewport);
    m_perfLog.BeginFrame();
    ffglqs::Effect::MaxUV(v.input, &v.maxUV[0], &v.maxUV[1]);
    v.fieldTexel[0] = 1.0f / 480.0f;
    v.fieldTexel[1] = 1.0f / static_cast<float>(v.fieldHeight);

    const auto scaleParam = GetParam("Render_Scale");
    v.renderScale = RenderScaleFor(scaleParam ? scaleParam->GetValue() : 0.0f, scaleParam != nullptr,
                                   v.hostViewport[2], v.hostViewport[3]);
    RenderSize(v.hostViewport[2], v.hostViewport[3], v.renderScale, &v.renderWidth, &v.renderHeight);
    v.inertiaPrefilter =
        m_genericInertia && static_cast<double>(v.renderWidth) * static_cast<double>(v.renderHeight) > 4000000.0;
    m_frame = v;
    return true;
}

FFResult FXBase::OnRender(ProcessOpenGLStruct* frame)
{
    if (!Prologue(frame))
        return FF_FAIL;

    m_fieldInputs = ReadFieldInputs();
    diag::OpenTimingSlot(diag::Stage::Stab);
    RunStabStage();
    diag::OpenTimingSlot(diag::Stage::Fields);
    RunFieldsStage();
    AfterFieldPasses();

    // The history, pre and state stages belong to effects that enable them.
    RunOptionalStages();

    diag::OpenTimingSlot(diag::Stage::Main);
    RunMainStage();
    diag::OpenTimingSlot(diag::Stage::Blit);
    RunBlitStage();
    diag::OpenTimingSlot(diag::Stage::Debris);
    if (m_debris.Active())
        RunDebrisStage();
    diag::CloseTimingFrame();
    m_perfLog.EndFrame(m_frame.hostViewport[2], m_frame.hostViewport[3], m_frame.renderScale);
    return FF_SUCCESS;
}

void FXBase::RunOptionalStages()
{
    const FrameValues& v = m_frame;
    fx::OptionalStageFrame f;
    f.plugin = this;
    f.quad = &m_quad;
    f.hostViewport = v.hostViewport;
    f.renderWidth = v.renderWidth;
    f.renderHeight = v.renderHeight;
    f.inputPicture = v.inputPicture;
    f.maxUV[0] = v.maxUV[0];
    f.maxUV[1] = v.maxUV[1];
    f.fieldTexel[0] = v.fieldTexel[0];
    f.fieldTexel[1] = v.fieldTexel[1];
    f.maskField = m_maskPair.Current().GetTextureID();
    f.frameworkMotion = m_frameworkMotion;
    f.motionField = m_frameworkMotion ? m_motionPair.Current().GetTextureID() : 0;
    f.physField = m_physMirror.GetTextureID();
    f.revealField = RevealFieldTexture();
    f.beatClock = m_barCount + GetPhase();  // the main pass advances the bar count
    f.now = GetHostTime();

    diag::OpenTimingSlot(diag::Stage::Hist);
    m_optional.RunHistory(f);
    diag::OpenTimingSlot(diag::Stage::Pre);
    m_optional.RunPre(f);
    diag::OpenTimingSlot(diag::Stage::State);
    m_optional.RunState(f);
}

bool FXBase::EnsureBlitProgram()
{
    if (m_blit.IsReady())
        return true;
    if (m_blitFailed)
        return false;
    const char* fragment = m_blitFragmentOverride.empty() ? fx::shaders::blit_frag_glsl : m_blitFragmentOverride.c_str();
    if (!CompilePass(m_blit, fragment)) {
        m_blitFailed = true;
        return false;
    }
    return true;
}

void FXBase::RunMainStage()
{
    const FrameValues& v = m_frame;
    m_drewToScaleTarget = false;

    fx::RenderTarget* target = nullptr;
    // On debris frames the main pass draws into the debris frame texture and
    // the debris composite, not the blit, writes the output.
    fx::FrameContext debrisFrame;
    debrisFrame.params.material = GetParamValue("Material", 0.0f);
    debrisFrame.params.debris = GetParamValue("Debris", 0.0f);
    debrisFrame.renderWidth = v.renderWidth;
    debrisFrame.renderHeight = v.renderHeight;
    if (m_debris.BeginFrame(debrisFrame, m_autoMaterial)) {
        target = m_debris.FrameTarget();
    }
    else if (v.renderScale < 0.999f && EnsureBlitProgram() && fx::PoolAcquire(m_scaleHolder, v.renderWidth, v.renderHeight)) {
        target = m_scaleHolder.Target();
        m_drewToScaleTarget = true;
    }

    // With no intermediate target the main pass draws straight into the
    // host's framebuffer, with its viewport, without clearing.
    std::optional<fx::TargetScope> targetBinding;
    if (target) {
        targetBinding.emplace(target->GetGLID(), v.renderWidth, v.renderHeight);
        GLfloat previousClear[4];
        glGetFloatv(GL_COLOR_CLEAR_VALUE, previousClear);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(previousClear[0], previousClear[1], previousClear[2], previousClear[3]);
    }

    // With Studio 3D off a lean program, which leaves out what this frame
    // does not run, draws the same picture.
    ffglex::FFGLShader& lean = m_mainLean[v.inertiaPrefilter ? 1 : 0][m_fieldInputs.revealActive ? 1 : 0];
    const bool useLean = lean.IsReady() && (!m_offer3D || GetParamValue("Studio_3D", 0.0f) <= 0.001f);
    m_mainInUse = useLean ? &lean : &m_shader;
    ffglex::FFGLShader& program = *m_mainInUse;
    ffglex::ScopedShaderBinding useProgram(program.GetGLID());
    if (useLean) {
        SendDefaultUniforms(program);
        SendParams(program);
    }

    // Scoped on the stack (no allocation per frame); reset in the order the
    // units are given back.
    std::optional<ffglex::ScopedUnitTexture> unitInput, unitMask, unitMotion, unitPhys, unitReveal, unitInertia;
    using Units = fx::units::Main;
    unitInput.emplace(Units::kInput, v.inputPicture);
    program.SetInt("inputTexture", Units::kInput);
    unitMask.emplace(Units::kMask, m_maskPair.Current().GetTextureID());
    program.SetInt("maskField", Units::kMask);
    if (m_frameworkMotion) {
        unitMotion.emplace(Units::kMotion, m_motionPair.Current().GetTextureID());
        program.SetInt("motionField", Units::kMotion);
    }
    unitPhys.emplace(Units::kPhys, m_physMirror.GetTextureID());
    program.SetInt("physField", Units::kPhys);
    // A missing reveal or inertia field reads as zero (texture 0), never as
    // whatever unit 0 or another instance left behind. The inertia field is
    // written only on frames that read it.
    unitReveal.emplace(Units::kReveal, RevealFieldTexture());
    program.SetInt("revealField", Units::kReveal);
    unitInertia.emplace(Units::kInertia, m_genericInertia && v.inertiaPrefilter ? m_inertiaField.GetTextureID() : 0u);
    program.SetInt("inertiaField", Units::kInertia);

    program.Set("maxUV", v.maxUV[0], v.maxUV[1]);
    program.Set("fieldTexel", v.fieldTexel[0], v.fieldTexel[1]);
    if (target)
        program.Set("resolution", static_cast<float>(v.renderWidth), static_cast<float>(v.renderHeight));
    program.Set("beatClock", AdvanceBeatClock(GetPhase()));
    if (m_genericInertia)
        program.Set("fxInertiaPre", v.inertiaPrefilter ? 1.0f : 0.0f);
    fx::OptionalPasses::FacilityInputs optionalInputs(m_optional, program, GetHostTime(),
                                                      fx::OptionalPasses::Reader::Main);

    if (m_brandOverlay)
        BindBrandInputs(program.GetGLID());
    BindEffectInputs();
    m_quad.Draw();
    UnbindEffectInputs();
    if (m_brandOverlay)
        UnbindBrandInputs();

    // Unbinding order: the extra units, then the mask and the input, then
    // the program.
    optionalInputs.Unbind();
    unitPhys.reset();
    unitReveal.reset();
    unitInertia.reset();
    unitMotion.reset();
    unitMask.reset();
    unitInput.reset();
    useProgram.EndScope();
    targetBinding.reset();
}

GLuint FXBase::RevealFieldTexture()
{
    const bool present = m_frameworkMotion && m_revealPair.Present() && m_reveal.IsReady();
    return present ? m_revealPair.Current().GetTextureID() : 0u;
}

void FXBase::RunDebrisStage()
{
    fx::FrameContext d;
    d.quad = &m_quad;
    d.fields.phys = m_physMirror.GetTextureID();
    d.fields.mask = m_maskPair.Current().GetTextureID();
    d.fields.motion = m_frameworkMotion ? m_motionPair.Current().GetTextureID() : 0u;
    d.fieldDt = m_fieldDt;
    d.params.debris = GetParamValue("Debris", 0.0f);
    d.params.inertia = GetParamValue("Inertia", 1.0f);
    d.params.collide = GetParamValue("Collide", 1.0f);
    d.params.ground = GetParamValue("Ground", 1.0f);
    std::copy(m_frame.hostViewport, m_frame.hostViewport + 4, d.hostViewport);
    m_debris.Step(d);
}

void FXBase::RunBlitStage()
{
    if (!m_drewToScaleTarget)
        return;
    fx::RenderTarget* source = m_scaleHolder.Target();
    if (!source)
        return;
    ffglex::ScopedShaderBinding useProgram(m_blit.GetGLID());
    ffglex::ScopedUnitTexture bindSource(fx::units::Source::kSource, source->GetTextureID());
    m_blit.SetInt("src", fx::units::Source::kSource);
    m_quad.Draw();
}
