// Quick-start layer: parameters declared as uniforms of one main program, a
// frame clock, and hooks for GL setup, per-frame rendering and release.
#pragma once

#include "ffgl/FFGLPlugin.h"
#include "ffgl/FFGLPluginInfo.h"
#include "ffgl/QSParams.h"
#include "ffgl/ScreenQuad.h"
#include "ffgl/Shader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ffglqs {

// Identity of a plug-in as the quick-start layer takes it.
struct PluginInfo {
    const char* id;
    const char* name;
    const char* description;
    const char* about;
    FFUInt32 majorVersion;
    FFUInt32 minorVersion;
};

// Builds the process-wide description with API 2.1 for plug-in class T.
template <typename T>
FFResult CreateInstance(CFFGLPlugin** instance)
{
    if (!instance)
        return FF_FAIL;
    *instance = new T();
    return FF_SUCCESS;
}

template <typename T>
CFFGLPluginInfo CreatePlugin(const PluginInfo& info, FFUInt32 pluginType)
{
    return CFFGLPluginInfo(&CreateInstance<T>, info.id, info.name, 2, 1, info.majorVersion, info.minorVersion,
                           pluginType, info.description, info.about);
}

class Plugin : public CFFGLPlugin {
public:
    Plugin();
    ~Plugin() override;

    FFResult InitGL(const FFGLViewportStruct* viewport) override;
    FFResult DeInitGL() override;
    const char* GetParameterDisplay(FFUInt32 index) override;
    FFResult SetFloatParameter(FFUInt32 index, float value) override;
    float GetFloatParameter(FFUInt32 index) override;
    FFResult ProcessOpenGL(ProcessOpenGLStruct* frame) override;
    bool FrameIsDrawable(const ProcessOpenGLStruct& frame) const;

    // Hooks for the concrete plug-in, in this order in the vtable.
    virtual FFResult OnGLInit();
    virtual void OnUpdate();
    virtual FFResult OnRender(ProcessOpenGLStruct* frame);
    virtual void OnGLRelease();

    // Frame clock as last updated.
    float GetTime() const { return m_clock.time; }
    float GetDeltaTime() const { return m_clock.deltaTime; }
    int GetFrame() const { return m_frame; }
    float GetBpm() const { return bpm; }
    float GetPhase() const { return barPhase; }

    // Lookup by name; null / fallback when there is no such parameter.
    std::shared_ptr<Param> GetParam(const std::string& name) const;
    float GetParamValue(const std::string& name, float fallback) const;
    bool HasParam(const std::string& name) const;
    const std::vector<std::shared_ptr<Param>>& GetParams() const { return m_params; }

    // The complete fragment text of the main program, as compiled.
    std::string BuildFragmentText() const { return BuildFragmentTextFor(m_fragmentCode); }
    // SDK header + one uniform per parameter + `code`.
    std::string BuildFragmentTextFor(const std::string& code) const;

    // Process-wide switch: time follows the host clock.
    static bool HostClockEnabled();
    // For tests that compare the pictures of instances made at different
    // moments: while on, time follows the host clock whatever the
    // environment says.
    static void FollowHostClockForTesting(bool on);

    // Uniform sends usable on any program of this plug-in.
    void SendDefaultUniforms(ffglex::FFGLShader& program);
    void SendParams(ffglex::FFGLShader& program);

    ffglex::FFGLShader& GetMainShader() { return m_shader; }

    // Advances time, deltaTime and frame exactly as one processed frame does.
    void UpdateClock();

    // One clock step, pure arithmetic: following the host's time (wrapped at
    // 4096 s so float keeps its precision, steps capped at 0.25 s) or the wall
    // clock since construction.
    struct ClockValues {
        float time = 0.0f;
        float deltaTime = 0.0f;
        float lastTime = 0.0f;
    };
    static void StepHostClock(double hostSeconds, ClockValues& clock);
    static void StepWallClock(int64_t nanosSinceStart, ClockValues& clock);

protected:
    void AddParam(std::shared_ptr<Param> param);
    void SetFragmentShader(std::string code) { m_fragmentCode = std::move(code); }
    void SetParamDisplayNameOf(FFUInt32 index, const std::string& displayName)
    {
        SetParamDisplayName(index, displayName);
    }

    // The program header of the plug-in type (effect, source, mixer), fixed
    // by its base class; plain members so the hook slots stay as declared.
    void SetProgramHeaders(const char* vertexText, const char* fragmentHeader)
    {
        m_vertexText = vertexText;
        m_fragmentHeader = fragmentHeader;
    }
    std::string VertexShaderText() const { return m_vertexText; }
    std::string FragmentHeaderText() const { return m_fragmentHeader; }

    ffglex::FFGLShader m_shader;
    ffglex::FFGLScreenQuad m_quad;

private:
    std::vector<std::shared_ptr<Param>> m_params;
    std::string m_fragmentCode;
    const char* m_vertexText = "";
    const char* m_fragmentHeader = "";
    int64_t m_startStamp;
    ClockValues m_clock;
    int m_frame = 0;
};

}  // namespace ffglqs
