#include "platform/Platform.h"

#include <EGL/egl.h>
#include <dlfcn.h>
#include <sys/stat.h>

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

bool LocalCalendarTime(int64_t unixSeconds, std::tm* out)
{
    const time_t t = static_cast<time_t>(unixSeconds);
    return localtime_r(&t, out) != nullptr;
}

char PathSeparator() { return '/'; }

std::string DocumentsFolder()
{
    std::string folder;
    if (GetEnv("XDG_DOCUMENTS_DIR", &folder) && !folder.empty())
        return folder;
    // An empty HOME still names a place (the root), as an empty profile
    // variable does on Windows; only a missing one leaves the folder out.
    std::string home;
    if (!GetEnv("HOME", &home))
        return std::string();
    return home + "/Documents";
}

const std::vector<const char*>& ProfileFolderVariables()
{
    static const std::vector<const char*> none;
    return none;
}

bool PathExists(const std::string& utf8Path)
{
    struct stat st{};
    return stat(utf8Path.c_str(), &st) == 0;
}

bool AppendToFile(const std::string& utf8Path, const std::string& bytes)
{
    FILE* file = std::fopen(utf8Path.c_str(), "ab");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace platform
