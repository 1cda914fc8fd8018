// Checks the user folder list and the UTF-8 to UTF-16 path conversion on a
// Windows runtime (run under wine by tests/windows/run_under_wine.sh): the
// list's order with chosen profile variables, and a folder name outside the
// ANSI code page reaching the wide-character file functions intact.
#include "diag/UserFolders.h"
#include "platform/Platform.h"
#include "platform/WidePath.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Incremented by each failed Expect; main exits 1 when it is nonzero.
int g_failures = 0;

void Expect(bool ok, const std::string& what)
{
    std::printf("%s  %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok)
        ++g_failures;
}

// The shell's documents folder asked directly, as UTF-16; empty on failure.
std::wstring ShellDocuments()
{
    using Fn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
    // The shell function is looked up at run time by name. The result is empty when the library or
    // the function is missing, or when the call returns a nonzero HRESULT.
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    if (!shell)
        return std::wstring();
    const auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(shell, "SHGetFolderPathW")));
    wchar_t buffer[MAX_PATH] = {};
    std::wstring folder;
    if (fn && fn(nullptr, 5, nullptr, 0, buffer) == 0)
        folder = buffer;
    // The library is freed only after folder has copied the buffer.
    FreeLibrary(shell);
    return folder;
}

void Show(const std::vector<std::string>& list)
{
    for (size_t i = 0; i < list.size(); ++i)
        std::printf("      %zu: %s\n", i + 1, list[i].c_str());
}

// Sets three profile variables, then compares UserFolderList with the expected order: the shell
// folder (if any) first, then the three variables in the order they are set here.
void CheckListOrder(const std::string& documents)
{
    SetEnvironmentVariableA("OneDrive", "D:\\OneDrive - Club");
    SetEnvironmentVariableA("USERPROFILE", "C:\\users\\vj");
    SetEnvironmentVariableA("PUBLIC", "");  // exists, empty: a folder at the drive's root
    const std::vector<std::string> list = diag::UserFolderList();
    Show(list);
    std::vector<std::string> expected;
    if (!documents.empty())
        expected.push_back(documents + "\\QivFX\\");
    expected.push_back("D:\\OneDrive - Club\\Documents\\QivFX\\");
    expected.push_back("C:\\users\\vj\\Documents\\QivFX\\");
    // With PUBLIC set but empty, its entry is just the suffix, starting with a backslash.
    expected.push_back("\\Documents\\QivFX\\");
    Expect(list == expected, "shell folder, then OneDrive, USERPROFILE and PUBLIC; an empty value kept");

    // Changing a variable after the first call must not change the result, because the list is
    // built once and returned again for the rest of the process.
    SetEnvironmentVariableA("OneDrive", "E:\\elsewhere");
    Expect(diag::UserFolderList() == expected, "the list is kept for the process");

    // A profile whose Documents is the shell's folder: both entries stay.
    SetEnvironmentVariableA("OneDrive", nullptr);
    SetEnvironmentVariableA("PUBLIC", nullptr);
    const std::string suffix = "\\Documents";
    if (documents.size() > suffix.size() &&
        _stricmp(documents.c_str() + documents.size() - suffix.size(), suffix.c_str()) == 0) {
        const std::string profile = documents.substr(0, documents.size() - suffix.size());
        SetEnvironmentVariableA("USERPROFILE", profile.c_str());
        const std::vector<std::string> twice = diag::BuildUserFolderList(documents);
        Show(twice);
        Expect(twice.size() == 2 && _stricmp(twice[0].c_str(), twice[1].c_str()) == 0,
               "the same folder from the shell and USERPROFILE is listed twice");
    } else {
        std::printf("      (shell folder %s does not end in \\Documents; duplicate case skipped)\n",
                    documents.c_str());
    }
}

