#include "ffgl/FFGLDispatch.h"

#include "ffgl/ContextIdentity.h"
#include "ffgl/FFGLPlugin.h"
#include "ffgl/FFGLPluginInfo.h"
#include "ffgl/GL.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace ffgl {

namespace {

// An instance handed to the host and the key of the GL context it was made
// in: all its GL objects live there.
struct LiveInstance {
    CFFGLPlugin* object = nullptr;
    ffglex::ContextKey context = nullptr;
};

// Process-wide records of the entry point. Hosts may call from several
// threads (a preview and an output, say), each with its own context, so they
// are locked; the lock covers list operations only, never plug-in code or GL.
struct Registry {
    std::mutex mutex;
    // The query instance: answers parameter questions, never gets a GL context.
    CFFGLPlugin* prototype = nullptr;
    // A handle the host passes back is checked against this list, so a stale
    // or foreign handle fails instead of crashing.
    std::vector<LiveInstance> live;
    // Instances the host deinstantiated while another context was current:
    // their GL objects wait for the next call made in their own context, or
    // are forgotten once that context is known to be gone.
    std::vector<LiveInstance> parked;
    std::atomic<size_t> parkedCount{0};

    // When the library unloads. A host may skip FF_DEINITIALISE, so the query
    // instance goes here too. A parked instance's context is gone or not
    // current: it is deleted without GL calls (its destructors make none).
    ~Registry()
    {
        delete prototype;
        for (const LiveInstance& p : parked)
            delete p.object;
    }
};

Registry& State()
{
    static Registry registry;
    return registry;
}

bool FindLive(FFInstanceID id, LiveInstance* found)
{
    if (!id)
        return false;
    Registry& r = State();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const LiveInstance& l : r.live) {
        if (l.object == static_cast<CFFGLPlugin*>(id)) {
            if (found)
                *found = l;
            return true;
        }
    }
    return false;
}

void AddInstance(CFFGLPlugin* p, ffglex::ContextKey context)
{
    Registry& r = State();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.live.push_back({p, context});
}

void RemoveInstance(CFFGLPlugin* p)
{
    Registry& r = State();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.live.erase(std::remove_if(r.live.begin(), r.live.end(), [&](const LiveInstance& l) { return l.object == p; }),
                 r.live.end());
}

void Park(const LiveInstance& instance)
{
    Registry& r = State();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.parked.push_back(instance);
    r.parkedCount = r.parked.size();
}

void ReleaseInOwnContext(CFFGLPlugin* object)
{
    try {
        object->DeInitGL();
    }
    catch (...) {
    }
    delete object;
}

// Whether anything of ours, live or parked, still has objects in the context.
bool AnyInstanceIn(ffglex::ContextKey context)
{
    Registry& r = State();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto in = [&](const LiveInstance& l) { return l.context == context; };
    return std::any_of(r.live.begin(), r.live.end(), in) || std::any_of(r.parked.begin(), r.parked.end(), in);
}

// The token is left in a context only while something of ours is there.
void DropTokenWhenEmpty(ffglex::ContextKey context)
{
    if (context && !AnyInstanceIn(context))
        ffglex::DropContextToken();
}

// Called at the start of every call made with a context current: releases
// the instances that wait for this context, once the context is confirmed to
// be the one they were made in, and forgets those whose context is gone
// (their objects went with it) without a GL call.
void SettleParked()
{
    Registry& r = State();
    if (r.parkedCount.load() == 0)
        return;
    ffglex::ContextKey current = ffglex::CurrentContextKey();
    bool waitingHere = false;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        for (const LiveInstance& p : r.parked)
            waitingHere = waitingHere || (current && p.context == current);
    }
    if (waitingHere)
        current = ffglex::ConfirmCurrentContext();
    std::vector<LiveInstance> mine, gone;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        std::vector<LiveInstance> waiting;
        for (const LiveInstance& p : r.parked) {
            if (current && p.context == current)
                mine.push_back(p);
            else if (!ffglex::ContextKeyLive(p.context))
                gone.push_back(p);
            else
                waiting.push_back(p);
        }
        r.parked.swap(waiting);
        r.parkedCount = r.parked.size();
    }
    for (const LiveInstance& p : mine)
        ReleaseInOwnContext(p.object);
    for (const LiveInstance& p : gone)
        delete p.object;
    if (!mine.empty())
        DropTokenWhenEmpty(current);
}

