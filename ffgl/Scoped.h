// RAII bindings: each restores the binding that was current before it, so a
// pass can never leave the host's state changed, whatever path it leaves by.
#pragma once

#include "ffgl/CallState.h"
#include "ffgl/GL.h"

namespace ffglex {

// Every binding goes through the call's state (ffgl/CallState.h), which
// knows what is bound: a scope asks the driver nothing, and the host's own
// values come back when the call ends. Each scope still gives back what was
// bound before it, so passes see the state they expect.

// Binds GL_FRAMEBUFFER (draw and read); restores both when the scope ends.
class ScopedFBOBinding {
public:
    explicit ScopedFBOBinding(GLuint fbo)
        : m_prevDraw(CurrentCallState().Get(StateItem::DrawFramebuffer)),
          m_prevRead(CurrentCallState().Get(StateItem::ReadFramebuffer))
    {
        CurrentCallState().Set(StateItem::DrawFramebuffer, static_cast<GLint>(fbo));
        CurrentCallState().Set(StateItem::ReadFramebuffer, static_cast<GLint>(fbo));
    }
    ~ScopedFBOBinding() { EndScope(); }
    void EndScope()
    {
        if (m_ended)
            return;
        m_ended = true;
        CurrentCallState().Set(StateItem::DrawFramebuffer, m_prevDraw);
        CurrentCallState().Set(StateItem::ReadFramebuffer, m_prevRead);
    }
    ScopedFBOBinding(const ScopedFBOBinding&) = delete;
    ScopedFBOBinding& operator=(const ScopedFBOBinding&) = delete;

private:
    CallStateScope m_call;
    GLint m_prevDraw;
    GLint m_prevRead;
    bool m_ended = false;
};

// One item of the call's state set for the length of the scope.
class ScopedState {
public:
    ScopedState(StateItem item, GLint value) : m_item(item), m_prev(CurrentCallState().Get(item))
    {
        CurrentCallState().Set(item, value);
    }
    ~ScopedState() { EndScope(); }
    void EndScope()
    {
        if (m_ended)
            return;
        m_ended = true;
        CurrentCallState().Set(m_item, m_prev);
    }
    ScopedState(const ScopedState&) = delete;
    ScopedState& operator=(const ScopedState&) = delete;

private:
    CallStateScope m_call;
    StateItem m_item;
    GLint m_prev;
    bool m_ended = false;
};

// Binds a framebuffer for reading only (the source of a blit); the draw
// binding stays the host's.
class ScopedReadFBOBinding : public ScopedState {
public:
    explicit ScopedReadFBOBinding(GLuint fbo) : ScopedState(StateItem::ReadFramebuffer, static_cast<GLint>(fbo)) {}
};

class ScopedShaderBinding : public ScopedState {
public:
    explicit ScopedShaderBinding(GLuint program) : ScopedState(StateItem::Program, static_cast<GLint>(program)) {}
};

// Makes `unit` the active texture unit, for calls that work on the texture
// bound there.
class ScopedActiveUnit : public ScopedState {
public:
    explicit ScopedActiveUnit(GLuint unit) : ScopedState(StateItem::ActiveTexture, static_cast<GLint>(GL_TEXTURE0 + unit))
    {
    }
};

// Binds a 2D texture on `unit`; on exit gives the unit its previous texture.
class ScopedUnitTexture {
public:
    ScopedUnitTexture(GLuint unit, GLuint texture) : m_unit(unit), m_prev(CurrentCallState().Texture2D(unit))
    {
        CurrentCallState().BindTexture2D(unit, texture);
    }
    ~ScopedUnitTexture() { CurrentCallState().BindTexture2D(m_unit, m_prev); }
    ScopedUnitTexture(const ScopedUnitTexture&) = delete;
    ScopedUnitTexture& operator=(const ScopedUnitTexture&) = delete;

private:
    CallStateScope m_call;
    GLuint m_unit;
    GLuint m_prev;
};

// Binds a 2D texture on the active unit; restores that unit's previous texture.
class Scoped2DTextureBinding : public ScopedUnitTexture {
public:
    explicit Scoped2DTextureBinding(GLuint texture) : ScopedUnitTexture(CurrentCallState().ActiveUnit(), texture) {}
};

class ScopedVAOBinding : public ScopedState {
public:
    explicit ScopedVAOBinding(GLuint vao) : ScopedState(StateItem::VertexArray, static_cast<GLint>(vao)) {}
};

class ScopedVBOBinding : public ScopedState {
public:
    explicit ScopedVBOBinding(GLuint vbo) : ScopedState(StateItem::ArrayBuffer, static_cast<GLint>(vbo)) {}
};

// Saves the viewport and puts it back on exit.
class ScopedViewport {
public:
    ScopedViewport() { CurrentCallState().Viewport(m_saved); }
    ~ScopedViewport() { CurrentCallState().SetViewport(m_saved[0], m_saved[1], m_saved[2], m_saved[3]); }
    ScopedViewport(const ScopedViewport&) = delete;
    ScopedViewport& operator=(const ScopedViewport&) = delete;

private:
    CallStateScope m_call;
    GLint m_saved[4] = {0, 0, 0, 0};
};

// Binds a buffer as GL_PIXEL_PACK_BUFFER with the packing a read-back needs
// to land exactly as laid out (tight rows, no skips, no byte swap, no colour
// clamping); puts the host's buffer and packing back on exit. Any pack
// alignment suits the four-float texels read back.
class ScopedPixelPackBuffer {
public:
    explicit ScopedPixelPackBuffer(GLuint buffer)
        : m_buffer(StateItem::PixelPackBuffer, static_cast<GLint>(buffer)),
          m_clamp(StateItem::ClampReadColor, GL_FIXED_ONLY),
          m_rowLength(StateItem::PackRowLength, 0),
          m_skipPixels(StateItem::PackSkipPixels, 0),
          m_skipRows(StateItem::PackSkipRows, 0),
          m_swapBytes(StateItem::PackSwapBytes, GL_FALSE)
    {
    }

private:
    ScopedState m_buffer;
    ScopedState m_clamp;
    ScopedState m_rowLength;
    ScopedState m_skipPixels;
    ScopedState m_skipRows;
    ScopedState m_swapBytes;
};

// Binds a whole buffer to one uniform-block binding point; restores that
// point (with the range it had) and the generic GL_UNIFORM_BUFFER binding,
// which glBindBufferBase changes too.
class ScopedUniformBlockBuffer {
public:
    ScopedUniformBlockBuffer(GLuint point, GLuint buffer)
        : m_point(point), m_prev(CurrentCallState().UniformBlock(point)),
          m_prevGeneric(CurrentCallState().Get(StateItem::UniformBuffer))
    {
        CallState::BlockBinding whole;
        whole.buffer = static_cast<GLint>(buffer);
        CurrentCallState().SetUniformBlock(point, whole);
    }
    ~ScopedUniformBlockBuffer()
    {
        CurrentCallState().SetUniformBlock(m_point, m_prev);
        CurrentCallState().Set(StateItem::UniformBuffer, m_prevGeneric);
    }
    ScopedUniformBlockBuffer(const ScopedUniformBlockBuffer&) = delete;
    ScopedUniformBlockBuffer& operator=(const ScopedUniformBlockBuffer&) = delete;

private:
    CallStateScope m_call;
    GLuint m_point;
    CallState::BlockBinding m_prev;
    GLint m_prevGeneric;
};

}  // namespace ffglex
