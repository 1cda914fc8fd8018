// RAII bindings: each restores the binding that was current before it, so a
// pass can never leave the host's state changed, whatever path it leaves by.
#pragma once

#include "ffgl/GL.h"

namespace ffglex {

// Binds GL_FRAMEBUFFER; restores the draw and read framebuffers recorded at
// construction (that is how the host's framebuffer comes back).
class ScopedFBOBinding {
public:
    explicit ScopedFBOBinding(GLuint fbo)
    {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &m_prevDraw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &m_prevRead);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    }
    ~ScopedFBOBinding() { EndScope(); }
    void EndScope()
    {
        if (m_ended)
            return;
        m_ended = true;
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(m_prevDraw));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(m_prevRead));
    }
    ScopedFBOBinding(const ScopedFBOBinding&) = delete;
    ScopedFBOBinding& operator=(const ScopedFBOBinding&) = delete;

private:
    GLint m_prevDraw = 0;
    GLint m_prevRead = 0;
    bool m_ended = false;
};

// Binds a framebuffer for reading only (the source of a blit); the draw
// binding stays the host's.
class ScopedReadFBOBinding {
public:
    explicit ScopedReadFBOBinding(GLuint fbo)
    {
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &m_prevRead);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    }
    ~ScopedReadFBOBinding() { glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(m_prevRead)); }
    ScopedReadFBOBinding(const ScopedReadFBOBinding&) = delete;
    ScopedReadFBOBinding& operator=(const ScopedReadFBOBinding&) = delete;

private:
    GLint m_prevRead = 0;
};

class ScopedShaderBinding {
public:
    explicit ScopedShaderBinding(GLuint program)
    {
        glGetIntegerv(GL_CURRENT_PROGRAM, &m_prev);
        glUseProgram(program);
    }
    ~ScopedShaderBinding() { EndScope(); }
    void EndScope()
    {
        if (m_ended)
            return;
        m_ended = true;
        glUseProgram(static_cast<GLuint>(m_prev));
    }
    ScopedShaderBinding(const ScopedShaderBinding&) = delete;
    ScopedShaderBinding& operator=(const ScopedShaderBinding&) = delete;

private:
    GLint m_prev = 0;
    bool m_ended = false;
};

class ScopedSamplerActivation {
public:
    explicit ScopedSamplerActivation(GLuint unit)
    {
        glGetIntegerv(GL_ACTIVE_TEXTURE, &m_prev);
        glActiveTexture(GL_TEXTURE0 + unit);
    }
    ~ScopedSamplerActivation() { EndScope(); }
    void EndScope()
    {
        if (m_ended)
            return;
        m_ended = true;
        glActiveTexture(static_cast<GLenum>(m_prev));
    }
    ScopedSamplerActivation(const ScopedSamplerActivation&) = delete;
    ScopedSamplerActivation& operator=(const ScopedSamplerActivation&) = delete;

private:
    GLint m_prev = GL_TEXTURE0;
    bool m_ended = false;
};

// Binds a texture on the active unit; restores that unit's previous texture.
class ScopedTextureBinding {
public:
    ScopedTextureBinding(GLenum target, GLuint texture) : m_target(target)
    {
        glGetIntegerv(BindingQuery(target), &m_prev);
        glBindTexture(target, texture);
    }
    ~ScopedTextureBinding() { EndScope(); }
    void EndScope()
    {
        if (m_ended)
            return;
        m_ended = true;
        glBindTexture(m_target, static_cast<GLuint>(m_prev));
    }
    ScopedTextureBinding(const ScopedTextureBinding&) = delete;
    ScopedTextureBinding& operator=(const ScopedTextureBinding&) = delete;

private:
    static GLenum BindingQuery(GLenum target)
    {
        switch (target) {
        case GL_TEXTURE_1D: return GL_TEXTURE_BINDING_1D;
        case GL_TEXTURE_3D: return GL_TEXTURE_BINDING_3D;
        case GL_TEXTURE_RECTANGLE: return GL_TEXTURE_BINDING_RECTANGLE;
        case GL_TEXTURE_CUBE_MAP: return GL_TEXTURE_BINDING_CUBE_MAP;
        default: return GL_TEXTURE_BINDING_2D;
        }
    }
    GLenum m_target;
    GLint m_prev = 0;
    bool m_ended = false;
};

class Scoped2DTextureBinding : public ScopedTextureBinding {
public:
    explicit Scoped2DTextureBinding(GLuint texture) : ScopedTextureBinding(GL_TEXTURE_2D, texture) {}
};

// Activates `unit`, binds a 2D texture there; on exit unbinds it and returns
// to the unit that was active before.
class ScopedUnitTexture {
public:
    ScopedUnitTexture(GLuint unit, GLuint texture) : m_unit(unit), m_activation(unit), m_binding(texture)
    {
        m_activation.EndScope();
    }
    ~ScopedUnitTexture()
    {
        ScopedSamplerActivation back(m_unit);
        m_binding.EndScope();
    }
    ScopedUnitTexture(const ScopedUnitTexture&) = delete;
    ScopedUnitTexture& operator=(const ScopedUnitTexture&) = delete;

private:
    GLuint m_unit;
    ScopedSamplerActivation m_activation;
    Scoped2DTextureBinding m_binding;
};

