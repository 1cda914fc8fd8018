/*
 * Keeps a per-thread cache of the GL state that the effects change, so that each piece of host
 * state is read once and can be put back afterwards. The first read of an item, texture unit,
 * uniform block point or the viewport queries GL and records the host value. Setters make a GL
 * call only when the cached value differs, and they mark the entry as set. The outermost
 * CallStateScope on a thread calls Restore when it ends. Restore puts back the host value of every
 * entry marked set and then forgets the whole cache, so the next scope reads the host's state
 * afresh.
 */
#include "ffgl/CallState.h"

#include <algorithm>

namespace ffglex {

namespace {

// Each entry holds the glGet name that reads one StateItem and the call that sets it.
struct ItemAccess {
    GLenum query;
    void (*apply)(GLint value);
};

// Indexed by static_cast<int>(StateItem), so the entries must follow the enum's order exactly.
const ItemAccess kItems[static_cast<int>(StateItem::Count)] = {
    {GL_DRAW_FRAMEBUFFER_BINDING, [](GLint v) { glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(v)); }},
    {GL_READ_FRAMEBUFFER_BINDING, [](GLint v) { glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(v)); }},
    {GL_CURRENT_PROGRAM, [](GLint v) { glUseProgram(static_cast<GLuint>(v)); }},
    {GL_ACTIVE_TEXTURE, [](GLint v) { glActiveTexture(static_cast<GLenum>(v)); }},
    {GL_VERTEX_ARRAY_BINDING, [](GLint v) { glBindVertexArray(static_cast<GLuint>(v)); }},
    {GL_ARRAY_BUFFER_BINDING, [](GLint v) { glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(v)); }},
    {GL_PIXEL_PACK_BUFFER_BINDING, [](GLint v) { glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(v)); }},
    {GL_PIXEL_UNPACK_BUFFER_BINDING, [](GLint v) { glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(v)); }},
    {GL_UNIFORM_BUFFER_BINDING, [](GLint v) { glBindBuffer(GL_UNIFORM_BUFFER, static_cast<GLuint>(v)); }},
    {GL_CLAMP_READ_COLOR, [](GLint v) { glClampColor(GL_CLAMP_READ_COLOR, static_cast<GLenum>(v)); }},
    {GL_PACK_ROW_LENGTH, [](GLint v) { glPixelStorei(GL_PACK_ROW_LENGTH, v); }},
    {GL_PACK_SKIP_PIXELS, [](GLint v) { glPixelStorei(GL_PACK_SKIP_PIXELS, v); }},
    {GL_PACK_SKIP_ROWS, [](GLint v) { glPixelStorei(GL_PACK_SKIP_ROWS, v); }},
    {GL_PACK_SWAP_BYTES, [](GLint v) { glPixelStorei(GL_PACK_SWAP_BYTES, v); }},
};

// A range bind needs both a buffer and a positive size; in every other case, including buffer 0, a
// base bind is used. Both calls also move the generic GL_UNIFORM_BUFFER binding.
void ApplyBlock(GLuint point, const CallState::BlockBinding& b)
{
    if (b.buffer != 0 && b.size > 0)
        glBindBufferRange(GL_UNIFORM_BUFFER, point, static_cast<GLuint>(b.buffer), static_cast<GLintptr>(b.start),
                          static_cast<GLsizeiptr>(b.size));
    else
        glBindBufferBase(GL_UNIFORM_BUFFER, point, static_cast<GLuint>(b.buffer));
}

bool SameBlock(const CallState::BlockBinding& a, const CallState::BlockBinding& b)
{
    return a.buffer == b.buffer && a.start == b.start && a.size == b.size;
}

// There is one per thread; depth counts the CallStateScopes that are open on that thread.
struct ThreadCallState {
    CallState state;
    int depth = 0;
};

thread_local ThreadCallState t_call;

}  // namespace

// After the first query, the cached value is trusted, so GL calls made outside CallState are not
// seen until Restore clears the cache.
CallState::Value& CallState::Known(StateItem item)
{
    Value& v = m_items[static_cast<int>(item)];
    if (!v.known) {
        glGetIntegerv(kItems[static_cast<int>(item)].query, &v.host);
        v.current = v.host;
        v.known = true;
    }
    return v;
}

GLint CallState::Get(StateItem item) { return Known(item).current; }

// Once an entry is marked set, it stays set even if it is later set back to the host value. For
// example, with host program 5, Set(7) and then Set(5) make two glUseProgram calls, and Restore
// applies 5 once more.
void CallState::Set(StateItem item, GLint value)
{
    Value& v = Known(item);
    if (v.current == value)
        return;
    kItems[static_cast<int>(item)].apply(value);
    v.current = value;
    v.set = true;
}

