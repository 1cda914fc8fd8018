#include "effects/echo/PRAX_Echo.h"

#include "EchoShaders.h"
#include "FxShaders.h"
#include "ffgl/Scoped.h"
#include "fx/Bindings.h"
#include "fx/PassDraw.h"

#include <algorithm>
#include <cmath>

namespace {

using ffglqs::ParamRange;

}  // namespace

PRAX_Echo::PRAX_Echo()
{
    AddParam(ParamRange::Create("Decay", 0.9f, 0.0f, 0.99f));
    AddParam(ParamRange::Create("Hue", 0.5f, 0.0f, 1.0f));
    AddParam(ParamRange::Create("Tint", 0.7f, 0.0f, 1.0f));
    AddParam(ParamRange::Create("Drift_X", 0.0f, -1.0f, 1.0f));
    AddParam(ParamRange::Create("Drift_Y", 0.0f, -1.0f, 1.0f));
    AddParam(ParamRange::Create("Zoom", 0.0f, -1.0f, 1.0f));
    AddParam(ParamRange::Create("Mix", 1.0f, 0.0f, 1.0f));
    fx::EffectDescription description;
    description.body = echo::shaders::echo_body_glsl;
    description.offersStudio3D = true;
    description.autoMaterial = fx::MaterialPreset::Light;
    description.mask = fx::MaskDefault::FullFrame;
    BuildEffect(description);
    m_feedbackSlot = AddEffectProgram({"echo feedback", fx::FixedText(fx::shaders::framework_vert_glsl),
                                       fx::HostInputPass(echo::shaders::feedback_frag_glsl)});
}

PRAX_Echo::~PRAX_Echo() = default;

void PRAX_Echo::ReleaseEchoBuffers()
{
    m_echo[0].Release();
    m_echo[1].Release();
}

bool PRAX_Echo::EnsureEchoBuffers(int width, int height)
{
    const bool sized = m_echo[0].IsPresent() && m_echo[1].IsPresent() && m_echo[0].GetWidth() == width &&
                       m_echo[0].GetHeight() == height && m_echo[1].GetWidth() == width &&
                       m_echo[1].GetHeight() == height;
    if (sized)
        return true;
    // A new size starts with no old trails; the two buffers exist together
    // or not at all.
    ReleaseEchoBuffers();
    ffglex::AllocationName name("echo buffers");
    if (!m_echo[0].Initialise(width, height, GL_RGBA16F) || !m_echo[1].Initialise(width, height, GL_RGBA16F)) {
        ReleaseEchoBuffers();
        return false;
    }
    m_echo[0].ClearTransparent();
    m_echo[1].ClearTransparent();
    return true;
}

// The zoom about the centre and the drift of one frame. At exactly one step the
// factor stays as it is, not pow(x, 1.0). Worked out once per frame here rather
// than per pixel.
PRAX_Echo::FeedbackMotion PRAX_Echo::FeedbackMotionFor(float zoom, float driftX, float driftY, double steps)
{
    FeedbackMotion m;
    const float perStep = 1.0f - zoom * 0.012f;
    m.zoomFactor = steps == 1.0 ? perStep : static_cast<float>(std::pow(static_cast<double>(perStep), steps));
    const float frameSteps = static_cast<float>(steps);
    m.shift[0] = 0.5f - driftX * 0.003f * frameSteps;
    m.shift[1] = 0.5f - driftY * 0.003f * frameSteps;
    return m;
}

// Decay, zoom and drift are defined per 60th of a second and applied as
// f^(60 dt), so trails last as long and move as fast at any frame rate. The
// decay's power is taken in double precision: at 60 frames a second the
// exponent is 1 within a few ulps and the factor comes out unchanged.
void PRAX_Echo::DrawFeedback(const FFGLTextureStruct& input, double step)
{
    const double steps = 60.0 * step;
    const float decay = static_cast<float>(std::pow(static_cast<double>(GetParamValue("Decay", 0.9f)), steps));
    ffglex::FFGLFBO& target = m_echo[m_current ^ 1];
    const ffglex::FFGLFBO& previous = m_echo[m_current];
    float maxU = 1.0f, maxV = 1.0f;
    ffglqs::Effect::MaxUV(input, &maxU, &maxV);

    const FeedbackMotion motion = FeedbackMotionFor(GetParamValue("Zoom", 0.0f), GetParamValue("Drift_X", 0.0f),
                                                    GetParamValue("Drift_Y", 0.0f), steps);
    fx::DrawPass(m_quad, EffectProgram(m_feedbackSlot), target.GetGLID(), target.GetWidth(), target.GetHeight(),
                 {{fx::units::Feedback::kCurrent, "inputTexture", input.Handle},
                  {fx::units::Feedback::kPrevious, "prevTex", previous.GetTextureID()}},
                 [&](ffglex::FFGLShader& feedback) {
                     feedback.Set("maxUV", maxU, maxV);
                     feedback.Set("decay", decay);
                     feedback.Set("zoomFactor", motion.zoomFactor);
                     feedback.Set("shift", motion.shift[0], motion.shift[1]);
                 });
}

FFResult PRAX_Echo::OnRender(ProcessOpenGLStruct* frame)
{
    if (!frame || frame->numInputTextures < 1 || !frame->inputTextures || !frame->inputTextures[0])
        return FF_FAIL;
    const int width = std::max<int>(1, static_cast<int>(currentViewport.width));
    const int height = std::max<int>(1, static_cast<int>(currentViewport.height));
    if (!EnsureEchoBuffers(width, height))
        return FF_FAIL;
    m_feedbackStep = FrameStep(GetHostTime(), m_lastFeedbackTime);
    m_lastFeedbackTime = GetHostTime();
    DrawFeedback(*frame->inputTextures[0], m_feedbackStep);
    m_current ^= 1;
    return FXBase::OnRender(frame);
}

void PRAX_Echo::BindEffectInputs()
{
    // The newest echo goes on the unit the framework leaves to the effect.
    m_echoUnit.emplace(fx::units::Main::kEffect, m_echo[m_current].GetTextureID());
    MainProgram().SetInt("echoTex", static_cast<int>(fx::units::Main::kEffect));
}

// Gives the effect's unit back with whatever the host had bound there, as the framework
// does with its own units.
void PRAX_Echo::UnbindEffectInputs() { m_echoUnit.reset(); }

PRAX_Echo::EchoInfo PRAX_Echo::EffectInfo() const
{
    EchoInfo r;
    r.current = m_current;
    r.echoTextures[0] = m_echo[0].GetTextureID();
    r.echoTextures[1] = m_echo[1].GetTextureID();
    r.feedbackStep = m_feedbackStep;
    return r;
}

void PRAX_Echo::OnGLRelease()
{
    ReleaseEchoBuffers();
    m_lastFeedbackTime = -1.0;
    FXBase::OnGLRelease();
}
