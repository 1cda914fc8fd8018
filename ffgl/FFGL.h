// Binary interface of FreeFrame GL 2.x as hosts speak it: entry-point
// signature, function codes, structure layouts and value conventions.
// Shared by the plug-in side of our kit and by our headless host.
#pragma once

#include <cstdint>

#if defined(_WIN32)
// Under 32-bit Windows the entry point and log callback use __stdcall, so host and plug-in agree
// on who pops arguments; elsewhere the calling convention is left as the default.
#define FF_CALL __stdcall
#else
#define FF_CALL
#endif

using FFUInt16 = uint16_t;
using FFUInt32 = uint32_t;
using FFUInt64 = uint64_t;
using FFResult = FFUInt32;
using FFInstanceID = void*;

// One pointer-sized argument or result that holds either a 32-bit number or a pointer; the
// function code decides which member is meaningful.
union FFMixed {
    FFUInt32 UIntValue;
    void* PointerValue;
};
// The entry point passes and returns this union by value, so it must occupy exactly one pointer
// slot on every build.
static_assert(sizeof(FFMixed) == sizeof(void*), "FFMixed is pointer sized");

// Return codes. Float and UInt results live in the low 32 bits only.
constexpr FFUInt32 FF_SUCCESS = 0;
// All bits set, so it cannot be mistaken for FF_SUCCESS; FF_TRUE and FF_INPUT_INUSE share the
// value 1 and are told apart only by which function code produced them.
constexpr FFUInt32 FF_FAIL = 0xFFFFFFFFu;
constexpr FFUInt32 FF_TRUE = 1;
constexpr FFUInt32 FF_FALSE = 0;
constexpr FFUInt32 FF_INPUT_INUSE = 1;

// Function codes.
enum : FFUInt32 {
    // These are fixed wire numbers that hosts send; the gaps in the numbering are codes this
    // header does not declare, and they must not be renumbered.
    FF_GET_INFO = 0,
    FF_DEINITIALISE = 2,
    FF_GET_NUM_PARAMETERS = 4,
    FF_GET_PARAMETER_NAME = 5,
    FF_GET_PARAMETER_DEFAULT = 6,
    FF_GET_PARAMETER_DISPLAY = 7,
    FF_SET_PARAMETER = 8,
    FF_GET_PARAMETER = 9,
    FF_GET_PLUGIN_CAPS = 10,
    FF_GET_EXTENDED_INFO = 13,
    FF_GET_PARAMETER_TYPE = 15,
    FF_GET_INPUT_STATUS = 16,
    FF_PROCESS_OPENGL = 17,
    FF_INSTANTIATE_GL = 18,
    FF_DEINSTANTIATE_GL = 19,
    FF_SET_TIME = 20,
    FF_CONNECT = 21,
    FF_DISCONNECT = 22,
    FF_RESIZE = 23,
    FF_GET_NUM_PARAMETER_ELEMENTS = 31,
    FF_GET_PARAMETER_USAGE = 32,
    FF_GET_PLUGIN_SHORT_NAME = 33,
    FF_INITIALISE_V2 = 34,
    FF_GET_PARAMETER_ELEMENT_NAME = 35,
    FF_GET_PARAMETER_ELEMENT_VALUE = 36,
    FF_SET_PARAMETER_ELEMENT_VALUE = 37,
    FF_SET_BEATINFO = 38,
    FF_SET_HOSTINFO = 39,
    FF_SET_SAMPLERATE = 40,
    FF_GET_RANGE = 41,
    FF_GET_THUMBNAIL = 42,
    FF_GET_NUM_FILE_PARAMETER_EXTENSIONS = 43,
    FF_GET_FILE_PARAMETER_EXTENSION = 44,
    FF_GET_PARAMETER_VISIBILITY = 45,
    FF_GET_PARAMETER_EVENTS = 46,
    FF_GET_NUM_ELEMENT_SEPARATORS = 47,
    FF_GET_SEPARATOR_ELEMENT_INDEX = 48,
    FF_ENABLE_PLUGIN_CAP = 49,
    FF_GET_PARAM_GROUP = 50,
    FF_GET_PARAM_DISPLAY_NAME = 51,
};

// Capability codes for FF_GET_PLUGIN_CAPS.
enum : FFUInt32 {
    FF_CAP_SET_TIME = 5,
    FF_CAP_MINIMUM_INPUT_FRAMES = 10,
    FF_CAP_MAXIMUM_INPUT_FRAMES = 11,
    FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION = 16,
};

// Plug-in types.
enum : FFUInt32 { FF_EFFECT = 0, FF_SOURCE = 1, FF_MIXER = 2 };

// Parameter types.
enum : FFUInt32 {
    FF_TYPE_BOOLEAN = 0,
    FF_TYPE_EVENT = 1,
    FF_TYPE_RED = 2,
    FF_TYPE_GREEN = 3,
    FF_TYPE_BLUE = 4,
    FF_TYPE_XPOS = 5,
    FF_TYPE_YPOS = 6,
    FF_TYPE_STANDARD = 10,
    FF_TYPE_OPTION = 11,
    FF_TYPE_BUFFER = 12,
    FF_TYPE_INTEGER = 13,
    FF_TYPE_FILE = 14,
    FF_TYPE_TEXT = 100,
    FF_TYPE_HUE = 200,
    FF_TYPE_SATURATION = 201,
    FF_TYPE_BRIGHTNESS = 202,
    FF_TYPE_ALPHA = 203,
};

