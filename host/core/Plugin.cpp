/*
 * Loads an FFGL plug-in from a private copy of its file and reads the plug-in's instance-free
 * description and parameters through one call path. Load obtains a shared checked copy, opens it,
 * finds plugMain and installs the log callback when the plug-in exports one. The Plugin keeps the
 * copy alive at least until the library is closed. Every entry-point call goes through Call, which
 * reports to a single process-wide watcher when one is set. Params queries every parameter once
 * and caches the result until Deinitialise clears it, and FindParam searches that cache; the
 * remaining functions turn codes and types into words for messages.
 */
#include "host/core/Plugin.h"

#include "host/core/HostPlatform.h"
#include "host/core/Paths.h"
#include "host/core/PluginFile.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace qhost {

namespace {

// The plug-in owns the message; print it at once.
void FF_CALL PrintPluginLog(const char* message)
{
    // A null message is skipped instead of being passed to printf.
    if (message)
        std::fprintf(stderr, "[plugin log] %s\n", message);
}

// Stops at the first NUL or at `size`, so a field filled to its last byte with no terminator is
// still read within bounds.
std::string CopyFixedField(const char* field, size_t size)
{
    size_t length = 0;
    while (length < size && field[length] != '\0')
        ++length;
    return std::string(field, length);
}

std::string CopyCString(const void* p)
{
    // Null and FF_FAIL answers become empty strings instead of being dereferenced.
    return IsFailPointer(p) ? std::string() : std::string(static_cast<const char*>(p));
}

struct CodeName {
    FFUInt32 code;
    const char* name;
};

// Lookup table for FunctionCodeName; codes missing from it are printed by number only.
const CodeName kCodeNames[] = {
    {FF_GET_INFO, "FF_GET_INFO"},
    {FF_DEINITIALISE, "FF_DEINITIALISE"},
    {FF_GET_NUM_PARAMETERS, "FF_GET_NUM_PARAMETERS"},
    {FF_GET_PARAMETER_NAME, "FF_GET_PARAMETER_NAME"},
    {FF_GET_PARAMETER_DEFAULT, "FF_GET_PARAMETER_DEFAULT"},
    {FF_GET_PARAMETER_DISPLAY, "FF_GET_PARAMETER_DISPLAY"},
    {FF_SET_PARAMETER, "FF_SET_PARAMETER"},
    {FF_GET_PARAMETER, "FF_GET_PARAMETER"},
    {FF_GET_PLUGIN_CAPS, "FF_GET_PLUGIN_CAPS"},
    {FF_GET_EXTENDED_INFO, "FF_GET_EXTENDED_INFO"},
    {FF_GET_PARAMETER_TYPE, "FF_GET_PARAMETER_TYPE"},
    {FF_GET_INPUT_STATUS, "FF_GET_INPUT_STATUS"},
    {FF_PROCESS_OPENGL, "FF_PROCESS_OPENGL"},
    {FF_INSTANTIATE_GL, "FF_INSTANTIATE_GL"},
    {FF_DEINSTANTIATE_GL, "FF_DEINSTANTIATE_GL"},
    {FF_SET_TIME, "FF_SET_TIME"},
    {FF_CONNECT, "FF_CONNECT"},
    {FF_DISCONNECT, "FF_DISCONNECT"},
    {FF_RESIZE, "FF_RESIZE"},
    {FF_GET_NUM_PARAMETER_ELEMENTS, "FF_GET_NUM_PARAMETER_ELEMENTS"},
    {FF_GET_PARAMETER_USAGE, "FF_GET_PARAMETER_USAGE"},
    {FF_GET_PLUGIN_SHORT_NAME, "FF_GET_PLUGIN_SHORT_NAME"},
    {FF_INITIALISE_V2, "FF_INITIALISE_V2"},
    {FF_GET_PARAMETER_ELEMENT_NAME, "FF_GET_PARAMETER_ELEMENT_NAME"},
    {FF_GET_PARAMETER_ELEMENT_VALUE, "FF_GET_PARAMETER_ELEMENT_VALUE"},
    {FF_SET_PARAMETER_ELEMENT_VALUE, "FF_SET_PARAMETER_ELEMENT_VALUE"},
    {FF_SET_BEATINFO, "FF_SET_BEATINFO"},
    {FF_SET_HOSTINFO, "FF_SET_HOSTINFO"},
    {FF_SET_SAMPLERATE, "FF_SET_SAMPLERATE"},
    {FF_GET_RANGE, "FF_GET_RANGE"},
    {FF_GET_THUMBNAIL, "FF_GET_THUMBNAIL"},
    {FF_GET_PARAMETER_VISIBILITY, "FF_GET_PARAMETER_VISIBILITY"},
    {FF_GET_PARAMETER_EVENTS, "FF_GET_PARAMETER_EVENTS"},
    {FF_ENABLE_PLUGIN_CAP, "FF_ENABLE_PLUGIN_CAP"},
    {FF_GET_PARAM_GROUP, "FF_GET_PARAM_GROUP"},
    {FF_GET_PARAM_DISPLAY_NAME, "FF_GET_PARAM_DISPLAY_NAME"},
};

} // namespace

