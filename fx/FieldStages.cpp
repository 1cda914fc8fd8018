// The `stab` and `fields` stages: the steadied input, the reveal field and
// the field-grid passes (mask, motion, physics, inertia low-pass).
#include "fx/FXBase.h"

#include "FxShaders.h"
#include "ffgl/Scoped.h"
#include "fx/Bindings.h"
#include "fx/PassDraw.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace {

using fx::PassInput;
namespace units = fx::units;

// One pass: one draw of the quad with one program into one framebuffer (with
// one or more outputs). Restores framebuffer bindings, viewport, program and
// texture units.
template <size_t N, typename SetUniforms>
void DrawPass(const ffglex::FFGLScreenQuad& quad, ffglex::FFGLShader& program, GLuint framebuffer, int width,
              int height, const PassInput (&inputs)[N], SetUniforms setUniforms)
{
    if (!program.IsReady() || framebuffer == 0)
        return;
    fx::TargetScope bindTarget(framebuffer, width, height);
    fx::DrawQuad(quad, program, inputs, setUniforms);
}

template <size_t N, typename SetUniforms>
void DrawPass(const ffglex::FFGLScreenQuad& quad, ffglex::FFGLShader& program, const fx::RenderTarget& target,
              const PassInput (&inputs)[N], SetUniforms setUniforms)
{
    if (target.IsPresent())
        DrawPass(quad, program, target.GetGLID(), target.GetWidth(), target.GetHeight(), inputs, setUniforms);
}

float DecayFor(float motionDecay, float dt)
{
    return std::pow(std::min(std::max(motionDecay, 0.0f), 0.999f), 60.0f * dt);
}

}  // namespace

double FXBase::FrameStep(double now, double last)
{
    if (last < 0.0 || last >= now)
        return 1.0 / 60.0;
    return std::min(std::max(now - last, 1.0 / 240.0), 1.0 / 15.0);
}

float FXBase::FieldTimeStep(double now, double last) { return static_cast<float>(FrameStep(now, last)); }

FXBase::FieldInputs FXBase::ReadFieldInputs() const
{
    FieldInputs in;
    const auto scope = GetParam("Scope");
    const float maskSource = GetParamValue("Mask_Source", 0.0f);
    in.maskMode = (scope && scope->GetValue() < 0.5f) ? 2.0f : maskSource;
    in.lumaKey = GetParamValue("Luma_Key", 0.12f);
    in.edgeSmooth = GetParamValue("Edge_Smooth", 0.8f);
    in.smoothing = std::pow(0.9f * in.edgeSmooth, 60.0f * m_fieldDt);
    in.scopePerson = scope ? scope->GetValue() >= 0.5f : true;
    if (m_frameworkMotion)
        in.revealActive = GetParamValue("Motion_Mode", 0.0f) > 0.5f && GetParamValue("Motion", 1.0f) > 0.001f;
    return in;
}

