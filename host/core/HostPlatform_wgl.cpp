// Windows platform layer: WGL on a hidden window per context (WGL has no
// surfaceless mode; the window is never shown and the host only draws into its
// own framebuffers) and LoadLibraryW for plug-ins.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "host/core/HostPlatform.h"

#include <io.h>
#include <cstdio>
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <string>

namespace qhost {
namespace platform {

// Each context owns a hidden window and that window's DC, since WGL needs a DC with a pixel format
// both to create a context and to make it current.
struct NativeContext {
    HWND window = nullptr;
    HDC dc = nullptr;
    HGLRC context = nullptr;
};

namespace {

// From WGL_ARB_create_context and WGL_ARB_create_context_profile.
constexpr int kWglContextMajorVersion = 0x2091;
constexpr int kWglContextMinorVersion = 0x2092;
constexpr int kWglContextProfileMask = 0x9126;
constexpr int kWglContextCoreProfileBit = 0x0001;
using CreateContextAttribsFn = HGLRC(WINAPI*)(HDC, HGLRC, const int*);

// Class name registered once per process and used for every hidden window.
const wchar_t kWindowClass[] = L"QiviHostGL";

void SetError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

// Appends the thread's last Windows error code, so it must run right after the failing call,
// before any other API call replaces the code.
std::string WithLastError(const std::string& text)
{
    return text + " (error " + std::to_string(GetLastError()) + ")";
}

bool RegisterWindowClassOnce()
{
    // Registered on the first call only; a class that already exists also counts as success.
    static const bool registered = [] {
        WNDCLASSW wc{};
        wc.style = CS_OWNDC; // the pixel format stays with the window's one DC
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kWindowClass;
        return RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

// Asks for a double-buffered, window-drawable RGBA format with 32 colour and 8 alpha bits;
// ChoosePixelFormat returns the closest match. A window's pixel format can be set once, which is
// one reason each context gets a fresh window.
bool SetRgbaPixelFormat(HDC dc)
{
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 32;
    pfd.cAlphaBits = 8;
    pfd.iLayerType = PFD_MAIN_PLANE;
    const int format = ChoosePixelFormat(dc, &pfd);
    return format != 0 && SetPixelFormat(dc, format, &pfd);
}

// wglCreateContextAttribsARB is only reachable through a current context, so
// a legacy one is made on the same DC for the look-up and deleted again.
CreateContextAttribsFn LoadCreateContextAttribs(HDC dc)
{
    HGLRC legacy = wglCreateContext(dc);
    if (!legacy)
        return nullptr;
    CreateContextAttribsFn fn = nullptr;
    if (wglMakeCurrent(dc, legacy)) {
        fn = reinterpret_cast<CreateContextAttribsFn>(
            reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
        // Released before deletion so the look-up leaves no context current on this thread.
        wglMakeCurrent(nullptr, nullptr);
    }
    wglDeleteContext(legacy);
    return fn;
}

HGLRC CreateCoreContext(HDC dc, std::string* error)
{
    CreateContextAttribsFn createContextAttribs = LoadCreateContextAttribs(dc);
    if (!createContextAttribs) {
        SetError(error, "wglCreateContextAttribsARB is not available");
        return nullptr;
    }
    // Name/value pairs ending in 0: version 4.1, core profile, created with no share context.
    const int attribs[] = {kWglContextMajorVersion, 4, kWglContextMinorVersion, 1,
                           kWglContextProfileMask, kWglContextCoreProfileBit, 0};
    HGLRC context = createContextAttribs(dc, nullptr, attribs);
    if (!context)
        SetError(error, WithLastError("wglCreateContextAttribsARB (OpenGL 4.1 core) failed"));
    return context;
}

// Works on partly built records: each step runs only for what exists, and the cleared fields make
// a second call do nothing.
void DestroyWindowAndDc(NativeContext& native)
{
    if (native.dc)
        ReleaseDC(native.window, native.dc);
    if (native.window)
        DestroyWindow(native.window);
    native.dc = nullptr;
    native.window = nullptr;
}

// The first call measures and the second fills. Invalid UTF-8 fails under MB_ERR_INVALID_CHARS and
// yields an empty string, which callers treat as failure. The explicit length means no terminator
// is counted.
std::wstring Widen(const std::string& utf8)
{
    if (utf8.empty())
        return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), &wide[0], n);
    return wide;
}

std::string Narrow(const wchar_t* wide)
{
    // With length -1 the count includes the terminator, so n == 1 is an empty string; L"ab" gives
    // n 3, and the resize drops the terminator to leave 2.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return std::string();
    std::string utf8(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &utf8[0], n, nullptr, nullptr);
    utf8.resize(size_t(n) - 1);
    return utf8;
}

// What a host user needs to know about the usual LoadLibrary failures.
std::string DescribeLoadError(DWORD code)
{
    // The code is always in the message; known codes get a reason a host user can act on.
    std::string text = "LoadLibraryW failed with error " + std::to_string(code);
    switch (code) {
    case ERROR_MOD_NOT_FOUND:
        return text + ": a DLL it depends on is missing";
    case ERROR_PROC_NOT_FOUND:
        return text + ": a DLL it depends on lacks a function it imports";
    case ERROR_BAD_EXE_FORMAT:
        return text + ": not a 64-bit Windows DLL";
    case ERROR_DLL_INIT_FAILED:
        return text + ": its initialisation failed";
    default:
        return text;
    }
}

} // namespace

// driverInstance is ignored, so every context comes from the same driver.
NativeContext* CreateContext(std::string* error, int /*driverInstance*/)
{
    if (!RegisterWindowClassOnce()) {
        SetError(error, WithLastError("RegisterClassW failed"));
        return nullptr;
    }
    auto* native = new NativeContext;
    // A 16x16 window that is never shown; it exists only to carry the DC and pixel format.
    native->window = CreateWindowExW(0, kWindowClass, L"qivi-host", WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS |
                                     WS_CLIPCHILDREN, 0, 0, 16, 16, nullptr, nullptr, GetModuleHandleW(nullptr),
                                     nullptr);
    native->dc = native->window ? GetDC(native->window) : nullptr;
    // Whichever step fails first sets the error. The context then stays null, so the single
    // cleanup below handles every failure.
    if (!native->dc) {
        SetError(error, WithLastError("cannot create the hidden GL window"));
    } else if (!SetRgbaPixelFormat(native->dc)) {
        SetError(error, WithLastError("no RGBA8 OpenGL pixel format"));
    } else {
        native->context = CreateCoreContext(native->dc, error);
    }
    if (!native->context) {
        DestroyWindowAndDc(*native);
        delete native;
        return nullptr;
    }
    return native;
}

void DestroyContext(NativeContext* context)
{
    if (!context)
        return;
    if (wglGetCurrentContext() == context->context)
        ReleaseCurrent();
    // The context is deleted before the window and DC it was created on.
    wglDeleteContext(context->context);
    DestroyWindowAndDc(*context);
    delete context;
}

bool MakeCurrent(NativeContext* context)
{
    return context && wglMakeCurrent(context->dc, context->context);
}

void ReleaseCurrent()
{
    // Releases whatever context this thread has current, not only one of ours.
    wglMakeCurrent(nullptr, nullptr);
}

void* NativeHandle(const NativeContext* context)
{
    return context ? context->context : nullptr;
}

void* OpenLibrary(const std::string& path, std::string* error, const std::string& dependencyFolder)
{
    // A bare file name would make LoadLibraryW search the system folders; a
    // host loads exactly the file it was given.
    std::string target = path;
    // Both separators count, so "sub/x.dll" and "sub\\x.dll" are loaded as given.
    if (target.find_first_of("/\\") == std::string::npos)
        target = ".\\" + target;
    // target is never empty after the prefix, so an empty result can only mean invalid UTF-8.
    const std::wstring wide = Widen(target);
    if (wide.empty()) {
        SetError(error, "path is not valid UTF-8");
        return nullptr;
    }
    // LoadLibraryW says 126 for a missing file as well as for a missing
    // dependency; telling them apart is the point of the message.
    if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
        SetError(error, "no such file");
        return nullptr;
    }
    // No "cannot find DLL" dialog box: a headless host reports the error.
    DWORD previousMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
    // besideOriginal is true only when the folder was actually set, so only then is it reset to
    // the default search afterwards.
    const bool besideOriginal = !dependencyFolder.empty() && SetDllDirectoryW(Widen(dependencyFolder).c_str());
    HMODULE library = LoadLibraryW(wide.c_str());
    // Read straight after LoadLibraryW, before SetDllDirectoryW or SetThreadErrorMode can replace
    // the code.
    const DWORD code = GetLastError();
    if (besideOriginal)
        SetDllDirectoryW(nullptr);
    SetThreadErrorMode(previousMode, nullptr);
    if (!library)
        SetError(error, DescribeLoadError(code));
    return reinterpret_cast<void*>(library);
}

void* FindSymbol(void* library, const char* name)
{
    if (!library)
        return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library)
{
    if (library)
        FreeLibrary(static_cast<HMODULE>(library));
}

std::FILE* OpenFile(const std::string& path, const char* mode)
{
    const std::wstring wide = Widen(path);
    if (wide.empty())
        return nullptr;
    // _wfopen takes a wide mode string as well.
    return _wfopen(wide.c_str(), Widen(mode).c_str());
}

bool MoveFileOver(const std::string& from, const std::string& to, std::string* error)
{
    // MOVEFILE_WRITE_THROUGH makes the call return only after the move has reached the disk.
    if (MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    SetError(error, WithLastError("MoveFileExW failed"));
    return false;
}

bool FlushToDisk(std::FILE* file)
{
    return _commit(_fileno(file)) == 0;
}

int ProcessId()
{
    return int(GetCurrentProcessId());
}

std::string MakePrivateFolder(std::string* error)
{
    wchar_t temp[MAX_PATH + 1];
    // The result excludes the terminator, or is the needed size when the buffer is too small, so
    // both 0 and anything over MAX_PATH are failures.
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) {
        SetError(error, WithLastError("no temporary folder"));
        return std::string();
    }
    // Names combine process id, tick count and a counter. The loop retries up to 100 times only
    // while the name already exists, and any other error stops it.
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring folder = std::wstring(temp) + L"qivi-host-" + std::to_wstring(GetCurrentProcessId()) +
                                    L"-" + std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(++counter);
        if (CreateDirectoryW(folder.c_str(), nullptr))
            return Narrow(folder.c_str());
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    SetError(error, WithLastError("cannot make a private folder in " + Narrow(temp)));
    return std::string();
}

void SetEnvironment(const char* name, const char* value, bool onlyIfUnset)
{
    // With onlyIfUnset, any existing value, even an empty one, is kept.
    if (onlyIfUnset && std::getenv(name))
        return;
    _putenv_s(name, value);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv)
{
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // The wide command line is used only when it splits into argc entries; otherwise the ANSI argv
    // is returned unchanged.
    if (!wide || count != argc) {
        if (wide)
            LocalFree(wide);
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i)
        args.push_back(Narrow(wide[i]));
    LocalFree(wide);
    return args;
}

bool StderrIsTerminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

// Windows has no fork: the work runs in this process, so a plug-in that
// crashes takes the host with it.
bool RunIsolated(const std::function<void(const SayLine& say)>& work, int, std::vector<std::string>* said,
                 std::string*, const volatile std::sig_atomic_t*)
{
    // Lines go straight into *said. The timeout, death and forwardSignal parameters are unused,
    // and the result is always true.
    work([said](const std::string& line) { said->push_back(line); });
    return true;
}

} // namespace platform
} // namespace qhost