float LowBitsAsFloat(FFMixed value)
{
    // Numeric answers carry float bits in the low 32 bits; memcpy reinterprets them without
    // breaking aliasing rules.
    const FFUInt32 bits = LowBits(value);
    float f = 0.0f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::string FunctionCodeName(FFUInt32 code)
{
    for (const CodeName& c : kCodeNames) {
        if (c.code == code)
            return std::string(c.name) + "(" + std::to_string(code) + ")";
    }
    // An unknown code still shows its number, as "code(N)".
    return "code(" + std::to_string(code) + ")";
}

std::string PluginTypeWord(FFUInt32 type)
{
    switch (type) {
    case FF_EFFECT: return "effect";
    case FF_SOURCE: return "source";
    case FF_MIXER: return "mixer";
    default: return std::to_string(type);
    }
}

std::string ParamTypeWord(FFUInt32 type)
{
    switch (type) {
    case FF_TYPE_BOOLEAN: return "boolean";
    case FF_TYPE_EVENT: return "event";
    case FF_TYPE_RED: return "red";
    case FF_TYPE_GREEN: return "green";
    case FF_TYPE_BLUE: return "blue";
    case FF_TYPE_XPOS: return "xpos";
    case FF_TYPE_YPOS: return "ypos";
    case FF_TYPE_STANDARD: return "standard";
    case FF_TYPE_OPTION: return "option";
    case FF_TYPE_BUFFER: return "buffer";
    case FF_TYPE_INTEGER: return "integer";
    case FF_TYPE_FILE: return "file";
    case FF_TYPE_TEXT: return "text";
    case FF_TYPE_HUE: return "hue";
    case FF_TYPE_SATURATION: return "saturation";
    case FF_TYPE_BRIGHTNESS: return "brightness";
    case FF_TYPE_ALPHA: return "alpha";
    default: return std::to_string(type);
    }
}

bool IsTextParamType(FFUInt32 type)
{
    return type == FF_TYPE_TEXT || type == FF_TYPE_FILE;
}

std::unique_ptr<Plugin> Plugin::Load(const std::string& path, std::string* error)
{
    // Share can return a copy already made for the same unchanged file.
    std::shared_ptr<PluginCopy> copy = PluginCopy::Share(path, error);
    if (!copy)
        return nullptr;
    std::string why;
    // The folder of the original file, not the copy's private folder, is handed to the loader.
    void* library = platform::OpenLibrary(copy->Path(), &why, Utf8(FsPath(path).parent_path()));
    if (!library) {
        if (error)
            *error = "cannot load plug-in " + path + ": " + why;
        return nullptr;
    }
    auto entry = reinterpret_cast<FF_Main_FuncPtr>(platform::FindSymbol(library, "plugMain"));
    // On failure the library is closed here. The local `copy` is then released, so an unshared
    // copy removes its folder.
    if (!entry) {
        platform::CloseLibrary(library);
        if (error)
            *error = "not an FFGL plug-in (no plugMain): " + path;
        return nullptr;
    }
    // `new` is used because the constructor is private.
    std::unique_ptr<Plugin> plugin(new Plugin);
    plugin->path_ = path;
    plugin->copy_ = std::move(copy);
    plugin->library_ = library;
    plugin->main_ = entry;
    // Older plug-ins do not export it; it may be called before initialisation.
    auto setLog = reinterpret_cast<FF_SetLogCallback_FuncPtr>(platform::FindSymbol(library, "SetLogCallback"));
    if (setLog) {
        setLog(&PrintPluginLog);
        plugin->hasLogCallback_ = true;
    }
    return plugin;
}

Plugin::~Plugin()
{
    if (initialised_)
        Deinitialise();
    platform::CloseLibrary(library_);
}

namespace {
// One watcher for every plug-in in the process; nothing guards it against concurrent change.
CallWatcher* g_watcher = nullptr;
}

void SetCallWatcher(CallWatcher* watcher)
{
    g_watcher = watcher;
}

FFMixed Plugin::Call(FFUInt32 code, FFMixed in, FFInstanceID inst)
{
    // Without a watcher the call is direct. With one, Before and After bracket it, and After never
    // runs if the plug-in crashes inside the call.
    if (!g_watcher)
        return main_(code, in, inst);
    g_watcher->Before(code, in, inst);
    const FFMixed result = main_(code, in, inst);
    g_watcher->After(code, inst, result);
    return result;
}

bool Plugin::Initialise()
{
    // Only FF_SUCCESS in the low bits counts as success, and `initialised_` is overwritten either
    // way.
    initialised_ = LowBits(Call(FF_INITIALISE_V2, MixedUInt(0))) == FF_SUCCESS;
    return initialised_;
}

void Plugin::Deinitialise()
{
    Call(FF_DEINITIALISE, MixedUInt(0));
    initialised_ = false;
    // Clearing the cache makes the next Params call query the plug-in again.
    paramsQueried_ = false;
    params_.clear();
}

PluginDescription Plugin::Describe()
{
    PluginDescription d;
    const void* infoPointer = Call(FF_GET_INFO, MixedUInt(0)).PointerValue;
    // Each block is filled only when its call returns a record; `ok` reflects FF_GET_INFO alone.
    if (!IsFailPointer(infoPointer)) {
        const auto* info = static_cast<const PluginInfoStruct*>(infoPointer);
        d.ok = true;
        d.apiMajor = info->APIMajorVersion;
        d.apiMinor = info->APIMinorVersion;
        d.id = CopyFixedField(info->PluginUniqueID, sizeof info->PluginUniqueID);
        d.name = CopyFixedField(info->PluginName, sizeof info->PluginName);
        d.type = info->PluginType;
    }
    const void* extPointer = Call(FF_GET_EXTENDED_INFO, MixedUInt(0)).PointerValue;
    if (!IsFailPointer(extPointer)) {
        const auto* ext = static_cast<const PluginExtendedInfoStruct*>(extPointer);
        d.versionMajor = ext->PluginMajorVersion;
        d.versionMinor = ext->PluginMinorVersion;
        d.description = CopyCString(ext->Description);
        d.about = CopyCString(ext->About);
    }
    auto cap = [this](FFUInt32 code) {
        const FFUInt32 v = LowBits(Call(FF_GET_PLUGIN_CAPS, MixedUInt(code)));
        // A failed capability query reads as 0, so unsupported flags come out false and input
        // counts come out 0.
        return v == FF_FAIL ? 0u : v;
    };
    d.supportsSetTime = cap(FF_CAP_SET_TIME) == FF_TRUE;
    d.minInputs = cap(FF_CAP_MINIMUM_INPUT_FRAMES);
    d.maxInputs = cap(FF_CAP_MAXIMUM_INPUT_FRAMES);
    d.supportsTopLeft = cap(FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION) == FF_TRUE;
    return d;
}

// Codes 50 and 51 copy at most maxToWrite characters and write no NUL, so
// the buffer is zeroed and one byte is kept back for the terminator.
std::string Plugin::QueryString(FFUInt32 code, int index)
{
    char buffer[512];
    std::memset(buffer, 0, sizeof buffer);
    GetStringStruct query{};
    query.parameterNumber = FFUInt32(index);
    query.stringBuffer.address = buffer;
    query.stringBuffer.maxToWrite = sizeof buffer - 1;
    // On failure the zeroed buffer is ignored and the result is empty.
    if (LowBits(Call(code, MixedPointer(&query))) != FF_SUCCESS)
        return std::string();
    return std::string(buffer);
}

ParamInfo Plugin::QueryParam(int index)
{
    ParamInfo p;
    p.index = index;
    const FFUInt32 i = FFUInt32(index);
    p.name = CopyCString(Call(FF_GET_PARAMETER_NAME, MixedUInt(i)).PointerValue);
    p.type = LowBits(Call(FF_GET_PARAMETER_TYPE, MixedUInt(i)));
    const FFMixed def = Call(FF_GET_PARAMETER_DEFAULT, MixedUInt(i));
    // Text and file defaults arrive as char pointers, other defaults as float bits; a failing
    // numeric default becomes 0.
    if (IsTextParamType(p.type))
        p.defaultText = CopyCString(def.PointerValue);
    else
        p.defaultValue = LowBits(def) == FF_FAIL ? 0.0f : LowBitsAsFloat(def);

    GetRangeStruct range{};
    range.parameterNumber = i;
    range.range = {0.0f, 1.0f};
    // `p.min` and `p.max` are taken only on success; otherwise they keep ParamInfo's 0..1.
    if (LowBits(Call(FF_GET_RANGE, MixedPointer(&range))) == FF_SUCCESS) {
        p.min = range.range.min;
        p.max = range.range.max;
    }
    p.group = QueryString(FF_GET_PARAM_GROUP, index);
    // Display names are per instance in the SDK; ours also answers without
    // one. An empty answer means "use the name".
    p.displayName = QueryString(FF_GET_PARAM_DISPLAY_NAME, index);
    if (p.displayName.empty())
        p.displayName = p.name;
    // Only an explicit FF_FALSE hides a parameter; FF_FAIL or any other answer keeps it visible.
    p.visible = LowBits(Call(FF_GET_PARAMETER_VISIBILITY, MixedUInt(i))) != FF_FALSE;

    if (p.type == FF_TYPE_OPTION) {
        FFUInt32 count = LowBits(Call(FF_GET_NUM_PARAMETER_ELEMENTS, MixedUInt(i)));
        if (count == FF_FAIL)
            count = 0;
        // The 4096 cap bounds the loop when the count is garbage.
        for (FFUInt32 e = 0; e < count && e < 4096; ++e) {
            GetParameterElementNameStruct nameQuery{i, e};
            GetParameterElementValueStruct valueQuery{i, e};
            ParamElement element;
            element.name = CopyCString(Call(FF_GET_PARAMETER_ELEMENT_NAME, MixedPointer(&nameQuery)).PointerValue);
            const FFMixed value = Call(FF_GET_PARAMETER_ELEMENT_VALUE, MixedPointer(&valueQuery));
            // A failing value falls back to the element's index, so the third element becomes 2.0.
            element.value = LowBits(value) == FF_FAIL ? float(e) : LowBitsAsFloat(value);
            p.elements.push_back(element);
        }
    }
    return p;
}

const std::vector<ParamInfo>& Plugin::Params()
{
    if (!paramsQueried_) {
        params_.clear();
        FFUInt32 count = LowBits(Call(FF_GET_NUM_PARAMETERS, MixedUInt(0)));
        if (count == FF_FAIL)
            count = 0;
        // The 65536 cap bounds the loop against a garbage count.
        for (FFUInt32 i = 0; i < count && i < 65536; ++i)
            params_.push_back(QueryParam(int(i)));
        paramsQueried_ = true;
    }
    return params_;
}

int Plugin::FindParam(const std::string& name)
{
    // Three passes in order: exact name, exact display name, then names and display names ignoring
    // case. A parameter "speed" is found for "Speed" only in the third pass.
    for (const ParamInfo& p : Params()) {
        if (p.name == name)
            return p.index;
    }
    for (const ParamInfo& p : Params()) {
        if (p.displayName == name)
            return p.index;
    }
    // Any case, as option labels are matched.
    auto lower = [](std::string text) {
        for (char& c : text)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    const std::string wanted = lower(name);
    for (const ParamInfo& p : Params()) {
        if (lower(p.name) == wanted || lower(p.displayName) == wanted)
            return p.index;
    }
    return -1;
}

} // namespace qhost
