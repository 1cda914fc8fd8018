// A render target: one framebuffer with one 2D colour texture (linear
// filtering, clamped to edge, level 0 only, no depth or stencil).
#pragma once

#include "ffgl/FFGL.h"
#include "ffgl/GL.h"

namespace ffglex {

class FFGLFBO {
public:
    FFGLFBO() = default;
    ~FFGLFBO() = default;
    FFGLFBO(const FFGLFBO&) = delete;
    FFGLFBO& operator=(const FFGLFBO&) = delete;

    // Fails when the target already exists (release first), on a size below
    // 1 or when the framebuffer is incomplete; a failure leaves nothing.
    bool Initialise(int width, int height, GLenum internalFormat = GL_RGBA8);
    void Release();

    bool IsPresent() const { return m_fbo != 0; }
    GLuint GetGLID() const { return m_fbo; }
    GLuint GetTextureID() const { return m_texture; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    GLenum GetInternalFormat() const { return m_format; }
    FFGLTextureStruct GetTextureInfo() const;

    // Test seam for the recovery paths: after `skip` more successful
    // allocations, the next `count` ones fail as a refusing driver would.
    static void FailAllocationsForTesting(int skip, int count);
    // Other GL memory the framework allocates (buffers) counts as an
    // allocation of the same seam: true when this one is to be refused.
    static bool AllocationRefusedForTesting();
    // Test seam for reads of texels nothing has written: while `seed` is not
    // 0, every new target starts filled with a colour that follows from the
    // seed and the allocation's number, as a GPU's recycled memory would,
    // instead of the zeros a software rasteriser hands out.
    static void FillNewTargetsForTesting(unsigned seed);

    // Binds, sets the viewport to the target's size and clears to (0,0,0,0);
    // restores framebuffer bindings, viewport and clear colour afterwards.
    void ClearTransparent() const;
    // As ClearTransparent, with the colour given.
    void ClearTo(const GLfloat colour[4]) const;

private:
    GLuint m_fbo = 0;
    GLuint m_texture = 0;
    int m_width = 0;
    int m_height = 0;
    GLenum m_format = GL_RGBA8;
};

}  // namespace ffglex
