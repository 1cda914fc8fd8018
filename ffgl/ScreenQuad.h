// The full-screen quad every pass draws: two triangles over clip space,
// attribute 0 the position, attribute 1 the uv (0,0 bottom left).
#pragma once

#include "ffgl/GL.h"
#include "ffgl/GLName.h"

namespace ffglex {

class FFGLScreenQuad {
public:
    FFGLScreenQuad() = default;
    ~FFGLScreenQuad() = default;
    FFGLScreenQuad(const FFGLScreenQuad&) = delete;
    FFGLScreenQuad& operator=(const FFGLScreenQuad&) = delete;

    bool Initialise();
    void Draw() const;
    void Release();
    bool IsReady() const { return m_vao.Present(); }

private:
    VertexArrayName m_vao;
    BufferName m_vbo;
};

}  // namespace ffglex