FFMixed UInt(FFUInt32 value)
{
    FFMixed m;
    m.PointerValue = nullptr;
    m.UIntValue = value;
    return m;
}

FFMixed Pointer(const void* p)
{
    FFMixed m;
    m.PointerValue = const_cast<void*>(p);
    return m;
}

FFMixed Fail() { return UInt(FF_FAIL); }

CFFGLPlugin* CreateObject()
{
    if (!g_CurrPluginInfo || !g_CurrPluginInfo->GetFactoryMethod())
        return nullptr;
    CFFGLPlugin* object = nullptr;
    if (g_CurrPluginInfo->GetFactoryMethod()(&object) != FF_SUCCESS)
        return nullptr;
    return object;
}

// The query instance, made on first use. It is built outside the lock (an
// effect assembles its program texts in its constructor); when two threads
// race, one keeps its instance and the other's is dropped.
CFFGLPlugin* Prototype()
{
    Registry& r = State();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.prototype)
            return r.prototype;
    }
    CFFGLPlugin* made = CreateObject();
    if (!made)
        return nullptr;
    CFFGLPlugin* kept = nullptr;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (!r.prototype) {
            r.prototype = made;
            made = nullptr;
        }
        kept = r.prototype;
    }
    delete made;
    return kept;
}

void DeletePrototype()
{
    Registry& r = State();
    CFFGLPlugin* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        std::swap(old, r.prototype);
    }
    delete old;
}

CFFGLPlugin* ValidInstance(FFInstanceID id) { return FindLive(id, nullptr) ? static_cast<CFFGLPlugin*>(id) : nullptr; }

// Queries that may name an instance; without one they use the prototype.
CFFGLPlugin* InstanceOrPrototype(FFInstanceID id)
{
    if (id)
        return ValidInstance(id);
    return Prototype();
}

// Copies at most maxToWrite characters, without a terminator: the caller's
// buffer is zeroed and one longer.
FFMixed CopyString(GetStringStruct* request, const std::string& text)
{
    if (!request || !request->stringBuffer.address || request->stringBuffer.maxToWrite == 0)
        return Fail();
    const size_t n = std::min<size_t>(text.size(), request->stringBuffer.maxToWrite);
    std::memcpy(request->stringBuffer.address, text.data(), n);
    return UInt(FF_SUCCESS);
}

FFMixed GetCaps(FFUInt32 cap)
{
    CFFGLPlugin* prototype = Prototype();
    if (!prototype)
        return Fail();
    switch (cap) {
    case FF_CAP_SET_TIME: return UInt(prototype->GetTimeSupported() ? FF_TRUE : FF_FALSE);
    case FF_CAP_MINIMUM_INPUT_FRAMES: return UInt(prototype->GetMinInputs());
    case FF_CAP_MAXIMUM_INPUT_FRAMES: return UInt(prototype->GetMaxInputs());
    default: return UInt(FF_FALSE);
    }
}

// There is no thumbnail; the host's size fields say so, not whatever they held.
FFMixed NoThumbnail(GetThumbnailStruct* request)
{
    if (request) {
        request->width = 0;
        request->height = 0;
    }
    return Fail();
}

FFMixed InstantiateGL(const FFGLViewportStruct* viewport)
{
    if (!viewport || !ViewportFitsTargets(*viewport))
        return Fail();
    CFFGLPlugin* prototype = Prototype();
    if (!prototype)
        return Fail();
    CFFGLPlugin* object = CreateObject();
    if (!object)
        return Fail();

    // Every new instance starts from the query instance's defaults.
    for (FFUInt32 i = 0; i < prototype->GetNumParams(); ++i) {
        const auto* info = prototype->FindParamInfo(i);
        const bool text = info->type == FF_TYPE_TEXT || info->type == FF_TYPE_FILE;
        const FFResult r = text ? object->SetTextParameter(i, info->defaultString.c_str())
                                : object->SetFloatParameter(i, prototype->GetFloatParameter(i));
        if (r != FF_SUCCESS) {
            delete object;
            return Fail();
        }
    }

    if (!LoadGLEntryPointsOnce()) {
        delete object;
        return Fail();
    }
    const ffglex::ContextKey context = ffglex::ConfirmCurrentContext();
    SettleParked();
    FFResult init = FF_FAIL;
    try {
        init = object->InitGL(viewport);
    }
    catch (...) {
        init = FF_FAIL;
    }
    if (init != FF_SUCCESS) {
        try {
            object->DeInitGL();
        }
        catch (...) {
        }
        delete object;
        DropTokenWhenEmpty(context);
        return Fail();
    }
    AddInstance(object, context);
    return Pointer(object);
}

