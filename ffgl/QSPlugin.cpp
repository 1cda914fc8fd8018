/*
 * Runs the quick-start plug-in life cycle on top of the framework's base class. Parameters are
 * registered with the host and declared as uniforms of the main fragment program, and InitGL
 * compiles that program and builds the quad. ProcessOpenGL checks the frame, steps the clock,
 * binds the program, sends the clock and parameter uniforms, then calls OnUpdate and OnRender.
 * DeInitGL frees the GL objects before OnGLRelease. A parameter's host index is the order in which
 * AddParam received it.
 */
#include "ffgl/QSPlugin.h"

#include "ffgl/Scoped.h"
#include "platform/Platform.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace ffglqs {

// The wall clock counts from construction, so an instance's time starts when it was made, not at
// InitGL.
Plugin::Plugin() : m_startStamp(platform::WallClockNanos()) {}

Plugin::~Plugin() = default;

void Plugin::AddParam(std::shared_ptr<Param> param)
{
    if (!param)
        return;
    // The new host index comes from the base class's count. It matches the parameter's position in
    // m_params only while every parameter comes in through here, and SetFloatParameter and
    // GetFloatParameter index by that position.
    const FFUInt32 index = GetNumParams();
    SetParamInfo(index, param->GetName().c_str(), param->GetType(), param->GetValue());
    if (auto range = std::dynamic_pointer_cast<ParamRange>(param)) {
        SetParamRange(index, range->GetMin(), range->GetMax());
    }
    else if (auto option = std::dynamic_pointer_cast<ParamOption>(param)) {
        std::vector<ParamElement> elements;
        const auto& labels = option->GetLabels();
        // Each label becomes an element whose value is its index: three labels map to 0, 1 and 2.
        // The range 0..2 matches what ParamOption::SetValue clamps to.
        for (size_t i = 0; i < labels.size(); ++i)
            elements.push_back({labels[i], static_cast<float>(i)});
        SetParamElements(index, elements);
        SetParamRange(index, 0.0f, labels.empty() ? 0.0f : static_cast<float>(labels.size() - 1));
    }
    m_params.push_back(std::move(param));
}

std::shared_ptr<Param> Plugin::GetParam(const std::string& name) const
{
    for (const auto& p : m_params)
        if (p->GetName() == name)
            return p;
    return nullptr;
}

float Plugin::GetParamValue(const std::string& name, float fallback) const
{
    for (const auto& p : m_params)
        if (p->GetName() == name)
            return p->GetValue();
    return fallback;
}

bool Plugin::HasParam(const std::string& name) const { return GetParam(name) != nullptr; }

FFResult Plugin::SetFloatParameter(FFUInt32 index, float value)
{
    if (index >= m_params.size())
        return FF_FAIL;
    return m_params[index]->SetValue(value) ? FF_SUCCESS : FF_FAIL;
}

float Plugin::GetFloatParameter(FFUInt32 index)
{
    return index < m_params.size() ? m_params[index]->GetValue() : 0.0f;
}

const char* Plugin::GetParameterDisplay(FFUInt32 index)
{
    // One buffer for all instances, as hosts expect: they copy it at once. One
    // per thread, so hosts that ask from several threads never share it.
    thread_local char display[16];
    if (index >= m_params.size())
        return nullptr;
    std::snprintf(display, sizeof display, "%f", static_cast<double>(m_params[index]->GetValue()));
    return display;
}

std::string Plugin::BuildFragmentTextFor(const std::string& code) const
{
    std::string text = FragmentHeaderText();
    for (const auto& p : m_params) {
        // Boolean and event parameters become bool uniforms, which SendParams fills with SetInt;
        // every other type is a float. The parameter name is inserted as-is, so it must be a valid
        // GLSL identifier.
        const bool isBool = p->GetType() == FF_TYPE_BOOLEAN || p->GetType() == FF_TYPE_EVENT;
        text += isBool ? "uniform bool " : "uniform float ";
        text += p->GetName();
        text += ";\n";
    }
    text += code;
    return text;
}

FFResult Plugin::InitGL(const FFGLViewportStruct* viewport)
{
    if (!viewport)
        return FF_FAIL;
    ffglex::CallStateScope call;
    currentViewport = *viewport;
    if (!m_shader.Compile(VertexShaderText(), BuildFragmentText()))
        return FF_FAIL;
    if (!m_quad.Initialise())
        return FF_FAIL;
    return OnGLInit() == FF_SUCCESS ? FF_SUCCESS : FF_FAIL;
}

FFResult Plugin::DeInitGL()
{
    ffglex::CallStateScope call;
    m_shader.FreeGLResources();
    m_quad.Release();
    OnGLRelease();
    return FF_SUCCESS;
}

