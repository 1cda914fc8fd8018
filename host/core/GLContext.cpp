#include "host/core/GLContext.h"

#include "host/core/HostPlatform.h"

#include <GL/glew.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace qhost {

namespace {

enum class LoadState { NotTried, Loaded, Failed };
std::atomic<LoadState> g_loadState{LoadState::NotTried};

// GLEW resolves entry points against whatever context is current, so it can
// only run after the first MakeCurrent. Under EGL, Debian's GLEW reports
// GLEW_ERROR_NO_GLX_DISPLAY after it has already loaded every entry point.
// Threads that make their own contexts current at once load them once.
bool LoadHostEntryPointsOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        glewExperimental = GL_TRUE;
        const GLenum result = glewInit();
        const bool accepted = result == GLEW_OK || result == 4 /* GLEW_ERROR_NO_GLX_DISPLAY */;
        const LoadState state = (accepted && glCreateProgram != nullptr) ? LoadState::Loaded : LoadState::Failed;
        if (state == LoadState::Failed)
            std::fprintf(stderr, "qivi-host: loading GL entry points failed (glewInit %u)\n", unsigned(result));
        // glewInit may probe with calls that are invalid in a core context.
        while (state == LoadState::Loaded && glGetError() != GL_NO_ERROR) {
        }
        g_loadState = state;
    });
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

std::unique_ptr<GLContext> GLContext::Create(std::string* error, int driverInstance)
{
    platform::NativeContext* native = platform::CreateContext(error, driverInstance);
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
