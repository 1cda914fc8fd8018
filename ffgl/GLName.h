// One GL object name of the plug-in's own, with the one way to make and to
// delete it. Released explicitly, in the context that made it (an instance's
// GL release), never by the destructor, which may run where no context is
// current; a release deletes the object and forgets the name, so releasing
// twice, or an object never made, does nothing.
#pragma once

#include "ffgl/GL.h"

namespace ffglex {

template <typename Kind>
class GLName {
public:
    GLName() = default;
    GLName(const GLName&) = delete;
    GLName& operator=(const GLName&) = delete;

    // Makes a new object in place of the one held; false when the driver
    // gives no name.
    bool Create()
    {
        Release();
        Kind::Generate(&m_name);
        return m_name != 0;
    }
    // Takes over an object made elsewhere (0: none).
    void Adopt(GLuint name)
    {
        Release();
        m_name = name;
    }
    void Release()
    {
        if (m_name != 0)
            Kind::Delete(&m_name);
        m_name = 0;
    }
    GLuint Get() const { return m_name; }
    bool Present() const { return m_name != 0; }

private:
    GLuint m_name = 0;
};

struct BufferKind {
    static void Generate(GLuint* name) { glGenBuffers(1, name); }
    static void Delete(const GLuint* name) { glDeleteBuffers(1, name); }
};
struct VertexArrayKind {
    static void Generate(GLuint* name) { glGenVertexArrays(1, name); }
    static void Delete(const GLuint* name) { glDeleteVertexArrays(1, name); }
};
struct FramebufferKind {
    static void Generate(GLuint* name) { glGenFramebuffers(1, name); }
    static void Delete(const GLuint* name) { glDeleteFramebuffers(1, name); }
};
struct TextureKind {
    static void Generate(GLuint* name) { glGenTextures(1, name); }
    static void Delete(const GLuint* name) { glDeleteTextures(1, name); }
};

using BufferName = GLName<BufferKind>;
using VertexArrayName = GLName<VertexArrayKind>;
using FramebufferName = GLName<FramebufferKind>;
using TextureName = GLName<TextureKind>;

}  // namespace ffglex
