#include "ffgl/FFGLPlugin.h"

#include <cmath>

CFFGLPlugin::CFFGLPlugin() = default;
CFFGLPlugin::~CFFGLPlugin() = default;

FFResult CFFGLPlugin::InitGL(const FFGLViewportStruct* viewport)
{
    if (viewport)
        currentViewport = *viewport;
    return FF_SUCCESS;
}

FFResult CFFGLPlugin::DeInitGL() { return FF_SUCCESS; }

const char* CFFGLPlugin::GetParameterDisplay(FFUInt32) { return nullptr; }

FFResult CFFGLPlugin::SetFloatParameter(FFUInt32, float) { return FF_FAIL; }

FFResult CFFGLPlugin::SetTextParameter(FFUInt32, const char*) { return FF_FAIL; }

float CFFGLPlugin::GetFloatParameter(FFUInt32) { return 0.0f; }

const char* CFFGLPlugin::GetTextParameter(FFUInt32) { return nullptr; }

FFResult CFFGLPlugin::ProcessOpenGL(ProcessOpenGLStruct*) { return FF_FAIL; }

FFResult CFFGLPlugin::SetTime(double time)
{
    if (!std::isfinite(time))
        return FF_FAIL;
    hostTime = time;
    return FF_SUCCESS;
}

void CFFGLPlugin::SetBeatInfo(float newBpm, float newBarPhase)
{
    // Keep the last sane values: a NaN tempo or phase would poison every
    // clock derived from them.
    if (std::isfinite(newBpm))
        bpm = newBpm;
    if (std::isfinite(newBarPhase))
        barPhase = newBarPhase;
}

void CFFGLPlugin::SetHostInfo(const char* name, const char* version)
{
    hostName = name ? name : "";
    hostVersion = version ? version : "";
}

void CFFGLPlugin::SetSampleRate(FFUInt32) {}

void CFFGLPlugin::GetParamsEventsNotification() {}

FFResult CFFGLPlugin::GetInputStatus(FFUInt32 index)
{
    return index < GetMaxInputs() ? FF_INPUT_INUSE : FF_FAIL;
}

FFResult CFFGLPlugin::Connect() { return FF_SUCCESS; }

FFResult CFFGLPlugin::Disconnect() { return FF_SUCCESS; }

// A viewport that no render target can match would fail every frame: an
// instance is refused one, and a resize to one keeps the size it had.
bool ViewportFitsTargets(const FFGLViewportStruct& viewport)
{
    constexpr FFUInt32 kMaxViewportSide = 16384;
    return viewport.width <= kMaxViewportSide && viewport.height <= kMaxViewportSide;
}

FFResult CFFGLPlugin::Resize(const FFGLViewportStruct* viewport)
{
    if (!viewport || !ViewportFitsTargets(*viewport))
        return FF_FAIL;
    currentViewport = *viewport;
    return FF_SUCCESS;
}

FFResult CFFGLPlugin::EnablePluginCap(FFUInt32) { return FF_FAIL; }
