// Loads the Windows plug-in the way a host does and walks the GL-free part
// of the FFGL protocol (run under wine by tests/windows/run_under_wine.sh):
// the DLL's imports resolve on a Windows loader, its static initialisation
// runs, and plugMain/SetLogCallback work with the Microsoft x64 convention.
// The host-side declarations are written here on purpose rather than taken
// from ffgl/, so a layout slip in the kit shows up as a mismatch.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The plug-in's argument and result type. The pointer member makes it 8 bytes on x64, and the
// assertion catches a build for another pointer size.
union FFMixed {
    uint32_t UIntValue;
    void* PointerValue;
};
static_assert(sizeof(FFMixed) == 8, "FFMixed is 8 bytes on x64");

// 4+4+4+16+4 = 32 bytes. Every field is 4-byte aligned, so there is no padding.
struct PluginInfo {
    uint32_t apiMajor;
    uint32_t apiMinor;
    char uniqueId[4];
    char name[16];
    uint32_t type;
};
static_assert(sizeof(PluginInfo) == 32, "PluginInfoStruct is 32 bytes");

// Two 4-byte versions, two 8-byte pointers, the 4-byte size, 4 bytes of padding to align the last
// pointer, and the 8-byte pointer: 40 bytes.
struct PluginExtendedInfo {
    uint32_t major;
    uint32_t minor;
    const char* description;
    const char* about;
    uint32_t extendedDataSize;
    void* extendedData;
};
static_assert(sizeof(PluginExtendedInfo) == 40, "PluginExtendedInfoStruct is 40 bytes");

using PlugMainFn = FFMixed(__stdcall*)(uint32_t, FFMixed, void*);
using LogFn = void(__stdcall*)(const char*);
using SetLogCallbackFn = void(__stdcall*)(LogFn);

// The failure result for codes that return a number. CheckParameterQueries rejects it both as a
// count and as a type.
constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kGetInfo = 0, kDeinitialise = 2, kNumParameters = 4, kParameterName = 5,
                   kExtendedInfo = 13, kParameterType = 15, kInitialiseV2 = 34;

int g_failures = 0;

void Expect(bool ok, const std::string& what)
{
    std::printf("%s  %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok)
        ++g_failures;
}

// A no-op sink; the test only checks that SetLogCallback accepts it.
void __stdcall HostLog(const char*) {}

// Writing the null pointer first clears all 8 bytes, so an index written into UIntValue reaches
// the plug-in with the upper half zero. Every call passes null as the instance.
FFMixed Call(PlugMainFn plugMain, uint32_t code, uint32_t input = 0)
{
    FFMixed in{};
    in.PointerValue = nullptr;
    in.UIntValue = input;
    return plugMain(code, in, nullptr);
}

void CheckDescription(PlugMainFn plugMain)
{
    const auto* info = static_cast<const PluginInfo*>(Call(plugMain, kGetInfo).PointerValue);
    Expect(info != nullptr, "code 0 returns the description");
    if (info) {
        // Initialising from a shorter literal zero-fills the remaining bytes. The 16-byte memcmp
        // therefore checks both the name and its zero padding.
        char expectedName[16] = "Qivi Echo";
        Expect(info->apiMajor == 2 && info->apiMinor == 1, "API version 2.1");
        Expect(std::memcmp(info->uniqueId, "ZQ49", 4) == 0, "identifier ZQ49");
        Expect(std::memcmp(info->name, expectedName, 16) == 0, "name \"Qivi Echo\" padded with zeros");
        Expect(info->type == 0, "type effect");
    }
    const auto* ext = static_cast<const PluginExtendedInfo*>(Call(plugMain, kExtendedInfo).PointerValue);
    Expect(ext != nullptr, "code 13 returns the extended description");
    if (ext)
        Expect(ext->major == 1 && ext->minor == 0 && ext->extendedDataSize == 0, "plug-in version 1.0, no data");
}

void CheckParameterQueries(PlugMainFn plugMain)
{
    // A count of zero passes this point. The loop then runs no times, and the past-end query below
    // asks for index 0.
    const uint32_t count = Call(plugMain, kNumParameters).UIntValue;
    Expect(count != kFail && count > 0, "parameter count " + std::to_string(count));
    if (count == kFail)
        return;
    bool named = true;
    bool typed = true;
    for (uint32_t i = 0; i < count; ++i) {
        const char* name = static_cast<const char*>(Call(plugMain, kParameterName, i).PointerValue);
        named = named && name != nullptr && name[0] != '\0';
        typed = typed && Call(plugMain, kParameterType, i).UIntValue != kFail;
    }
    Expect(named, "every parameter has a name");
    Expect(typed, "every parameter has a type");
    // Index count is one past the last parameter, and the query must give null there, not a name.
    Expect(Call(plugMain, kParameterName, count).PointerValue == nullptr, "name past the end is null");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: load_plugin_check <Qivi_Echo.dll>\n");
        return 2;
    }
    HMODULE dll = LoadLibraryA(argv[1]);
    if (!dll) {
        std::printf("FAIL  LoadLibrary(%s) failed with error %lu (build it with scripts/build-windows.sh)\n",
                    argv[1], GetLastError());
        return 1;
    }
    auto plugMain = reinterpret_cast<PlugMainFn>(reinterpret_cast<void*>(GetProcAddress(dll, "plugMain")));
    auto setLog = reinterpret_cast<SetLogCallbackFn>(
        reinterpret_cast<void*>(GetProcAddress(dll, "SetLogCallback")));
    Expect(plugMain != nullptr, "plugMain is exported");
    Expect(setLog != nullptr, "SetLogCallback is exported");
    if (!plugMain || !setLog)
        return 1;

    // Setting a real function and then null checks that both are accepted before any plugMain
    // call.
    setLog(HostLog);
    setLog(nullptr);
    // Codes 0 and 13 are queried before code 34, so the description has to be available before
    // initialisation.
    CheckDescription(plugMain);
    Expect(Call(plugMain, kInitialiseV2).UIntValue == 0, "code 34 initialises");
    CheckParameterQueries(plugMain);
    Expect(Call(plugMain, kDeinitialise).UIntValue == 0, "code 2 deinitialises");
    Expect(FreeLibrary(dll) != 0, "FreeLibrary");

    std::printf("%s\n", g_failures ? "FAILED" : "PASSED");
    return g_failures ? 1 : 0;
}
