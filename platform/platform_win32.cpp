#include "platform/Platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <vector>

namespace platform {

namespace {

// FILETIME counts 100 ns ticks since 1601-01-01; this many ticks lie between
// that date and the Unix epoch.
constexpr int64_t kFileTimeTicksToUnixEpoch = 116444736000000000LL;

int64_t QueryCounterFrequency()
{
    LARGE_INTEGER freq{};
    QueryPerformanceFrequency(&freq);  // never fails on XP and later
    return freq.QuadPart > 0 ? freq.QuadPart : 1;
}

}  // namespace

void* CurrentGLContext()
{
    return wglGetCurrentContext();
}

void DebugOutput(const std::string& line)
{
    if (line.empty() || line.back() != '\n') {
        std::string terminated = line;
        terminated += '\n';
        OutputDebugStringA(terminated.c_str());
    } else {
        OutputDebugStringA(line.c_str());
    }
}

// GetEnvironmentVariableA returns 0 both for a missing variable and for an
// empty one; only the last-error code tells them apart, so it is cleared first.
// Values come back in the ANSI code page, as the C run-time would give them.
bool GetEnv(const char* name, std::string* value)
{
    if (!name || !*name)
        return false;
    std::vector<char> buf(256);
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableA(name, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                return false;
            if (value)
                value->clear();
            return true;
        }
        if (n < buf.size()) {
            if (value)
                value->assign(buf.data(), n);
            return true;
        }
        // Too small: n is the size needed including the terminator. The
        // variable may grow between calls, hence the loop.
        buf.resize(n);
    }
}

int64_t WallClockNanos()
{
    FILETIME ft{};
    GetSystemTimePreciseAsFileTime(&ft);
    const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) |
                                               ft.dwLowDateTime);
    return (ticks - kFileTimeTicksToUnixEpoch) * 100;
}

int64_t MonotonicNanos()
{
    static const int64_t freq = QueryCounterFrequency();
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    // Split into whole seconds and remainder so the multiplication by 1e9
    // cannot overflow even after years of uptime at a 10 MHz counter.
    const int64_t seconds = now.QuadPart / freq;
    const int64_t rest = now.QuadPart % freq;
    return seconds * 1000000000LL + rest * 1000000000LL / freq;
}

}  // namespace platform
