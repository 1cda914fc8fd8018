// One draw with one program and its texture inputs (mostly of the full-screen
// quad), shared by the field, debris and other framework passes.
#pragma once

#include "ffgl/ScreenQuad.h"
#include "ffgl/Scoped.h"
#include "ffgl/Shader.h"
#include "fx/RenderTargets.h"

#include <cstddef>

namespace fx {

// The one way a pass takes a draw target: binds the framebuffer and sets the
// viewport to the part of it the pass draws (all of a render target); when
// the scope ends, the framebuffer bindings and the viewport that were current
// before come back, so every stage leaves the host's as it found them.
class TargetScope {
public:
    TargetScope(GLuint framebuffer, int width, int height) : m_binding(framebuffer)
    {
        ffglex::CurrentCallState().SetViewport(0, 0, width, height);
    }
    explicit TargetScope(const RenderTarget& target)
        : TargetScope(target.GetGLID(), target.GetWidth(), target.GetHeight())
    {
    }
    TargetScope(const TargetScope&) = delete;
    TargetScope& operator=(const TargetScope&) = delete;

private:
    // Saved before the binding and given back after it.
    ffglex::ScopedViewport m_viewport;
    ffglex::ScopedFBOBinding m_binding;
};

struct PassInput {
    GLuint unit;
    const char* sampler;
    GLuint texture;
};

// Every GL 4.1 driver gives a fragment stage at least 16 texture units.
constexpr size_t kMaxPassInputs = 16;

// A pass without texture inputs is written with empty braces.
struct NoPassInputs {};

// Binds inputs I.. of the pass, one scope each, then runs `body`; the scopes
// end last bound first.
template <size_t I, size_t N, typename Body>
void WithInputsFrom(ffglex::FFGLShader& program, const PassInput (&inputs)[N], Body& body)
{
    if constexpr (I == N) {
        body();
    }
    else {
        ffglex::ScopedUnitTexture bind(inputs[I].unit, inputs[I].texture);
        program.SetInt(inputs[I].sampler, static_cast<int>(inputs[I].unit));
        WithInputsFrom<I + 1>(program, inputs, body);
    }
}

// Binds the program and its inputs, sets the uniforms and runs `draw` into
// the framebuffer that is bound, with the viewport that is set; gives every
// unit and the program back after, last bound first. The number of inputs is
// part of the call's type: each has a binding scope of its own, and there is
// no array to overrun.
template <size_t N, typename SetUniforms, typename Draw>
void DrawWith(ffglex::FFGLShader& program, const PassInput (&inputs)[N], SetUniforms setUniforms, Draw draw)
{
    static_assert(N <= kMaxPassInputs, "more texture inputs than a fragment stage is sure to have units");
    ffglex::ScopedShaderBinding useProgram(program.GetGLID());
    auto body = [&] {
        setUniforms(program);
        draw();
    };
    WithInputsFrom<0>(program, inputs, body);
}

template <typename SetUniforms, typename Draw>
void DrawWith(ffglex::FFGLShader& program, NoPassInputs, SetUniforms setUniforms, Draw draw)
{
    ffglex::ScopedShaderBinding useProgram(program.GetGLID());
    setUniforms(program);
    draw();
}

template <size_t N, typename SetUniforms>
void DrawQuad(const ffglex::FFGLScreenQuad& quad, ffglex::FFGLShader& program, const PassInput (&inputs)[N],
              SetUniforms setUniforms)
{
    DrawWith(program, inputs, setUniforms, [&quad] { quad.Draw(); });
}

template <typename SetUniforms>
void DrawQuad(const ffglex::FFGLScreenQuad& quad, ffglex::FFGLShader& program, NoPassInputs,
              SetUniforms setUniforms)
{
    DrawWith(program, NoPassInputs{}, setUniforms, [&quad] { quad.Draw(); });
}

// The full-screen pass: one draw of the quad with one program into the whole
// of one framebuffer (with one or more outputs). Gives back the framebuffer
// bindings, viewport, program and texture units after. Without a framebuffer
// or a built program it draws nothing, never into the host's.
template <typename Inputs, typename SetUniforms>
void DrawPassOf(const ffglex::FFGLScreenQuad& quad, ffglex::FFGLShader& program, GLuint framebuffer, int width,
                int height, const Inputs& inputs, SetUniforms setUniforms)
{
    if (!program.IsReady() || framebuffer == 0)
        return;
    TargetScope bindTarget(framebuffer, width, height);
    DrawWith(program, inputs, setUniforms, [&quad] { quad.Draw(); });
}

template <size_t N, typename SetUniforms>
void DrawPass(const ffglex::FFGLScreenQuad& quad, ffglex::FFGLShader& program, GLuint framebuffer, int width,
              int height, const PassInput (&inputs)[N], SetUniforms setUniforms)
{
    DrawPassOf(quad, program, framebuffer, width, height, inputs, setUniforms);
}

template <size_t N, typename SetUniforms>
void DrawPass(const ffglex::FFGLScreenQuad& quad, ffglex::FFGLShader& program, const RenderTarget& target,
              const PassInput (&inputs)[N], SetUniforms setUniforms)
{
    DrawPassOf(quad, program, target.GetGLID(), target.GetWidth(), target.GetHeight(), inputs, setUniforms);
}

// The same with inputs of another kind (the main-pass table's, fx/MainInputs.h).
template <typename Inputs, typename SetUniforms>
void DrawPass(const ffglex::FFGLScreenQuad& quad, ffglex::FFGLShader& program, const RenderTarget& target,
              const Inputs& inputs, SetUniforms setUniforms)
{
    DrawPassOf(quad, program, target.GetGLID(), target.GetWidth(), target.GetHeight(), inputs, setUniforms);
}

}  // namespace fx
