#include "ffgl/GL.h"

#include <mutex>

namespace ffgl {

namespace {

// Errors a host may have left pending when the plug-in loads its entry
// points. Reading an error clears it, so they are noted first and raised
// again afterwards with calls that change nothing but the error flag.
constexpr int kMaxNotedErrors = 4;

int NotePendingErrors(GLenum* noted)
{
    int count = 0;
    for (GLenum e = glGetError(); e != GL_NO_ERROR && count < kMaxNotedErrors; e = glGetError())
        noted[count++] = e;
    return count;
}

void RaiseInvalidOperation()
{
    // Binding a vertex array name that is not one fails and binds nothing.
    GLuint name = 0;
    glGenVertexArrays(1, &name);
    glDeleteVertexArrays(1, &name);
    glBindVertexArray(name);
}

void RaiseInvalidFramebufferOperation()
{
    // Reading from a framebuffer without attachments fails and reads nothing.
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    GLubyte texel[16] = {};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    glDeleteFramebuffers(1, &fbo);
}

// Raises the error again without changing any other state. Out of memory
// and stack errors cannot be raised on purpose; they stay read.
void RaiseAgain(GLenum error)
{
    switch (error) {
    case GL_INVALID_ENUM: glIsEnabled(GL_NONE); break;
    case GL_INVALID_VALUE: glViewport(0, 0, -1, -1); break;
    case GL_INVALID_OPERATION: RaiseInvalidOperation(); break;
    case GL_INVALID_FRAMEBUFFER_OPERATION: RaiseInvalidFramebufferOperation(); break;
    default: break;
    }
}

bool LoadGLEntryPoints()
{
    // glGetError is a GL 1.1 entry point: callable before GLEW has run.
    GLenum hostErrors[kMaxNotedErrors];
    const int hostErrorCount = NotePendingErrors(hostErrors);

    glewExperimental = GL_TRUE;
    const GLenum result = glewInit();
#if defined(_WIN32)
    bool ok = result == GLEW_OK;
#else
    // Under EGL there is no GLX display: glewInit loads every GL entry point
    // first and only then fails on the GLX extension part, which we never use.
    bool ok = result == GLEW_OK || result == GLEW_ERROR_NO_GLX_DISPLAY;
#endif
    ok = ok && glCreateProgram != nullptr && glGenFramebuffers != nullptr && glGenVertexArrays != nullptr;
    // Core profiles report GL_INVALID_ENUM from GLEW's extension probing.
    while (glGetError() != GL_NO_ERROR) {
    }
    // The host's errors are its own to read: they are left as they were.
    if (ok)
        for (int i = 0; i < hostErrorCount; ++i)
            RaiseAgain(hostErrors[i]);
    return ok;
}

}  // namespace

bool LoadGLEntryPointsOnce()
{
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] { loaded = LoadGLEntryPoints(); });
    return loaded;
}

bool IsLive2DTexture(GLuint name)
{
    if (name == 0 || !glIsTexture(name))
        return false;
    // Binding a texture of another kind to GL_TEXTURE_2D is an error; the
    // texture's own target is asked without binding it where that is possible.
    if ((GLEW_VERSION_4_5 || GLEW_ARB_direct_state_access) && glGetTextureParameteriv) {
        GLint target = 0;
        glGetTextureParameteriv(name, GL_TEXTURE_TARGET, &target);
        return target == GL_TEXTURE_2D;
    }
    return true;
}

bool DrawFramebufferComplete()
{
    return glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

}  // namespace ffgl
