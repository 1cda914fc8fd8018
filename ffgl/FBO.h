// A render target: one framebuffer with one 2D colour texture (linear
// filtering, clamped to edge, level 0 only, no depth or stencil).
#pragma once

#include "ffgl/FFGL.h"
#include "ffgl/GL.h"
#include "ffgl/GLName.h"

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

    bool IsPresent() const { return m_fbo.Present(); }
    GLuint GetGLID() const { return m_fbo.Get(); }
    GLuint GetTextureID() const { return m_texture.Get(); }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    GLenum GetInternalFormat() const { return m_format; }

    // Test seam for the recovery paths: of the allocations made under `name`
    // (an AllocationName), after `skip` more successful ones the next `count`
    // fail as a refusing driver would. A null name means any allocation.
    static void FailAllocationsForTesting(const char* name, int skip, int count);
    // Other GL memory the framework allocates (buffers) counts as an
    // allocation of the same seam: true when this one is to be refused.
    static bool AllocationRefusedForTesting();
    // Test seam for reads of texels nothing has written: while `seed` is not
    // 0, every new target starts filled with a colour that follows from the
    // seed and the allocation's number, as a GPU's recycled memory would,
    // instead of the zeros a software rasteriser hands out.
    static void FillNewTargetsForTesting(unsigned seed);

    // Clears the whole target to (0,0,0,0) without touching the clear colour;
    // restores the framebuffer bindings afterwards.
    void ClearTransparent() const;
    // As ClearTransparent, with the colour given.
    void ClearTo(const GLfloat colour[4]) const;

private:
    FramebufferName m_fbo;
    TextureName m_texture;
    int m_width = 0;
    int m_height = 0;
    GLenum m_format = GL_RGBA8;
};

// Names the allocations this thread makes while it lives ("reveal pair",
// "field grid", ...), so that the test seam refuses a named one and never
// depends on how many others come first. The innermost name counts.
class AllocationName {
public:
    explicit AllocationName(const char* name);
    ~AllocationName();
    AllocationName(const AllocationName&) = delete;
    AllocationName& operator=(const AllocationName&) = delete;

private:
    const char* m_outer;
};

}  // namespace ffglex
