// The thin operating-system layer: everything that differs between Windows
// and POSIX sits behind these functions, so the rest of the code has no
// platform conditionals.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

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

// Local calendar time of a Unix time in seconds; false when it cannot be
// represented.
bool LocalCalendarTime(int64_t unixSeconds, std::tm* out);

// ---- User files ----------------------------------------------------------
// Paths are UTF-8 here; the Windows side converts them for the wide-character
// file functions (platform/WidePath.h), so folders outside the ANSI code page
// still work.

// Separator of the folder paths built for the user's files.
char PathSeparator();

// The user's documents folder without a trailing separator, or empty.
// Windows: the shell's documents folder, through SHGetFolderPathW loaded at
// run time from "shell32.dll". POSIX: XDG_DOCUMENTS_DIR when set and not
// empty, else $HOME/Documents. Asks the system on every call.
std::string DocumentsFolder();

// Environment variables naming further profile folders that each hold a
// "Documents" folder, most preferred first (Windows: "OneDrive",
// "USERPROFILE", "PUBLIC"; POSIX: none, the documents folder says it all).
const std::vector<const char*>& ProfileFolderVariables();

// Whether a file-status query on the path succeeds (a folder counts too).
bool PathExists(const std::string& utf8Path);

// Opens the file for appending in binary mode, writes the bytes and closes it;
// false when it cannot be opened or written.
bool AppendToFile(const std::string& utf8Path, const std::string& bytes);

}  // namespace platform
