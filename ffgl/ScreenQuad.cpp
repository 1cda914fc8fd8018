#include "ffgl/ScreenQuad.h"

#include "ffgl/Scoped.h"

namespace ffglex {

namespace {

// u, v, x, y, z per vertex.
constexpr GLfloat kVertices[] = {
    0.0f, 0.0f, -1.0f, -1.0f, 0.0f,
    1.0f, 0.0f,  1.0f, -1.0f, 0.0f,
    1.0f, 1.0f,  1.0f,  1.0f, 0.0f,
    0.0f, 0.0f, -1.0f, -1.0f, 0.0f,
    1.0f, 1.0f,  1.0f,  1.0f, 0.0f,
    0.0f, 1.0f, -1.0f,  1.0f, 0.0f,
};
constexpr GLsizei kStride = 5 * sizeof(GLfloat);

}  // namespace

bool FFGLScreenQuad::Initialise()
{
    if (m_vao)
        return true;
    glGenVertexArrays(1, &m_vao);
    glGenBuffers(1, &m_vbo);
    ScopedVAOBinding vao(m_vao);
    ScopedVBOBinding vbo(m_vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof kVertices, kVertices, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, kStride, reinterpret_cast<const void*>(2 * sizeof(GLfloat)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, kStride, nullptr);
    return true;
}

void FFGLScreenQuad::Draw() const
{
    if (!m_vao)
        return;
    ScopedVAOBinding vao(m_vao);
    glDrawArrays(GL_TRIANGLES, 0, 6);
}

void FFGLScreenQuad::Release()
{
    if (m_vbo)
        glDeleteBuffers(1, &m_vbo);
    if (m_vao)
        glDeleteVertexArrays(1, &m_vao);
    m_vbo = 0;
    m_vao = 0;
}

}  // namespace ffglex