void CheckConversion(const std::wstring& shellWide, const std::string& documents)
{
    // Converting the UTF-8 documents path must give back the shell's UTF-16 string exactly.
    Expect(platform::Utf8PathToWide(documents) == shellWide, "the shell folder survives UTF-16 to UTF-8 and back");
    Expect(platform::Utf8PathToWide("").empty(), "an empty path gives an empty result");

    // U+00DC U+006E U+00EF, a space, then Japanese "document" (katakana).
    const std::string utf8 = "\xc3\x9cn\xc3\xaf \xe3\x83\x89\xe3\x82\xad\xe3\x83\xa5\xe3\x83\xa1\xe3\x83\xb3\xe3\x83\x88";
    const std::wstring wide = L"\u00dcn\u00ef \u30c9\u30ad\u30e5\u30e1\u30f3\u30c8";
    Expect(platform::Utf8PathToWide(utf8) == wide, "UTF-8 outside the ANSI code page converts exactly");

    // Environment values come in the ANSI code page: "caf" + e-acute in 1252.
    const std::wstring ansi = platform::Utf8PathToWide("C:\\caf\xe9");
    // Only under code page 1252 is the result known character for character; under other code
    // pages just the ASCII prefix and the length are checked.
    if (GetACP() == 1252)
        Expect(ansi == L"C:\\caf\u00e9", "an ANSI value falls back to the code page");
    else
        Expect(ansi.size() == 6 && ansi.compare(0, 5, L"C:\\ca") == 0, "an ANSI value still converts");

    // The file functions reach the folder of that name.
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW's result ends in a backslash, so the folder name is appended directly.
    const std::wstring folderWide = std::wstring(temp) + L"qivi " + wide;
    CreateDirectoryW(folderWide.c_str(), nullptr);
    // Deletes any log left by an earlier run, so the contents check below sees only this run's two
    // lines.
    DeleteFileW((folderWide + L"\\perf.log").c_str());
    // With a length of -1, n counts the terminating null. The string is sized n for the write and
    // then shortened by one to drop the null.
    int n = WideCharToMultiByte(CP_UTF8, 0, folderWide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string folder(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, folderWide.c_str(), -1, &folder[0], n, nullptr, nullptr);
    folder.resize(static_cast<size_t>(n) - 1);

    Expect(platform::PathExists(folder), "the folder's status is found through its UTF-8 name");
    folder += "\\";
    Expect(!platform::PathExists(folder + "perf_on"), "a missing switch file is missing");
    // The switch file is made through the wide name. The next check then finds it only if the
    // UTF-8 name converts back to that same folder.
    FILE* switchFile = _wfopen((folderWide + L"\\perf_on").c_str(), L"wb");
    if (switchFile)
        std::fclose(switchFile);
    Expect(platform::PathExists(folder + "perf_on"), "a switch file in the folder is found");
    Expect(platform::AppendToFile(folder + "perf.log", "one\n") && platform::AppendToFile(folder + "perf.log", "two\n"),
           "lines are appended");
    FILE* file = _wfopen((folderWide + L"\\perf.log").c_str(), L"rb");
    std::string contents;
    if (file) {
        char buffer[64];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            contents.append(buffer, got);
        std::fclose(file);
    }
    Expect(contents == "one\ntwo\n", "the file under the wide name holds both lines, binary mode");
    // The path ends in a backslash and names the folder itself, which cannot be opened for
    // appending.
    Expect(!platform::AppendToFile(folder, "x"), "a folder cannot be opened as the log");
    // Both files are deleted before the folder, because RemoveDirectoryW removes only empty
    // directories.
    DeleteFileW((folderWide + L"\\perf.log").c_str());
    DeleteFileW((folderWide + L"\\perf_on").c_str());
    RemoveDirectoryW(folderWide.c_str());
}

}  // namespace

int main()
{
    const std::wstring shellWide = ShellDocuments();
    // Only emptiness is compared here. The exact text is checked against the shell's string in
    // CheckConversion.
    const std::string documents = platform::DocumentsFolder();
    std::printf("      shell documents folder: %s\n", documents.c_str());
    Expect(documents.empty() == shellWide.empty(), "the documents folder is the shell's");
    CheckListOrder(documents);
    CheckConversion(shellWide, documents);
    std::printf("%s\n", g_failures ? "FAILED" : "PASSED");
    return g_failures ? 1 : 0;
}
