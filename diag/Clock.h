// The clocks the diagnostics read. Tests replace them so that the 3-second
// switch checks and the 5-second log windows pass in milliseconds.
#pragma once

#include <cstdint>

namespace diag {

using ClockFn = int64_t (*)();  // nanoseconds

// Monotonic time in seconds.
double MonotonicSeconds();
// Calendar time in nanoseconds since the Unix epoch.
int64_t WallClockNanos();

// Replaces the clocks; a null function restores the platform clock.
void SetClocks(ClockFn monotonicNanos, ClockFn wallNanos);

}  // namespace diag
