// Benchmark plug-in: the simplest effect that does the echo's job. One
// RGBA16F feedback pass (previous echo faded, new input, per-channel maximum)
// and one output pass that tints the trail and mixes it over the input:
// four texture reads and two writes per pixel.
#include "FxShaders.h"
#include "ffgl/FBO.h"
#include "ffgl/QSEffect.h"
#include "ffgl/Scoped.h"

#include <algorithm>

namespace {

const char kFeedbackFragment[] = R"(#version 410 core
in vec2 uv;
layout(location = 0) out vec4 fragColor;
uniform sampler2D inputTexture;
uniform sampler2D prevTex;
uniform vec2 maxUV;
uniform float decay;
void main()
{
    fragColor = max(texture(inputTexture, uv * maxUV), texture(prevTex, uv) * decay);
}
)";

// Tints the trail toward a hue and mixes the result over the input.
const char kOutputBody[] = R"(
uniform sampler2D echoTex;
uniform vec2 maxUV;
void main()
{
    vec4 cur = texture(inputTexture, i_uv);
    vec4 e = texture(echoTex, i_uv / maxUV);
    vec3 ec = e.a > 1e-4 ? e.rgb / e.a : vec3(0.0);
    vec3 tint = dot(ec, vec3(0.299, 0.587, 0.114)) * vec3(0.54, 1.35, 1.35);
    vec4 trail = vec4(mix(ec, tint, Tint) * e.a, e.a);
    vec4 o = mix(cur, max(cur, trail), Mix);
    fragColor = vec4(min(clamp(o.rgb, 0.0, 1.0), vec3(clamp(o.a, 0.0, 1.0))), clamp(o.a, 0.0, 1.0));
}
)";

// Holds a second shader program for the feedback pass and two RGBA16F buffers used in turn.
// m_current indexes the buffer with the newest echo. The framework's own shader, built from
// kOutputBody, draws the output.
class BareEcho : public ffglqs::Effect {
public:
    BareEcho()
    {
        // The upper bound 0.99 keeps the faded term shrinking every frame. At the default of 0.9,
        // a value of 1.0 becomes 0.9, then 0.81.
        AddParam(ffglqs::ParamRange::Create("Decay", 0.9f, 0.0f, 0.99f));
        AddParam(ffglqs::ParamRange::Create("Tint", 0.7f, 0.0f, 1.0f));
        AddParam(ffglqs::ParamRange::Create("Mix", 1.0f, 0.0f, 1.0f));
        // The body uses inputTexture, i_uv, fragColor, Tint and Mix without declaring them, so the
        // framework's fragment shader must supply them.
        SetFragmentShader(kOutputBody);
    }

    FFResult OnGLInit() override
    {
        // A feedback program that fails to compile makes GL initialisation fail.
        return m_feedback.Compile(fx::shaders::framework_vert_glsl, kFeedbackFragment) ? FF_SUCCESS : FF_FAIL;
    }

    FFResult OnRender(ProcessOpenGLStruct* frame) override
    {
        if (!frame || frame->numInputTextures < 1 || !frame->inputTextures || !frame->inputTextures[0])
            return FF_FAIL;
        const FFGLTextureStruct& input = *frame->inputTextures[0];
        // Clamped to 1, so a zero-sized viewport still asks for a buffer of at least 1x1.
        const int width = std::max<int>(1, static_cast<int>(currentViewport.width));
        const int height = std::max<int>(1, static_cast<int>(currentViewport.height));
        if (!EnsureBuffers(width, height))
            return FF_FAIL;
        float u = 1.0f, v = 1.0f;
        // u and v stay 1 unless MaxUV sets them. They scale the input lookup in both passes.
        MaxUV(input, &u, &v);
        {
            ffglex::ScopedViewport keepViewport;
            // Writes to the buffer not being read, since sampling the texture bound as the render
            // target would form a GL feedback loop.
            ffglex::ScopedFBOBinding bindTarget(m_echo[m_current ^ 1].GetGLID());
            // Sets the viewport to the buffer's size. keepViewport restores the host's viewport
            // when the block ends.
            glViewport(0, 0, width, height);
            ffglex::ScopedShaderBinding useProgram(m_feedback.GetGLID());
            ffglex::ScopedUnitTexture unit0(0, input.Handle);
            ffglex::ScopedUnitTexture unit1(1, m_echo[m_current].GetTextureID());
            m_feedback.SetInt("inputTexture", 0);
            m_feedback.SetInt("prevTex", 1);
            m_feedback.Set("maxUV", u, v);
            m_feedback.Set("decay", GetParamValue("Decay", 0.9f));
            m_quad.Draw();
        }
        // After the flip, m_current names the buffer just written. The output pass reads it, and
        // the next frame's feedback pass reads it as prevTex.
        m_current ^= 1;
        m_shader.Set("maxUV", u, v);
        m_shader.SetInt("inputTexture", 0);
        m_shader.SetInt("echoTex", 1);
        // Rebinds units 0 and 1, because the scoped bindings of the feedback block ended with it.
        ffglex::ScopedUnitTexture unit0(0, input.Handle);
        ffglex::ScopedUnitTexture unit1(1, m_echo[m_current].GetTextureID());
        m_quad.Draw();
        return FF_SUCCESS;
    }

    void OnGLRelease() override
    {
        m_feedback.FreeGLResources();
        m_echo[0].Release();
        m_echo[1].Release();
    }

private:
    // Reuses both buffers while both exist and match the size. Otherwise it rebuilds and clears
    // them, so a resize restarts the trail. If either allocation fails, both are released and the
    // frame fails.
    bool EnsureBuffers(int width, int height)
    {
        if (m_echo[0].IsPresent() && m_echo[1].IsPresent() && m_echo[0].GetWidth() == width &&
            m_echo[0].GetHeight() == height)
            return true;
        m_echo[0].Release();
        m_echo[1].Release();
        if (!m_echo[0].Initialise(width, height, GL_RGBA16F) || !m_echo[1].Initialise(width, height, GL_RGBA16F)) {
            m_echo[0].Release();
            m_echo[1].Release();
            return false;
        }
        // Cleared so the first feedback pass reads a transparent previous echo.
        m_echo[0].ClearTransparent();
        m_echo[1].ClearTransparent();
        return true;
    }

    ffglex::FFGLShader m_feedback;
    ffglex::FFGLFBO m_echo[2];
    int m_current = 0;
};

const ffglqs::PluginInfo kInfo = {"ZQB2", "Bench Bare Echo", "", "", 1, 0};

}  // namespace

static CFFGLPluginInfo s_pluginInfo = ffglqs::CreatePlugin<BareEcho>(kInfo, FF_EFFECT);