class ScopedVAOBinding {
public:
    explicit ScopedVAOBinding(GLuint vao)
    {
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &m_prev);
        glBindVertexArray(vao);
    }
    ~ScopedVAOBinding() { glBindVertexArray(static_cast<GLuint>(m_prev)); }
    ScopedVAOBinding(const ScopedVAOBinding&) = delete;
    ScopedVAOBinding& operator=(const ScopedVAOBinding&) = delete;

private:
    GLint m_prev = 0;
};

class ScopedVBOBinding {
public:
    explicit ScopedVBOBinding(GLuint vbo)
    {
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &m_prev);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
    }
    ~ScopedVBOBinding() { glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(m_prev)); }
    ScopedVBOBinding(const ScopedVBOBinding&) = delete;
    ScopedVBOBinding& operator=(const ScopedVBOBinding&) = delete;

private:
    GLint m_prev = 0;
};

// Saves the viewport and puts it back on exit.
class ScopedViewport {
public:
    ScopedViewport() { glGetIntegerv(GL_VIEWPORT, m_saved); }
    ~ScopedViewport() { glViewport(m_saved[0], m_saved[1], m_saved[2], m_saved[3]); }
    ScopedViewport(const ScopedViewport&) = delete;
    ScopedViewport& operator=(const ScopedViewport&) = delete;

private:
    GLint m_saved[4] = {0, 0, 0, 0};
};

// Binds a buffer as GL_PIXEL_PACK_BUFFER with the default packing (tight
// rows, no skips, no byte swap, no colour clamping) so that a read-back lands
// exactly as laid out; puts the host's buffer and packing back on exit.
class ScopedPixelPackBuffer {
public:
    explicit ScopedPixelPackBuffer(GLuint buffer)
    {
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &m_prevBuffer);
        glGetIntegerv(GL_CLAMP_READ_COLOR, &m_prevClamp);
        for (int i = 0; i < kStates; ++i)
            glGetIntegerv(kNames[i], &m_prev[i]);
        for (int i = 0; i < kStates; ++i)
            glPixelStorei(kNames[i], kDefaults[i]);
        glClampColor(GL_CLAMP_READ_COLOR, GL_FIXED_ONLY);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
    }
    ~ScopedPixelPackBuffer()
    {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(m_prevBuffer));
        glClampColor(GL_CLAMP_READ_COLOR, static_cast<GLenum>(m_prevClamp));
        for (int i = 0; i < kStates; ++i)
            glPixelStorei(kNames[i], m_prev[i]);
    }
    ScopedPixelPackBuffer(const ScopedPixelPackBuffer&) = delete;
    ScopedPixelPackBuffer& operator=(const ScopedPixelPackBuffer&) = delete;

private:
    static constexpr int kStates = 5;
    static constexpr GLenum kNames[kStates] = {GL_PACK_ALIGNMENT, GL_PACK_ROW_LENGTH, GL_PACK_SKIP_PIXELS,
                                               GL_PACK_SKIP_ROWS, GL_PACK_SWAP_BYTES};
    static constexpr GLint kDefaults[kStates] = {4, 0, 0, 0, GL_FALSE};
    GLint m_prevBuffer = 0;
    GLint m_prevClamp = GL_FIXED_ONLY;
    GLint m_prev[kStates] = {4, 0, 0, 0, GL_FALSE};
};

// Binds a whole buffer to one uniform-block binding point; restores that
// point (with the range it had) and the generic GL_UNIFORM_BUFFER binding,
// which glBindBufferBase changes too.
class ScopedUniformBlockBuffer {
public:
    ScopedUniformBlockBuffer(GLuint point, GLuint buffer) : m_point(point)
    {
        glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &m_prevGeneric);
        glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, point, &m_prevBuffer);
        glGetInteger64i_v(GL_UNIFORM_BUFFER_START, point, &m_prevStart);
        glGetInteger64i_v(GL_UNIFORM_BUFFER_SIZE, point, &m_prevSize);
        glBindBufferBase(GL_UNIFORM_BUFFER, point, buffer);
    }
    ~ScopedUniformBlockBuffer()
    {
        if (m_prevBuffer != 0 && m_prevSize > 0)
            glBindBufferRange(GL_UNIFORM_BUFFER, m_point, static_cast<GLuint>(m_prevBuffer),
                              static_cast<GLintptr>(m_prevStart), static_cast<GLsizeiptr>(m_prevSize));
        else
            glBindBufferBase(GL_UNIFORM_BUFFER, m_point, static_cast<GLuint>(m_prevBuffer));
        glBindBuffer(GL_UNIFORM_BUFFER, static_cast<GLuint>(m_prevGeneric));
    }
    ScopedUniformBlockBuffer(const ScopedUniformBlockBuffer&) = delete;
    ScopedUniformBlockBuffer& operator=(const ScopedUniformBlockBuffer&) = delete;

private:
    GLuint m_point;
    GLint m_prevGeneric = 0;
    GLint m_prevBuffer = 0;
    GLint64 m_prevStart = 0;
    GLint64 m_prevSize = 0;
};

}  // namespace ffglex
