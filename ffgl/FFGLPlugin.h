// One plug-in instance as the entry point sees it. The virtual operations are
// declared in the order hosts' instances rely on; derived classes extend the
// list after them.
#pragma once

#include "ffgl/FFGLPluginManager.h"

#include <string>

// Whether render targets of the viewport's size can exist at all.
bool ViewportFitsTargets(const FFGLViewportStruct& viewport);

class CFFGLPlugin : public CFFGLPluginManager {
public:
    CFFGLPlugin();
    ~CFFGLPlugin() override;

    virtual FFResult InitGL(const FFGLViewportStruct* viewport);
    virtual FFResult DeInitGL();
    virtual const char* GetParameterDisplay(FFUInt32 index);
    virtual FFResult SetFloatParameter(FFUInt32 index, float value);
    virtual FFResult SetTextParameter(FFUInt32 index, const char* value);
    virtual float GetFloatParameter(FFUInt32 index);
    virtual const char* GetTextParameter(FFUInt32 index);
    virtual FFResult ProcessOpenGL(ProcessOpenGLStruct* frame);
    virtual FFResult SetTime(double time);
    virtual void SetBeatInfo(float bpm, float barPhase);
    virtual void SetHostInfo(const char* name, const char* version);
    virtual void SetSampleRate(FFUInt32 sampleRate);
    virtual void GetParamsEventsNotification();
    virtual FFResult GetInputStatus(FFUInt32 index);
    virtual FFResult Connect();
    virtual FFResult Disconnect();
    virtual FFResult Resize(const FFGLViewportStruct* viewport);
    virtual FFResult EnablePluginCap(FFUInt32 cap);

    bool IsConnected() const { return m_connected; }
    void SetConnected(bool connected) { m_connected = connected; }

    const FFGLViewportStruct& GetViewport() const { return currentViewport; }
    double GetHostTime() const { return hostTime; }

protected:
    FFGLViewportStruct currentViewport{0, 0, 0, 0};
    double hostTime = 0.0;
    float bpm = 120.0f;
    float barPhase = 0.0f;
    std::string hostName;
    std::string hostVersion;

private:
    bool m_connected = false;
};