void FXBase::RunStabStage()
{
    FrameValues& v = m_frame;
    const FieldInputs& in = m_fieldInputs;
    const bool stabOn = in.scopePerson && in.edgeSmooth > 0.001f;
    if (!stabOn && !in.revealActive) {
        m_stabRunning = false;
        m_revealWasActive = false;
        return;
    }
    if (!m_stabRunning) {
        m_stabCountdown.Restart();
        m_revealCountdown.Restart();
    }
    if (in.revealActive && !m_revealWasActive)
        m_revealCountdown.Restart();
    m_stabRunning = true;
    m_revealWasActive = in.revealActive;

    // Sized from the picture, not the host's texture: a small picture in a
    // large texture costs no more than the picture.
    int width = std::max<int>(1, static_cast<int>(v.input.Width));
    int height = std::max<int>(1, static_cast<int>(v.input.Height));
    if (v.renderScale < 0.999f) {
        width = std::min(width, v.renderWidth);
        height = std::min(height, v.renderHeight);
    }
    if (!EnsureStabPair(width, height))
        return;

    // Without its program the reveal pair would never be written, so it is
    // not allocated either: the main pass then reads the reveal as absent.
    bool revealRuns = false;
    if (in.revealActive) {
        const char* fragment =
            m_revealFragmentOverride.empty() ? fx::shaders::reveal_frag_glsl : m_revealFragmentOverride.c_str();
        if (!m_reveal.IsReady() && !m_revealFailed && !CompilePass(m_reveal, fragment))
            m_revealFailed = true;
        revealRuns = m_reveal.IsReady() && EnsureRevealPair();
    }

    // Stabilisation: the copy holds the picture alone, so every later read of
    // the input picture takes all of it (maxUV 1).
    const float amin = 1.0f - in.smoothing;
    DrawPass(m_quad, m_inputStabilise, m_stabPair.Other(),
             {{units::Feedback::kCurrent, "inputTexture", v.input.Handle},
              {units::Feedback::kPrevious, "prevTex", m_stabPair.Current().GetTextureID()}},
             [&](ffglex::FFGLShader& p) {
                 p.Set("maxUV", v.maxUV[0], v.maxUV[1]);
                 p.Set("amin", amin);
                 p.Set("warm", m_stabCountdown.WarmUniform());
             });
    m_stabPair.Flip();
    m_stabCountdown.Lower();
    v.inputPicture = m_stabPair.Current().GetTextureID();
    v.maxUV[0] = 1.0f;
    v.maxUV[1] = 1.0f;

    if (!revealRuns)
        return;
    const bool bothWarm = m_revealCountdown.Warm() && m_stabCountdown.Warm();
    const float sens = GetParamValue("Motion_Sens", 0.6f);
    const float decay = DecayFor(GetParamValue("Motion_Decay", 0.92f), m_fieldDt);
    DrawPass(m_quad, m_reveal, m_revealPair.Other(),
             {{units::Reveal::kCurrent, "curTex", m_stabPair.Current().GetTextureID()},
              {units::Reveal::kPrevious, "prevTex", m_stabPair.Other().GetTextureID()},
              {units::Reveal::kHistory, "histTex", m_revealPair.Current().GetTextureID()}},
             [&](ffglex::FFGLShader& p) {
                 p.Set("texel", 1.0f / static_cast<float>(m_stabWidth), 1.0f / static_cast<float>(m_stabHeight));
                 p.Set("thr", 0.14f - 0.11f * sens);
                 p.Set("decay", decay);
                 p.Set("warm", bothWarm ? 1.0f : 0.0f);
             });
    m_revealPair.Flip();
    m_revealCountdown.Lower();
}

bool FXBase::EnsureStabPair(int width, int height)
{
    if (m_stabWidth == width && m_stabHeight == height && m_stabPair.Present())
        return true;
    m_revealPair.Release();
    if (!m_stabPair.Allocate(width, height, GL_RGBA8, true)) {
        m_stabWidth = 0;
        m_stabHeight = 0;
        return false;
    }
    m_stabWidth = width;
    m_stabHeight = height;
    m_stabCountdown.Restart();
    m_revealCountdown.Restart();
    return true;
}

bool FXBase::EnsureRevealPair()
{
    if (m_revealPair.Present())
        return true;
    const bool ok = m_revealPair.Allocate(m_stabWidth, m_stabHeight, GL_RGBA8, true);
    m_revealCountdown.Restart();
    return ok;
}