// A release belongs in the instance's own context. Made with another one
// current, it would delete whatever carries the same names there: the
// instance waits instead, and its own context's next call releases it. An
// instance whose context is gone (a new context may hold its handle now) is
// forgotten without a GL call: its objects went with the context.
FFMixed DeinstantiateGL(const LiveInstance& instance)
{
    CFFGLPlugin* object = instance.object;
    RemoveInstance(object);
    if (object->IsConnected())
        object->Disconnect();
    ffglex::ContextKey current = ffglex::CurrentContextKey();
    if (current && current == instance.context)
        current = ffglex::ConfirmCurrentContext();
    if (!ffglex::ContextKeyLive(instance.context)) {
        delete object;
        return UInt(FF_SUCCESS);
    }
    if (instance.context != current) {
        Park(instance);
        return UInt(FF_SUCCESS);
    }
    SettleParked();
    object->DeInitGL();
    delete object;
    DropTokenWhenEmpty(current);
    return UInt(FF_SUCCESS);
}

// An instance's framebuffers and vertex arrays exist only in its own context:
// a frame asked in any other is refused before any GL call.
FFMixed ProcessOpenGL(const LiveInstance& instance, ProcessOpenGLStruct* frame)
{
    CFFGLPlugin* object = instance.object;
    if (!frame)
        return Fail();
    if (instance.context != ffglex::CurrentContextKey())
        return Fail();
    SettleParked();
    if (!object->IsConnected()) {
        object->Connect();
        object->SetConnected(true);
    }
    return UInt(object->ProcessOpenGL(frame));
}

FFMixed Parameter(FFUInt32 code, FFMixed input, FFInstanceID id)
{
    CFFGLPlugin* const prototype = Prototype();
    if (!prototype)
        return code == FF_GET_PARAMETER_NAME || code == FF_GET_PARAMETER_ELEMENT_NAME ? Pointer(nullptr) : Fail();
    switch (code) {
    case FF_GET_NUM_PARAMETERS: return UInt(prototype->GetNumParams());
    case FF_GET_PARAMETER_NAME: {
        const auto* info = prototype->FindParamInfo(input.UIntValue);
        return Pointer(info ? info->name.c_str() : nullptr);
    }
    case FF_GET_PARAMETER_DEFAULT: {
        const auto* info = prototype->FindParamInfo(input.UIntValue);
        if (!info)
            return Fail();
        if (info->type == FF_TYPE_TEXT || info->type == FF_TYPE_FILE)
            return Pointer(info->defaultString.c_str());
        return FloatToFFMixed(info->defaultValue);
    }
    case FF_GET_PARAMETER_TYPE: {
        const auto* info = prototype->FindParamInfo(input.UIntValue);
        return info ? UInt(info->type) : Fail();
    }
    case FF_GET_PARAMETER_USAGE: {
        const auto* info = prototype->FindParamInfo(input.UIntValue);
        return info ? UInt(info->usage) : Fail();
    }
    case FF_GET_RANGE: {
        auto* request = static_cast<GetRangeStruct*>(input.PointerValue);
        if (!request)
            return Fail();
        const auto* info = prototype->FindParamInfo(request->parameterNumber);
        if (!info)
            return Fail();
        request->range = info->range;
        return UInt(FF_SUCCESS);
    }
    case FF_GET_PARAM_GROUP: {
        auto* request = static_cast<GetStringStruct*>(input.PointerValue);
        const auto* info = request ? prototype->FindParamInfo(request->parameterNumber) : nullptr;
        if (!info)
            return Fail();
        return CopyString(request, info->group);
    }
    case FF_GET_PARAM_DISPLAY_NAME: {
        auto* request = static_cast<GetStringStruct*>(input.PointerValue);
        CFFGLPlugin* source = InstanceOrPrototype(id);
        const auto* info = request && source ? source->FindParamInfo(request->parameterNumber) : nullptr;
        if (!info)
            return Fail();
        return CopyString(request, info->displayName);
    }
    case FF_GET_PARAMETER_VISIBILITY: {
        CFFGLPlugin* source = InstanceOrPrototype(id);
        const auto* info = source ? source->FindParamInfo(input.UIntValue) : nullptr;
        return info ? UInt(info->visible ? 1 : 0) : Fail();
    }
    case FF_GET_NUM_PARAMETER_ELEMENTS: {
        CFFGLPlugin* source = InstanceOrPrototype(id);
        const auto* info = source ? source->FindParamInfo(input.UIntValue) : nullptr;
        return info ? UInt(info->elementCount) : Fail();
    }
    case FF_GET_PARAMETER_ELEMENT_NAME: {
        auto* request = static_cast<GetParameterElementNameStruct*>(input.PointerValue);
        CFFGLPlugin* source = InstanceOrPrototype(id);
        const auto* info = request && source ? source->FindParamInfo(request->ParameterNumber) : nullptr;
        if (!info || request->ElementNumber >= info->elements.size())
            return Pointer(nullptr);
        return Pointer(info->elements[request->ElementNumber].name.c_str());
    }
    case FF_GET_PARAMETER_ELEMENT_VALUE: {
        auto* request = static_cast<GetParameterElementValueStruct*>(input.PointerValue);
        CFFGLPlugin* source = InstanceOrPrototype(id);
        const auto* info = request && source ? source->FindParamInfo(request->ParameterNumber) : nullptr;
        if (!info || request->ElementNumber >= info->elements.size())
            return Fail();
        return FloatToFFMixed(info->elements[request->ElementNumber].value);
    }
    case FF_GET_NUM_ELEMENT_SEPARATORS: return UInt(0);
    case FF_GET_SEPARATOR_ELEMENT_INDEX: return UInt(0xFFFFFFFFu);
    case FF_GET_NUM_FILE_PARAMETER_EXTENSIONS: return UInt(0);
    case FF_GET_FILE_PARAMETER_EXTENSION: return Pointer(nullptr);
    default: return Fail();
    }
}