namespace {
std::atomic<bool> s_hostClockForTesting{false};
}  // namespace

bool Plugin::HostClockEnabled()
{
    static std::once_flag once;
    static bool enabled = false;
    // The environment is read once per process and later changes to it are not seen; the testing
    // switch can still turn host time on.
    std::call_once(once, [] { enabled = platform::GetEnv("FX_DEMO_CLOCK", nullptr); });
    return enabled || s_hostClockForTesting.load();
}

void Plugin::FollowHostClockForTesting(bool on) { s_hostClockForTesting = on; }

void Plugin::StepHostClock(double hostSeconds, ClockValues& clock)
{
    // Example: host time 5000.5 s wraps to 904.5. If the last time was 904.4, deltaTime is about
    // 0.1. A step backwards (wrap or seek) gives 0, and a jump forward of 3 s gives 0.25.
    const float t = static_cast<float>(std::fmod(hostSeconds, 4096.0));
    const float d = t - clock.lastTime;
    clock.time = t;
    clock.deltaTime = d > 0.25f ? 0.25f : (d > 0.0f ? d : 0.0f);
    clock.lastTime = t;
}

void Plugin::StepWallClock(int64_t nanosSinceStart, ClockValues& clock)
{
    // 2,500,000,000 ns gives 2.5 s. Unlike the host step, deltaTime is not capped, so the first
    // frame's step is the whole time since construction.
    const float t = static_cast<float>(nanosSinceStart) / 1000000.0f / 1000.0f;
    clock.deltaTime = t - clock.lastTime;
    clock.time = t;
    clock.lastTime = t;
}

void Plugin::UpdateClock()
{
    // The counter advances first, so the first processed frame sends frame 1.
    ++m_frame;
    if (HostClockEnabled())
        StepHostClock(hostTime, m_clock);
    else
        StepWallClock(platform::WallClockNanos() - m_startStamp, m_clock);
}

void Plugin::SendDefaultUniforms(ffglex::FFGLShader& program)
{
    program.Set("time", m_clock.time);
    program.Set("deltaTime", m_clock.deltaTime);
    program.SetInt("frame", m_frame);
    program.Set("resolution", static_cast<float>(currentViewport.width), static_cast<float>(currentViewport.height));
    program.Set("bpm", bpm);
    program.Set("phase", barPhase);
}

void Plugin::SendParams(ffglex::FFGLShader& program)
{
    for (const auto& p : m_params) {
        const bool isBool = p->GetType() == FF_TYPE_BOOLEAN || p->GetType() == FF_TYPE_EVENT;
        // Values above 0.5 count as true: a host sending 1.0 gives 1, and 0.0 gives 0.
        if (isBool)
            program.SetInt(p->GetName().c_str(), p->GetValue() > 0.5f ? 1 : 0);
        else
            program.Set(p->GetName().c_str(), p->GetValue());
    }
}

// A frame that cannot be drawn is refused before anything changes: drawing it
// would leave a GL error in the host's context.
bool Plugin::FrameIsDrawable(const ProcessOpenGLStruct& frame) const
{
    // Only the inputs the plug-in reads; a count beyond them says nothing
    // about how long the host's array is.
    if (frame.inputTextures) {
        const FFUInt32 count = std::min<FFUInt32>(frame.numInputTextures, GetMaxInputs());
        for (FFUInt32 i = 0; i < count; ++i) {
            const FFGLTextureStruct* input = frame.inputTextures[i];
            if (input && !ffgl::IsLive2DTexture(input->Handle))
                return false;
        }
    }
    return ffgl::DrawFramebufferComplete();
}

FFResult Plugin::ProcessOpenGL(ProcessOpenGLStruct* frame)
{
    // The refusal comes before the call scope, the clock step and any binding. A refused frame
    // therefore changes no GL state and advances neither time nor frame.
    if (!frame || !m_shader.IsReady() || !FrameIsDrawable(*frame))
        return FF_FAIL;
    // Every GL state this frame changes is saved here and given back here.
    ffglex::CallStateScope call;
    UpdateClock();
    // The program stays bound through OnUpdate and OnRender, so uniforms those hooks set go to the
    // main program unless they bind another.
    ffglex::ScopedShaderBinding bind(m_shader.GetGLID());
    SendDefaultUniforms(m_shader);
    SendParams(m_shader);
    OnUpdate();
    return OnRender(frame) == FF_SUCCESS ? FF_SUCCESS : FF_FAIL;
}

FFResult Plugin::OnGLInit() { return FF_SUCCESS; }

void Plugin::OnUpdate() {}

FFResult Plugin::OnRender(ProcessOpenGLStruct*) { return FF_SUCCESS; }

void Plugin::OnGLRelease() {}

}  // namespace ffglqs