void FXBase::RunFieldsStage()
{
    FrameValues& v = m_frame;
    const FieldInputs& in = m_fieldInputs;
    const float texelY = v.fieldTexel[1];

    DrawPass(m_quad, m_maskDownsample, m_rawMask, {{units::Source::kSource, "inputTexture", v.inputPicture}}, [&](ffglex::FFGLShader& p) {
        p.Set("maxUV", v.maxUV[0], v.maxUV[1]);
        p.Set("fieldTexel", v.fieldTexel[0], v.fieldTexel[1]);
        p.Set("maskMode", in.maskMode);
        p.Set("lumaKey", in.lumaKey);
    });
    // Motion reads the luma the downsampling left in the raw mask, before the
    // blur writes over it.
    if (m_frameworkMotion) {
        const float sens = GetParamValue("Motion_Sens", 0.6f);
        const float decay = DecayFor(GetParamValue("Motion_Decay", 0.92f), m_fieldDt);
        DrawPass(m_quad, m_motion, m_motionPair.Other(),
                 {{units::Feedback::kCurrent, "lumaTex", m_rawMask.GetTextureID()},
                  {units::Feedback::kPrevious, "prevTex", m_motionPair.Current().GetTextureID()}},
                 [&](ffglex::FFGLShader& p) {
                     p.Set("sens", sens);
                     p.Set("decay", decay);
                     p.Set("warm", m_motionCountdown.WarmUniform());
                 });
        m_motionPair.Flip();
        m_motionCountdown.Lower();
    }
    DrawPass(m_quad, m_maskBlur, m_blurTemp, {{units::Source::kSource, "src", m_rawMask.GetTextureID()}}, [&](ffglex::FFGLShader& p) {
        p.Set("dir", 1.0f / 480.0f, 0.0f);
        p.Set("passIndex", 0.0f);
    });
    DrawPass(m_quad, m_maskBlur, m_rawMask, {{units::Source::kSource, "src", m_blurTemp.GetTextureID()}}, [&](ffglex::FFGLShader& p) {
        p.Set("dir", 0.0f, texelY);
        p.Set("passIndex", 1.0f);
    });
    const float maskAmin = in.edgeSmooth > 0.001f ? 1.0f - in.smoothing : 1.0f;
    DrawPass(m_quad, m_maskStabilise, m_maskPair.Other(),
             {{units::Feedback::kCurrent, "curTex", m_rawMask.GetTextureID()},
              {units::Feedback::kPrevious, "prevTex", m_maskPair.Current().GetTextureID()}},
             [&](ffglex::FFGLShader& p) {
                 p.Set("amin", maskAmin);
                 p.Set("warm", m_maskCountdown.WarmUniform());
             });
    m_maskPair.Flip();
    m_maskCountdown.Lower();

    // The physics and everything after it step with this frame's interval.
    m_fieldDt = FieldTimeStep(GetHostTime(), m_lastFieldTime);
    m_lastFieldTime = GetHostTime();
    const float inertia = GetParamValue("Inertia", 1.0f);

    // The window's differences once per texel, then one draw that writes the
    // spring and the physics texture together; both read the previous frame.
    DrawPass(m_quad, m_physicsFlow, m_flowFbo, m_gridWidth, m_gridHeight,
             {{units::PhysicsFlow::kField, "fieldTex", m_maskPair.Current().GetTextureID()},
              {units::PhysicsFlow::kSpring, "physVTex", m_springPair.Current().GetTextureID()},
              {units::PhysicsFlow::kPhys, "physTex", m_physPair.Current().GetTextureID()}},
             [&](ffglex::FFGLShader& p) { p.Set("fieldTexel", v.fieldTexel[0], v.fieldTexel[1]); });
    DrawPass(m_quad, m_physics, m_physicsFbo[m_physPair.index ^ 1], m_gridWidth, m_gridHeight,
             {{units::Physics::kField, "fieldTex", m_maskPair.Current().GetTextureID()},
              {units::Physics::kPhys, "physTex", m_physPair.Current().GetTextureID()},
              {units::Physics::kSpring, "physVTex", m_springPair.Current().GetTextureID()},
              {units::Physics::kFlow, "flowTex", m_flowTerms.GetTextureID()},
              {units::Physics::kRing, "ringTex", m_ringTerms.GetTextureID()}},
             [&](ffglex::FFGLShader& p) {
                 p.Set("fieldTexel", v.fieldTexel[0], v.fieldTexel[1]);
                 p.Set("dt", m_fieldDt);
                 p.Set("warm", m_physCountdown.WarmUniform());
                 p.Set("inertia", inertia);
             });
    m_physPair.Flip();
    m_springPair.index = m_physPair.index;
    m_physCountdown.Lower();

    if (v.inertiaPrefilter && inertia > 0.0f && m_inertiaField.IsPresent()) {
        const float aspYX = static_cast<float>(v.hostViewport[3]) / static_cast<float>(std::max(1, v.hostViewport[2]));
        DrawPass(m_quad, m_inertiaLowpass, m_inertiaField, {{units::Source::kSource, "physTex", m_physMirror.GetTextureID()}},
                 [&](ffglex::FFGLShader& p) { p.Set("aspYX", aspYX); });
    }
}