FFMixed InstanceCall(FFUInt32 code, FFMixed input, const LiveInstance& instance)
{
    CFFGLPlugin* object = instance.object;
    switch (code) {
    case FF_GET_PARAMETER_DISPLAY: {
        const char* text = object->GetParameterDisplay(input.UIntValue);
        return text ? Pointer(text) : Fail();
    }
    case FF_SET_PARAMETER: {
        const auto* request = static_cast<const SetParameterStruct*>(input.PointerValue);
        if (!request || !object->FindParamInfo(request->ParameterNumber))
            return Fail();
        const auto* info = object->FindParamInfo(request->ParameterNumber);
        if (info->type == FF_TYPE_TEXT || info->type == FF_TYPE_FILE)
            return UInt(object->SetTextParameter(request->ParameterNumber,
                                                 static_cast<const char*>(request->NewParameterValue.PointerValue)));
        return UInt(object->SetFloatParameter(request->ParameterNumber, FFMixedToFloat(request->NewParameterValue)));
    }
    case FF_GET_PARAMETER: {
        const auto* info = object->FindParamInfo(input.UIntValue);
        if (!info)
            return Fail();
        if (info->type == FF_TYPE_TEXT || info->type == FF_TYPE_FILE)
            return Pointer(object->GetTextParameter(input.UIntValue));
        return FloatToFFMixed(object->GetFloatParameter(input.UIntValue));
    }
    case FF_GET_INPUT_STATUS: return UInt(object->GetInputStatus(input.UIntValue));
    case FF_PROCESS_OPENGL: return ProcessOpenGL(instance, static_cast<ProcessOpenGLStruct*>(input.PointerValue));
    case FF_DEINSTANTIATE_GL: return DeinstantiateGL(instance);
    case FF_SET_TIME: {
        const auto* time = static_cast<const double*>(input.PointerValue);
        return time ? UInt(object->SetTime(*time)) : Fail();
    }
    case FF_CONNECT: {
        const FFResult r = object->Connect();
        object->SetConnected(true);
        return UInt(r);
    }
    case FF_DISCONNECT: {
        const FFResult r = object->Disconnect();
        object->SetConnected(false);
        return UInt(r);
    }
    case FF_RESIZE: return UInt(object->Resize(static_cast<const FFGLViewportStruct*>(input.PointerValue)));
    case FF_SET_BEATINFO: {
        const auto* beat = static_cast<const SetBeatinfoStruct*>(input.PointerValue);
        if (!beat)
            return Fail();
        object->SetBeatInfo(beat->bpm, beat->barPhase);
        return UInt(FF_SUCCESS);
    }
    case FF_SET_HOSTINFO: {
        const auto* host = static_cast<const SetHostinfoStruct*>(input.PointerValue);
        if (!host)
            return Fail();
        object->SetHostInfo(host->name, host->version);
        return UInt(FF_SUCCESS);
    }
    case FF_SET_SAMPLERATE: object->SetSampleRate(input.UIntValue); return UInt(FF_SUCCESS);
    case FF_GET_PARAMETER_EVENTS: {
        auto* events = static_cast<GetParamEventsStruct*>(input.PointerValue);
        if (!events)
            return Fail();
        object->GetParamsEventsNotification();
        // Parameters never change their own visibility or labels here.
        events->numEvents = 0;
        return UInt(FF_SUCCESS);
    }
    case FF_ENABLE_PLUGIN_CAP: return UInt(object->EnablePluginCap(input.UIntValue));
    case FF_SET_PARAMETER_ELEMENT_VALUE: return Fail();
    default: return Fail();
    }
}

