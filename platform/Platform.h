// The thin operating-system layer: everything that differs between Windows
// and POSIX sits behind these functions, so the rest of the code has no
// platform conditionals.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Handle of the GL context current on this thread (WGL, EGL or GLX), or null.
// Keys per-context caches: programs and pooled framebuffers are only valid
// in the context that made them.
void* CurrentGLContext();

// One line to the debugger output channel (Windows: OutputDebugStringA;
// POSIX: standard error). A newline is appended when missing.
void DebugOutput(const std::string& line);

// Environment lookup; `exists` tells an empty value from an absent variable.
bool GetEnv(const char* name, std::string* value);

// Wall clock in nanoseconds (seconds * 1e9 + nanoseconds).
int64_t WallClockNanos();

// Monotonic clock in nanoseconds, for measuring intervals.
int64_t MonotonicNanos();

}  // namespace platform
