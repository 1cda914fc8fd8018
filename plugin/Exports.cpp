// The library's two exported entry points. Everything behind them is in the
// kit's dispatch; no exception may leave through here.
#include "ffgl/FFGL.h"
#include "ffgl/FFGLDispatch.h"
#include "ffgl/FFGLLog.h"

#if defined(_WIN32)
#define QIVI_EXPORT extern "C" __declspec(dllexport)
#else
#define QIVI_EXPORT extern "C" __attribute__((visibility("default")))
#endif

QIVI_EXPORT FFMixed FF_CALL plugMain(FFUInt32 functionCode, FFMixed inputValue, FFInstanceID instanceID)
{
    return ffgl::Dispatch(functionCode, inputValue, instanceID);
}

QIVI_EXPORT void FF_CALL SetLogCallback(PFNLog logCallback)
{
    ffgl::SetHostLogCallback(logCallback);
}
