/*
 * Reads the monotonic and wall clocks through optional function pointers and falls back to the
 * platform clocks while a pointer is null; SetClocks replaces both together.
 */
#include "diag/Clock.h"

#include "platform/Platform.h"

namespace diag {

namespace {

ClockFn g_monotonic = nullptr;
ClockFn g_wall = nullptr;

}  // namespace

double MonotonicSeconds()
{
    const int64_t ns = g_monotonic ? g_monotonic() : platform::MonotonicNanos();
    return static_cast<double>(ns) / 1e9;
}

int64_t WallClockNanos() { return g_wall ? g_wall() : platform::WallClockNanos(); }

void SetClocks(ClockFn monotonicNanos, ClockFn wallNanos)
{
    g_monotonic = monotonicNanos;
    g_wall = wallNanos;
}

}  // namespace diag