// Values returned for FF_GET_PARAMETER_USAGE.
enum : FFUInt32 { FF_USAGE_STANDARD = 0, FF_USAGE_FFT = 1 };

// On x86-64 this is 4 + 4 + 4 + 16 + 4 = 32 bytes with no padding, matching the assertion below;
// ID and name are fixed-size arrays embedded in the struct, not pointers.
struct PluginInfoStruct {
    FFUInt32 APIMajorVersion;
    FFUInt32 APIMinorVersion;
    char PluginUniqueID[4];
    char PluginName[16];
    FFUInt32 PluginType;
};

// On x86-64: 4 + 4 for the versions, 8 + 8 for the two pointers, 4 for the size plus 4 padding,
// then 8 for the block pointer, 40 bytes in all.
struct PluginExtendedInfoStruct {
    FFUInt32 PluginMajorVersion;
    FFUInt32 PluginMinorVersion;
    const char* Description;
    const char* About;
    FFUInt32 FreeFrameExtendedDataSize;
    void* FreeFrameExtendedDataBlock;
};

struct FFGLViewportStruct {
    FFUInt32 x, y, width, height;
};

struct FFGLTextureStruct {
    FFUInt32 Width;
    FFUInt32 Height;
    FFUInt32 HardwareWidth;
    FFUInt32 HardwareHeight;
    FFUInt32 Handle;
};

// The array holds numInputTextures pointers; on x86-64 the layout is 4 + 4 padding + 8 + 4 + 4
// padding = 24.
struct ProcessOpenGLStruct {
    FFUInt32 numInputTextures;
    FFGLTextureStruct** inputTextures;
    FFUInt32 HostFBO;
};

// The value carries float bits or a text pointer, depending on the parameter's type; 4 + 4 padding
// + 8 = 16 bytes on x86-64.
struct SetParameterStruct {
    FFUInt32 ParameterNumber;
    FFMixed NewParameterValue;
};

struct SetBeatinfoStruct {
    float bpm;
    float barPhase;
};

struct SetHostinfoStruct {
    const char* name;
    const char* version;
};

struct RangeStruct {
    float min;
    float max;
};

// Three 4-byte fields with no padding, 12 bytes.
struct GetRangeStruct {
    FFUInt32 parameterNumber;
    RangeStruct range;
};

struct StringBufferStruct {
    char* address;
    FFUInt32 maxToWrite;
};

// On x86-64: 4 + 4 padding, then the buffer's 8-byte pointer and 4-byte limit padded to 16, giving
// 24.
struct GetStringStruct {
    FFUInt32 parameterNumber;
    StringBufferStruct stringBuffer;
};

struct GetParameterElementNameStruct {
    FFUInt32 ParameterNumber;
    FFUInt32 ElementNumber;
};

struct GetParameterElementValueStruct {
    FFUInt32 ParameterNumber;
    FFUInt32 ElementNumber;
};

struct SetParameterElementValueStruct {
    FFUInt32 ParameterNumber;
    FFUInt32 ElementNumber;
    FFMixed NewParameterValue;
};

struct GetThumbnailStruct {
    FFUInt32 width;
    FFUInt32 height;
    void* rgbaPixelBuffer;
};

struct GetSeparatorElementIndexStruct {
    FFUInt32 ParameterNumber;
    FFUInt32 SeparatorIndex;
};

struct GetFileParameterExtensionStruct {
    FFUInt32 ParameterNumber;
    FFUInt32 ExtensionNumber;
};

struct ParamEventStruct {
    FFUInt32 ParameterNumber;
    FFUInt64 eventFlags;
};

struct GetParamEventsStruct {
    FFUInt32 numEvents;
    ParamEventStruct* events;
};

#if defined(__x86_64__) || defined(_M_X64)
static_assert(sizeof(PluginInfoStruct) == 32, "layout");
static_assert(sizeof(PluginExtendedInfoStruct) == 40, "layout");
static_assert(sizeof(FFGLTextureStruct) == 20, "layout");
static_assert(sizeof(ProcessOpenGLStruct) == 24, "layout");
static_assert(sizeof(SetParameterStruct) == 16, "layout");
static_assert(sizeof(GetRangeStruct) == 12, "layout");
static_assert(sizeof(GetStringStruct) == 24, "layout");
static_assert(sizeof(SetParameterElementValueStruct) == 16, "layout");
#endif

using PFNLog = void(FF_CALL*)(const char*);
using FF_Main_FuncPtr = FFMixed(FF_CALL*)(FFUInt32, FFMixed, FFInstanceID);
using FF_SetLogCallback_FuncPtr = void(FF_CALL*)(PFNLog);

// Helpers for the float-in-UIntValue convention.
inline float FFMixedToFloat(FFMixed m)
{
    // Copies the bits rather than reading a float through the union or a cast, which avoids
    // aliasing rules; bits 0x3F800000 give 1.0f.
    float f;
    FFUInt32 u = m.UIntValue;
    static_assert(sizeof(f) == sizeof(u), "float is 32 bits");
    __builtin_memcpy(&f, &u, sizeof f);
    return f;
}

inline FFMixed FloatToFFMixed(float f)
{
    // Clearing the whole pointer first leaves the bytes beyond the 32-bit member zero instead of
    // leftover stack contents, so on 64-bit builds only the float's bits are set.
    FFMixed m;
    m.PointerValue = nullptr;
    __builtin_memcpy(&m.UIntValue, &f, sizeof f);
    return m;
}