// A unit's binding can only be read while that unit is active. Selecting it goes through Set, so
// the host's active unit is restored later.
CallState::Value& CallState::KnownTexture(GLuint unit)
{
    Value& v = m_textures[unit];
    if (!v.known) {
        Set(StateItem::ActiveTexture, static_cast<GLint>(GL_TEXTURE0 + unit));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &v.host);
        v.current = v.host;
        v.known = true;
    }
    return v;
}

GLuint CallState::Texture2D(GLuint unit) { return static_cast<GLuint>(KnownTexture(unit).current); }

void CallState::BindTexture2D(GLuint unit, GLuint texture)
{
    Value& v = KnownTexture(unit);
    if (v.current == static_cast<GLint>(texture))
        return;
    Set(StateItem::ActiveTexture, static_cast<GLint>(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, texture);
    v.current = static_cast<GLint>(texture);
    v.set = true;
}

// The viewport follows the same read-once pattern, with all four values cached together.
void CallState::Viewport(GLint out[4])
{
    if (!m_viewport.known) {
        glGetIntegerv(GL_VIEWPORT, m_viewport.host);
        std::copy(m_viewport.host, m_viewport.host + 4, m_viewport.current);
        m_viewport.known = true;
    }
    std::copy(m_viewport.current, m_viewport.current + 4, out);
}

void CallState::SetViewport(GLint x, GLint y, GLint width, GLint height)
{
    GLint now[4];
    Viewport(now);
    const GLint wanted[4] = {x, y, width, height};
    if (std::equal(wanted, wanted + 4, now))
        return;
    glViewport(x, y, width, height);
    std::copy(wanted, wanted + 4, m_viewport.current);
    m_viewport.set = true;
}

CallState::Block& CallState::KnownBlock(GLuint point)
{
    Block& b = m_blocks[point];
    if (!b.known) {
        glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, point, &b.host.buffer);
        // A range matters only with a buffer bound.
        if (b.host.buffer != 0) {
            glGetInteger64i_v(GL_UNIFORM_BUFFER_START, point, &b.host.start);
            glGetInteger64i_v(GL_UNIFORM_BUFFER_SIZE, point, &b.host.size);
        }
        b.current = b.host;
        b.known = true;
    }
    return b;
}

CallState::BlockBinding CallState::UniformBlock(GLuint point) { return KnownBlock(point).current; }

void CallState::SetUniformBlock(GLuint point, const BlockBinding& binding)
{
    Block& b = KnownBlock(point);
    if (SameBlock(b.current, binding))
        return;
    // This captures the host's generic binding before ApplyBlock changes it, so that Restore can
    // put it back.
    Known(StateItem::UniformBuffer);
    ApplyBlock(point, binding);
    // The generic binding now holds the bound buffer, because a range or base bind moves it too.
    Value& generic = m_items[static_cast<int>(StateItem::UniformBuffer)];
    generic.current = binding.buffer;
    generic.set = true;
    b.current = binding;
    b.set = true;
}

// Up to kLimits names are cached; names beyond that are queried on every call. Restore also
// forgets this cache.
GLint CallState::Limit(GLenum name)
{
    for (int i = 0; i < m_limitCount; ++i)
        if (m_limitNames[i] == name)
            return m_limitValues[i];
    GLint value = 0;
    glGetIntegerv(name, &value);
    if (m_limitCount < kLimits) {
        m_limitNames[m_limitCount] = name;
        m_limitValues[m_limitCount++] = value;
    }
    return value;
}

void CallState::RestoreTextures()
{
    for (GLuint unit = 0; unit < kUnits; ++unit) {
        Value& v = m_textures[unit];
        if (!v.set)
            continue;
        // This calls GL directly rather than Set, because the host's active unit is reapplied by
        // the items loop in Restore.
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(v.host));
        // The active unit has moved: it goes back below.
        m_items[static_cast<int>(StateItem::ActiveTexture)].set = true;
    }
}

void CallState::Restore()
{
    RestoreTextures();
    // Textures are restored first because they move the active unit. The block points come before
    // the items because they move the generic binding.
    for (GLuint point = 0; point < kBlockPoints; ++point)
        if (m_blocks[point].set)
            ApplyBlock(point, m_blocks[point].host);
    // After the block points, which move the generic binding.
    for (int i = 0; i < static_cast<int>(StateItem::Count); ++i)
        if (m_items[i].set)
            kItems[i].apply(m_items[i].host);
    if (m_viewport.set)
        glViewport(m_viewport.host[0], m_viewport.host[1], m_viewport.host[2], m_viewport.host[3]);
    *this = CallState();
}

CallState& CurrentCallState() { return t_call.state; }

// Scopes may nest. Only the outermost one restores, so constructions and destructions must pair up
// on the same thread.
CallStateScope::CallStateScope() { ++t_call.depth; }

CallStateScope::~CallStateScope()
{
    if (--t_call.depth == 0)
        t_call.state.Restore();
}

}  // namespace ffglex
