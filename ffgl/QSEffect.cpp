/*
 * Sets up a quick-start effect with its program headers and exactly one input, and draws the main
 * program once over the bound framebuffer with that input bound on unit 0. The vertex stage scales
 * the uv by maxUV, so sampling stays inside the picture part of a padded texture, while i_picture
 * keeps the unscaled 0..1 coordinate.
 */
#include "ffgl/QSEffect.h"

#include "ffgl/Scoped.h"

namespace ffglqs {

namespace {

const char kVertex[] = R"(#version 410 core
uniform vec2 maxUV;
layout(location = 0) in vec4 vPosition;
layout(location = 1) in vec2 vUV;
out vec2 i_uv;
out vec2 i_picture;
void main()
{
    gl_Position = vPosition;
    i_uv = vUV * maxUV;
    i_picture = vUV;
}
)";

const char kFragmentHeader[] = R"(#version 410 core
uniform vec2 resolution;
uniform float time;
uniform float deltaTime;
uniform int frame;
uniform float bpm;
uniform float phase;
in vec2 i_uv;
in vec2 i_picture;
layout(location = 0) out vec4 fragColor;
uniform sampler2D inputTexture;
)";

}  // namespace

Effect::Effect()
{
    SetProgramHeaders(kVertex, kFragmentHeader);
    SetMinInputs(1);
    SetMaxInputs(1);
}

const char* Effect::VertexText() { return kVertex; }

const char* Effect::FragmentHeader() { return kFragmentHeader; }

// Example: a 640x360 picture in a 1024x512 texture gives u = 0.625 and v = 0.703125. A zero
// hardware size leaves that factor at 1.
void Effect::MaxUV(const FFGLTextureStruct& texture, float* u, float* v)
{
    *u = texture.HardwareWidth ? static_cast<float>(texture.Width) / static_cast<float>(texture.HardwareWidth) : 1.0f;
    *v = texture.HardwareHeight ? static_cast<float>(texture.Height) / static_cast<float>(texture.HardwareHeight)
                                : 1.0f;
}

FFResult Effect::OnRender(ProcessOpenGLStruct* frame)
{
    // Fails without drawing when the host gave no first input; uniforms set earlier in the frame
    // stay sent.
    if (!frame || frame->numInputTextures < 1 || !frame->inputTextures || !frame->inputTextures[0])
        return FF_FAIL;
    const FFGLTextureStruct& input = *frame->inputTextures[0];
    float u = 1.0f, v = 1.0f;
    MaxUV(input, &u, &v);
    m_shader.Set("maxUV", u, v);
    // The same unit the framework's main programs read their input from.
    constexpr GLuint kInputUnit = 0;
    m_shader.SetInt("inputTexture", static_cast<int>(kInputUnit));
    ffglex::ScopedUnitTexture bind(kInputUnit, input.Handle);
    m_quad.Draw();
    return FF_SUCCESS;
}

}  // namespace ffglqs
