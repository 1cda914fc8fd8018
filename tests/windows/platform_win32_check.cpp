// Checks platform/platform_win32.cpp on a Windows runtime (run under wine by
// tests/windows/run_under_wine.sh). Plain main: GoogleTest is not available
// for the cross toolchain.
#include "platform/Platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace {

int g_failures = 0;

void Expect(bool ok, const char* what)
{
    std::printf("%s  %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok)
        ++g_failures;
}

struct EnvCase {
    const char* name;
    const char* setTo;  // nullptr: removed from the environment
    bool exists;
    std::string value;
};

void CheckGetEnv()
{
    // Longer than the first buffer GetEnv tries, so the retry path runs.
    const std::string longValue(1000, 'v');
    const EnvCase cases[] = {
        {"QIVI_TEST_ABSENT", nullptr, false, ""},
        {"QIVI_TEST_EMPTY", "", true, ""},
        {"QIVI_TEST_PLAIN", "abc", true, "abc"},
        {"QIVI_TEST_LONG", longValue.c_str(), true, longValue},
    };
    for (const EnvCase& c : cases) {
        SetEnvironmentVariableA(c.name, c.setTo);
        std::string value = "stale";
        const bool exists = platform::GetEnv(c.name, &value);
        std::string what = std::string("GetEnv ") + c.name;
        Expect(exists == c.exists, (what + " existence").c_str());
        if (c.exists)
            Expect(value == c.value, (what + " value").c_str());
        Expect(platform::GetEnv(c.name, nullptr) == c.exists, (what + " without value slot").c_str());
    }
}

void CheckClocks()
{
    // Wall clock: Unix epoch in ns, so it must agree with the C run-time's time().
    const int64_t wall = platform::WallClockNanos();
    const int64_t crt = static_cast<int64_t>(std::time(nullptr)) * 1000000000LL;
    const int64_t skew = wall > crt ? wall - crt : crt - wall;
    std::printf("      wall %lld ns, time() %lld ns\n", static_cast<long long>(wall), static_cast<long long>(crt));
    Expect(skew < 2000000000LL, "WallClockNanos is Unix epoch nanoseconds");

    // Monotonic clock: nanosecond units, never backwards.
    const int64_t before = platform::MonotonicNanos();
    Sleep(50);
    const int64_t after = platform::MonotonicNanos();
    const double ms = static_cast<double>(after - before) / 1e6;
    std::printf("      monotonic across Sleep(50): %.3f ms\n", ms);
    Expect(ms >= 30.0 && ms < 10000.0, "MonotonicNanos counts nanoseconds");
    int64_t last = platform::MonotonicNanos();
    bool forward = true;
    for (int i = 0; i < 100000; ++i) {
        const int64_t now = platform::MonotonicNanos();
        forward = forward && now >= last;
        last = now;
    }
    Expect(forward, "MonotonicNanos never goes backwards");
}

}  // namespace

int main()
{
    CheckGetEnv();
    CheckClocks();
    Expect(platform::CurrentGLContext() == nullptr, "CurrentGLContext is null without a context");
    platform::DebugOutput("platform_win32_check: debug line");
    platform::DebugOutput("");
    std::printf("%s\n", g_failures ? "FAILED" : "PASSED");
    return g_failures ? 1 : 0;
}
