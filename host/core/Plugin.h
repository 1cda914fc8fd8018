// A loaded FFGL 2.x plug-in library and its global (instance-free) queries.
#pragma once

#include "ffgl/FFGL.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qhost {

struct PluginDescription {
    std::string id;   // the four identifier bytes
    std::string name; // 16-byte field up to its first NUL
    FFUInt32 type = FF_EFFECT;
    FFUInt32 apiMajor = 0, apiMinor = 0;
    FFUInt32 versionMajor = 0, versionMinor = 0;
    std::string description;
    std::string about;
    // Capabilities (code 10).
    FFUInt32 minInputs = 0, maxInputs = 0;
    bool supportsSetTime = false;
    bool supportsTopLeft = false;
    bool ok = false; // code 0 answered with a record
};

struct ParamElement {
    std::string name;
    float value = 0.0f;
};

struct ParamInfo {
    int index = 0;
    std::string name;
    std::string displayName; // falls back to name
    std::string group;
    FFUInt32 type = FF_TYPE_STANDARD;
    float defaultValue = 0.0f;
    std::string defaultText; // text and file parameters
    float min = 0.0f, max = 1.0f;
    std::vector<ParamElement> elements; // option parameters
    bool visible = true;
};

// "effect", "source", "mixer" or the number.
std::string PluginTypeWord(FFUInt32 type);
// "standard", "option", "boolean", ... or the number.
std::string ParamTypeWord(FFUInt32 type);
// True for parameter types whose values travel as char* instead of float bits.
bool IsTextParamType(FFUInt32 type);

// Everything a plug-in returns in UIntValue is 32 bits wide; the upper half of
// the register is garbage.
inline FFUInt32 LowBits(FFMixed value)
{
    return FFUInt32(reinterpret_cast<std::uintptr_t>(value.PointerValue) & 0xFFFFFFFFu);
}
float LowBitsAsFloat(FFMixed value);
// Pointer-returning calls fail with null or with FF_FAIL cast to a pointer.
// An unhandled code comes back as FF_FAIL in the low half only, with garbage
// above it, so the low 32 bits decide; no real object sits at such an address.
inline bool IsFailPointer(const void* p)
{
    return p == nullptr || (reinterpret_cast<std::uintptr_t>(p) & 0xFFFFFFFFu) == FF_FAIL;
}
inline FFMixed MixedUInt(FFUInt32 value)
{
    FFMixed m;
    m.PointerValue = nullptr;
    m.UIntValue = value;
    return m;
}
inline FFMixed MixedPointer(const void* pointer)
{
    FFMixed m;
    m.PointerValue = const_cast<void*>(pointer);
    return m;
}
// "FF_PROCESS_OPENGL(17)" etc.
std::string FunctionCodeName(FFUInt32 code);

// Sees every call into any plug-in of this process, just before and just
// after it. `qivi-host check` uses it to know which call was in flight when a
// plug-in crashed.
class CallWatcher {
public:
    virtual ~CallWatcher() = default;
    virtual void Before(FFUInt32 code, FFMixed in, FFInstanceID inst) = 0;
    virtual void After(FFUInt32 code, FFInstanceID inst, FFMixed result) = 0;
};
// Null stops watching. The watcher must outlive every call it sees.
void SetCallWatcher(CallWatcher* watcher);

class PluginCopy;

class Plugin {
public:
    // Loads a checked private copy of the file (PluginCopy::Share), never the
    // file itself; a truncated file or one that is no library is one line in
    // *error.
    static std::unique_ptr<Plugin> Load(const std::string& path, std::string* error);
    ~Plugin();

    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Raw entry-point call; build the argument with MixedUInt/MixedPointer.
    FFMixed Call(FFUInt32 code, FFMixed in, FFInstanceID inst = nullptr);

    bool Initialise();   // code 34
    void Deinitialise(); // code 2
    bool Initialised() const { return initialised_; }

    PluginDescription Describe();
    const std::vector<ParamInfo>& Params();
    int FindParam(const std::string& name);

    const std::string& Path() const { return path_; }
    bool HasLogCallback() const { return hasLogCallback_; }

private:
    Plugin() = default;
    ParamInfo QueryParam(int index);
    std::string QueryString(FFUInt32 code, int index);

    std::string path_;
    std::shared_ptr<PluginCopy> copy_; // outlives the library loaded from it
    void* library_ = nullptr;
    FF_Main_FuncPtr main_ = nullptr;
    bool hasLogCallback_ = false;
    bool initialised_ = false;
    bool paramsQueried_ = false;
    std::vector<ParamInfo> params_;
};

} // namespace qhost
