#include "host/GLContext.h"

#include "host/HostPlatform.h"

#include <GL/glew.h>

#include <cstdio>

namespace qhost {

namespace {

enum class LoadState { NotTried, Loaded, Failed };
LoadState g_loadState = LoadState::NotTried;

// GLEW resolves entry points against whatever context is current, so it can
// only run after the first MakeCurrent. Under EGL, Debian's GLEW reports
// GLEW_ERROR_NO_GLX_DISPLAY after it has already loaded every entry point.
bool LoadHostEntryPointsOnce()
{
    if (g_loadState == LoadState::NotTried) {
        glewExperimental = GL_TRUE;
        const GLenum result = glewInit();
        const bool accepted = result == GLEW_OK || result == 4 /* GLEW_ERROR_NO_GLX_DISPLAY */;
        g_loadState = (accepted && glCreateProgram != nullptr) ? LoadState::Loaded : LoadState::Failed;
        if (g_loadState == LoadState::Failed)
            std::fprintf(stderr, "qivi-host: loading GL entry points failed (glewInit %u)\n", unsigned(result));
        // glewInit may probe with calls that are invalid in a core context.
        while (g_loadState == LoadState::Loaded && glGetError() != GL_NO_ERROR) {
        }
    }
    return g_loadState == LoadState::Loaded;
}

} // namespace

bool LoadHostGL()
{
    return LoadHostEntryPointsOnce();
}

bool HostGLLoaded()
{
    return g_loadState == LoadState::Loaded;
}

std::unique_ptr<GLContext> GLContext::Create(std::string* error)
{
    platform::NativeContext* native = platform::CreateContext(error);
    if (!native)
        return nullptr;
    return std::unique_ptr<GLContext>(new GLContext(native));
}

GLContext::GLContext(platform::NativeContext* native) : native_(native) {}

GLContext::~GLContext()
{
    platform::DestroyContext(native_);
}

bool GLContext::MakeCurrent()
{
    if (!platform::MakeCurrent(native_))
        return false;
    return LoadHostEntryPointsOnce();
}

void GLContext::ReleaseCurrent()
{
    platform::ReleaseCurrent();
}

void* GLContext::NativeHandle() const
{
    return platform::NativeHandle(native_);
}

} // namespace qhost