FFMixed DispatchUnguarded(FFUInt32 code, FFMixed input, FFInstanceID id)
{
    switch (code) {
    case FF_GET_INFO: return g_CurrPluginInfo ? Pointer(g_CurrPluginInfo->GetPluginInfo()) : Fail();
    case FF_GET_EXTENDED_INFO: return g_CurrPluginInfo ? Pointer(g_CurrPluginInfo->GetPluginExtendedInfo()) : Fail();
    case FF_INITIALISE_V2: return UInt(Prototype() ? FF_SUCCESS : FF_FAIL);
    case FF_DEINITIALISE:
        if (!g_CurrPluginInfo)
            return Fail();
        DeletePrototype();
        return UInt(FF_SUCCESS);
    case FF_GET_PLUGIN_CAPS: return GetCaps(input.UIntValue);
    case FF_GET_PLUGIN_SHORT_NAME: return Pointer(nullptr);
    case FF_GET_THUMBNAIL: return NoThumbnail(static_cast<GetThumbnailStruct*>(input.PointerValue));
    case FF_INSTANTIATE_GL: return InstantiateGL(static_cast<const FFGLViewportStruct*>(input.PointerValue));

    case FF_GET_NUM_PARAMETERS:
    case FF_GET_PARAMETER_NAME:
    case FF_GET_PARAMETER_DEFAULT:
    case FF_GET_PARAMETER_TYPE:
    case FF_GET_PARAMETER_USAGE:
    case FF_GET_RANGE:
    case FF_GET_PARAM_GROUP:
    case FF_GET_PARAM_DISPLAY_NAME:
    case FF_GET_PARAMETER_VISIBILITY:
    case FF_GET_NUM_PARAMETER_ELEMENTS:
    case FF_GET_PARAMETER_ELEMENT_NAME:
    case FF_GET_PARAMETER_ELEMENT_VALUE:
    case FF_GET_NUM_ELEMENT_SEPARATORS:
    case FF_GET_SEPARATOR_ELEMENT_INDEX:
    case FF_GET_NUM_FILE_PARAMETER_EXTENSIONS:
    case FF_GET_FILE_PARAMETER_EXTENSION: return Parameter(code, input, id);

    default: break;
    }
    LiveInstance instance;
    if (!FindLive(id, &instance))
        return Fail();
    return InstanceCall(code, input, instance);
}

}  // namespace

FFMixed Dispatch(FFUInt32 functionCode, FFMixed inputValue, FFInstanceID instanceID) noexcept
{
    try {
        return DispatchUnguarded(functionCode, inputValue, instanceID);
    }
    catch (...) {
        return Fail();
    }
}

size_t LiveInstanceCount()
{
    Registry& r = State();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.live.size();
}

size_t WaitingReleaseCount()
{
    return State().parkedCount.load();
}

}  // namespace ffgl
