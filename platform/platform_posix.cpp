#include "platform/Platform.h"

#include <EGL/egl.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace platform {

namespace {

// GLX is looked up at run time so that a process without libGL's GLX side
// (our EGL host) still works; EGL is what the headless host uses.
using GetCurrentContextFn = void* (*)();

GetCurrentContextFn LookupGlxGetCurrentContext()
{
    static GetCurrentContextFn fn = reinterpret_cast<GetCurrentContextFn>(
        dlsym(RTLD_DEFAULT, "glXGetCurrentContext"));
    return fn;
}

}  // namespace

void* CurrentGLContext()
{
    EGLContext egl = eglGetCurrentContext();
    if (egl != EGL_NO_CONTEXT)
        return egl;
    if (GetCurrentContextFn glx = LookupGlxGetCurrentContext())
        return glx();
    return nullptr;
}

void DebugOutput(const std::string& line)
{
    std::fputs(line.c_str(), stderr);
    if (line.empty() || line.back() != '\n')
        std::fputc('\n', stderr);
    std::fflush(stderr);
}

bool GetEnv(const char* name, std::string* value)
{
    const char* v = std::getenv(name);
    if (!v)
        return false;
    if (value)
        *value = v;
    return true;
}

int64_t WallClockNanos()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int64_t MonotonicNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace platform
