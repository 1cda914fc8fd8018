/*
 * Builds the full-screen quad's vertex array and buffer, draws its six vertices as two triangles,
 * and deletes both objects on release. Draw does nothing until Initialise has run.
 */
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
    // A quad already built is kept, so a second Initialise does not rebuild it.
    if (m_vao.Present())
        return true;
    m_vao.Create();
    m_vbo.Create();
    ScopedVAOBinding vao(m_vao.Get());
    ScopedVBOBinding vbo(m_vbo.Get());
    glBufferData(GL_ARRAY_BUFFER, sizeof kVertices, kVertices, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    // Position reads x, y, z at byte offset 8 (after u and v) with a 20-byte stride; the uv,
    // attribute 1, reads from offset 0.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, kStride, reinterpret_cast<const void*>(2 * sizeof(GLfloat)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, kStride, nullptr);
    return true;
}

void FFGLScreenQuad::Draw() const
{
    if (!m_vao.Present())
        return;
    ScopedVAOBinding vao(m_vao.Get());
    glDrawArrays(GL_TRIANGLES, 0, 6);
}

void FFGLScreenQuad::Release()
{
    m_vbo.Release();
    m_vao.Release();
}

}  // namespace ffglex
