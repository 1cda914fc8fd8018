// One pass's read of the main-pass inputs (fx/Bindings.h, kMainInputs): the
// main, pre and state passes all bind through it, so a new row is bound in
// each of them without a line more.
#pragma once

#include "ffgl/Scoped.h"
#include "ffgl/Shader.h"
#include "fx/Bindings.h"
#include "fx/FrameContext.h"

#include <optional>

namespace fx {

// The frame context's rows; the optional passes fill in their own.
MainTextures FrameTextures(const FrameContext& f);

// Binds every row's texture on its unit and points its sampler there; a row
// without a texture reads texture 0 on the one unit kept for absent inputs,
// never what the host or another instance left. Gives every unit back at
// the end of the scope. Holds no heap memory.
class MainInputBinding {
public:
    MainInputBinding(ffglex::FFGLShader& program, const MainTextures& textures);
    MainInputBinding(const MainInputBinding&) = delete;
    MainInputBinding& operator=(const MainInputBinding&) = delete;

private:
    std::optional<ffglex::ScopedUnitTexture> m_absent;
    std::optional<ffglex::ScopedUnitTexture> m_units[kMainInputCount];
};

// fx::DrawPass of a program that reads the main-pass inputs (the pre and
// state passes).
template <typename SetUniforms, typename Draw>
void DrawWith(ffglex::FFGLShader& program, const MainTextures& textures, SetUniforms setUniforms, Draw draw)
{
    ffglex::ScopedShaderBinding useProgram(program.GetGLID());
    MainInputBinding inputs(program, textures);
    setUniforms(program);
    draw();
}

}  // namespace fx
