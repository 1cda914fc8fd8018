#include "platform/Platform.h"
#include "platform/WidePath.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <climits>
#include <cstdio>
#include <vector>

namespace platform {

namespace {

// FILETIME counts 100 ns ticks since 1601-01-01; this many ticks lie between
// that date and the Unix epoch.
constexpr int64_t kFileTimeTicksToUnixEpoch = 116444736000000000LL;

// SHGetFolderPathW, looked up at run time so that the DLL imports nothing
// from shell32 (a host process need not have it loaded).
using SHGetFolderPathWFn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
constexpr int kCsidlPersonal = 5;  // the user's documents folder

std::string WideToUtf8(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size) - 1);  // the terminator
    return out;
}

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

bool LocalCalendarTime(int64_t unixSeconds, std::tm* out)
{
    const time_t t = static_cast<time_t>(unixSeconds);
    return localtime_s(out, &t) == 0;
}

std::wstring Utf8PathToWide(const std::string& path)
{
    if (path.empty() || path.size() > static_cast<size_t>(INT_MAX))
        return std::wstring();
    const int bytes = static_cast<int>(path.size());
    UINT codePage = CP_UTF8;
    DWORD flags = MB_ERR_INVALID_CHARS;
    int length = MultiByteToWideChar(codePage, flags, path.data(), bytes, nullptr, 0);
    if (length <= 0) {
        codePage = CP_ACP;
        flags = 0;
        length = MultiByteToWideChar(codePage, flags, path.data(), bytes, nullptr, 0);
        if (length <= 0)
            return std::wstring();
    }
    std::wstring out(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(codePage, flags, path.data(), bytes, &out[0], length);
    return out;
}

char PathSeparator() { return '\\'; }

std::string DocumentsFolder()
{
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    if (!shell)
        return std::string();
    const auto getFolderPath =
        reinterpret_cast<SHGetFolderPathWFn>(reinterpret_cast<void*>(GetProcAddress(shell, "SHGetFolderPathW")));
    std::string folder;
    if (getFolderPath) {
        wchar_t buffer[MAX_PATH] = {};
        if (getFolderPath(nullptr, kCsidlPersonal, nullptr, 0, buffer) == 0)
            folder = WideToUtf8(buffer);
    }
    FreeLibrary(shell);
    return folder;
}

const std::vector<const char*>& ProfileFolderVariables()
{
    static const std::vector<const char*> names = {"OneDrive", "USERPROFILE", "PUBLIC"};
    return names;
}

bool PathExists(const std::string& utf8Path)
{
    const std::wstring wide = Utf8PathToWide(utf8Path);
    if (wide.empty())
        return false;
    struct _stat64 st {};
    return _wstat64(wide.c_str(), &st) == 0;
}

bool AppendToFile(const std::string& utf8Path, const std::string& bytes)
{
    const std::wstring wide = Utf8PathToWide(utf8Path);
    if (wide.empty())
        return false;
    FILE* file = _wfopen(wide.c_str(), L"ab");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace platform
