// The only OS-specific seam of the headless host: GL context creation and
// shared-library loading. Linux implements it with EGL (surfaceless Mesa) and
// dlopen in HostPlatform_egl.cpp; a Windows build supplies the same functions
// with WGL and LoadLibraryW in HostPlatform_wgl.cpp. Everything else in host/ is
// portable C++17 on top of these few calls.
#pragma once

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace qhost {
namespace platform {

// Opaque per-context record owned by the platform file.
struct NativeContext;

// Creates a fresh, unshared OpenGL 4.1 core context that renders without any
// window or display. Returns null and fills *error on failure.
// `driverInstance` 1 asks for a context of a second driver instance where the
// platform has one (EGL: a display of its own, so Mesa's software rasteriser,
// which every context of one display shares, is not shared with instance 0);
// elsewhere it is the same as 0.
NativeContext* CreateContext(std::string* error, int driverInstance = 0);
void DestroyContext(NativeContext* context);
bool MakeCurrent(NativeContext* context);
void ReleaseCurrent();
// The API handle (EGLContext / HGLRC) for code that keys resources by context.
void* NativeHandle(const NativeContext* context);

// Shared libraries. OpenLibrary returns null and fills *error on failure.
// `dependencyFolder`, when given, is searched for the libraries it depends
// on (a plug-in loaded from a private copy keeps finding those beside its
// original on Windows).
void* OpenLibrary(const std::string& path, std::string* error, const std::string& dependencyFolder = "");
void* FindSymbol(void* library, const char* name);
void CloseLibrary(void* library);

// fopen for a UTF-8 path (on Windows through the wide-character call, so
// every name a user can type opens).
std::FILE* OpenFile(const std::string& path, const char* mode);

// Moves a file over another in one step (rename; Windows: MoveFileExW
// replacing an existing target), so the target is never missing or half
// written.
bool MoveFileOver(const std::string& from, const std::string& to, std::string* error);

// Writes what the C run-time holds for `file` through to the disk (fsync /
// _commit), so a file moved into place after it is whole after a crash too.
bool FlushToDisk(std::FILE* file);

// This process's id, for names no other process picks.
int ProcessId();

// A new folder only this process writes to, in the system's temporary
// folder; empty with *error on failure.
std::string MakePrivateFolder(std::string* error);

// The program's arguments, program name first, as UTF-8 (Windows hands
// main() its arguments in the ANSI code page).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Sets an environment variable of this process, for the plug-ins it loads
// after; `onlyIfUnset` leaves a value the user gave alone.
void SetEnvironment(const char* name, const char* value, bool onlyIfUnset = false);

// True when the standard error stream is a terminal (progress lines go there
// only then).
bool StderrIsTerminal();

// Runs `work` where a crash or a hang in it cannot take the caller down: in a
// child process on Linux (the caller must hold no GL context: the child makes
// its own), inline on Windows. `work` reports through `say`, one line a call;
// the lines arrive in *said even when the work dies. False when it died, with
// *death saying how ("crashed with signal 11 (Segmentation fault)").
// `timeoutSeconds` is how long the work may stay silent: work that reports
// every call into a plug-in is stopped when one call takes that long.
using SayLine = std::function<void(const std::string&)>;
// A non-zero value appearing in *forwardSignal while the child runs is sent
// to the child as that signal (a stop request sent to the host alone).
bool RunIsolated(const std::function<void(const SayLine& say)>& work, int timeoutSeconds,
                 std::vector<std::string>* said, std::string* death,
                 const volatile std::sig_atomic_t* forwardSignal = nullptr);

// The preview's window system, in the preview alone
// (HostPlatform_display_x11.cpp, HostPlatform_display_win32.cpp).
// False with one line in *why when this process cannot reach a display to
// open windows on.
bool DisplayAvailable(std::string* why);
// `lost` runs when the connection to the display breaks and must end the
// process (Xlib ends it right after). Where the display cannot go away while
// the process runs (a Windows desktop), it never runs.
void OnDisplayLost(void (*lost)());

} // namespace platform
} // namespace qhost
