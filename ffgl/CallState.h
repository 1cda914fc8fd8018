// The GL state a call into the plug-in changes, saved once and given back
// once. On drivers that run GL on a worker thread every state query waits for
// the worker, so a pass must never ask what it replaces: it binds through
// this cache, which knows what is bound. The host's value of an item is read
// the first time the call touches it (never again in that call), and when the
// call ends every item the call has set gets the host's value back.
//
// A call opens a CallStateScope where its GL work begins; the scoped bindings
// of ffgl/Scoped.h open one themselves when they are used outside a call, so
// a lone binding still gives everything back when it ends.
#pragma once

#include "ffgl/GL.h"

#include <cstdint>

namespace ffglex {

// State that one value describes, with the query that reads it and the call
// that sets it.
enum class StateItem : int {
    DrawFramebuffer,
    ReadFramebuffer,
    Program,
    ActiveTexture,
    VertexArray,
    ArrayBuffer,
    PixelPackBuffer,
    PixelUnpackBuffer,
    UniformBuffer,
    ClampReadColor,
    PackRowLength,
    PackSkipPixels,
    PackSkipRows,
    PackSwapBytes,
    Count
};

class CallState {
public:
    // Texture units the plug-in binds on: every GL 4.1 driver has 16 per
    // stage; tracking 32 leaves room.
    static constexpr GLuint kUnits = 32;
    // Uniform-block binding points the plug-in may bind on.
    static constexpr GLuint kBlockPoints = 16;

    struct BlockBinding {
        GLint buffer = 0;
        GLint64 start = 0;
        GLint64 size = 0;
    };

    GLint Get(StateItem item);
    void Set(StateItem item, GLint value);

    // Binds on `unit` (making it the active unit when the binding changes).
    GLuint Texture2D(GLuint unit);
    void BindTexture2D(GLuint unit, GLuint texture);
    // The 2D texture bound on the active unit.
    void BindTexture2DHere(GLuint texture) { BindTexture2D(ActiveUnit(), texture); }
    GLuint ActiveUnit() { return static_cast<GLuint>(Get(StateItem::ActiveTexture) - GL_TEXTURE0); }

    void Viewport(GLint out[4]);
    void SetViewport(GLint x, GLint y, GLint width, GLint height);

    // One uniform-block binding point; setting it moves the generic
    // GL_UNIFORM_BUFFER binding too, as glBindBufferBase does.
    BlockBinding UniformBlock(GLuint point);
    void SetUniformBlock(GLuint point, const BlockBinding& binding);

    // A limit of the context (GL_MAX_TEXTURE_SIZE, ...), asked once per call.
    GLint Limit(GLenum name);

    // Gives every item the call has set the host's value, then forgets all.
    void Restore();

private:
    struct Value {
        GLint host = 0;
        GLint current = 0;
        bool known = false;
        bool set = false;
    };
    struct Quad {
        GLint host[4] = {};
        GLint current[4] = {};
        bool known = false;
        bool set = false;
    };
    struct Block {
        BlockBinding host;
        BlockBinding current;
        bool known = false;
        bool set = false;
    };
    static constexpr int kLimits = 4;

    Value& Known(StateItem item);
    Value& KnownTexture(GLuint unit);
    Block& KnownBlock(GLuint point);
    void RestoreTextures();

    Value m_items[static_cast<int>(StateItem::Count)];
    Value m_textures[kUnits];
    Quad m_viewport;
    Block m_blocks[kBlockPoints];
    GLenum m_limitNames[kLimits] = {};
    GLint m_limitValues[kLimits] = {};
    int m_limitCount = 0;
};

// The state of the call running on this thread; only valid inside a scope.
CallState& CurrentCallState();

// Saves nothing up front and restores everything at its end: the items the
// call touched are read as it touches them. Scopes nest; the outermost one
// restores.
class CallStateScope {
public:
    CallStateScope();
    ~CallStateScope();
    CallStateScope(const CallStateScope&) = delete;
    CallStateScope& operator=(const CallStateScope&) = delete;
};

}  // namespace ffglex
