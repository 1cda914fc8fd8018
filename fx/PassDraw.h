// One draw with one program and its texture inputs (mostly of the full-screen
// quad), shared by the field, debris and other framework passes.
#pragma once

#include "ffgl/ScreenQuad.h"
#include "ffgl/Scoped.h"
#include "ffgl/Shader.h"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>

namespace fx {

struct PassInput {
    GLuint unit;
    const char* sampler;
    GLuint texture;
};

constexpr size_t kMaxPassInputs = 8;

// Binds the program and its inputs, sets the uniforms and runs `draw` into
// the framebuffer that is bound, with the viewport that is set; gives every
// unit and the program back after, last bound first.
template <typename SetUniforms, typename Draw>
void DrawWith(ffglex::FFGLShader& program, std::initializer_list<PassInput> inputs, SetUniforms setUniforms,
              Draw draw)
{
    ffglex::ScopedShaderBinding useProgram(program.GetGLID());
    std::array<std::optional<ffglex::ScopedUnitTexture>, kMaxPassInputs> units;
    size_t i = 0;
    for (const PassInput& in : inputs) {
        units[i++].emplace(in.unit, in.texture);
        program.SetInt(in.sampler, static_cast<int>(in.unit));
    }
    setUniforms(program);
    draw();
    for (size_t k = units.size(); k-- > 0;)
        units[k].reset();
}

template <typename SetUniforms>
void DrawQuad(const ffglex::FFGLScreenQuad& quad, ffglex::FFGLShader& program, std::initializer_list<PassInput> inputs,
              SetUniforms setUniforms)
{
    DrawWith(program, inputs, setUniforms, [&quad] { quad.Draw(); });
}

}  // namespace fx
