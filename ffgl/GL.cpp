#include "ffgl/GL.h"

#include <mutex>

namespace ffgl {

namespace {

bool LoadGLEntryPoints()
{
    glewExperimental = GL_TRUE;
    const GLenum result = glewInit();
#if defined(_WIN32)
    if (result != GLEW_OK)
        return false;
#else
    // Under EGL there is no GLX display: glewInit loads every GL entry point
    // first and only then fails on the GLX extension part, which we never use.
    if (result != GLEW_OK && result != GLEW_ERROR_NO_GLX_DISPLAY)
        return false;
#endif
    // Core profiles report GL_INVALID_ENUM from GLEW's extension probing.
    while (glGetError() != GL_NO_ERROR) {
    }
    return glCreateProgram != nullptr && glGenFramebuffers != nullptr && glGenVertexArrays != nullptr;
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
