#include "fx/FXBase.h"

#include "FxShaders.h"

#include <algorithm>
#include <cmath>

FXBase::FXBase() = default;

FXBase::~FXBase()
{
    // GL objects are released by OnGLRelease in the host's context; a pooled
    // target still held here (host skipped deinstantiation) is given back so
    // the shared list never points into a dead instance.
    fx::PoolRelease(m_scaleHolder);
}

void FXBase::EnablePre(float scale, double pixelBudget, int fixedWidth, int fixedHeight)
{
    m_preOn = true;
    m_preScale = scale;
    m_prePixelBudget = pixelBudget;
    m_preFixedWidth = fixedWidth;
    m_preFixedHeight = fixedHeight;
}

void FXBase::EnableState(float scale, int iterations)
{
    m_stateOn = true;
    m_stateScale = scale;
    m_stateIterations = std::max(1, iterations);
}

void FXBase::EnableHistory(int frames, float scale, float interval)
{
    m_historyFrames = std::min(std::max(frames, 1), 4);
    m_historyScale = scale;
    m_historyInterval = interval;
}

void FXBase::BuildEffect(const std::string& body, int offer3D, int autoMaterial, int maskKind)
{
    m_autoMaterial = std::min(std::max(autoMaterial, 0), 9);
    m_offer3D = offer3D != 0;
    RegisterFrameworkParams(offer3D, maskKind);
    SetAllDisplayNames();

    m_genericInertia = fx::BodyWantsGenericInertia(body);
    fx::AssemblySwitches switches;
    switches.genericInertia = m_genericInertia;
    switches.make3D = m_offer3D;
    switches.motionReveal = m_frameworkMotion;
    switches.brand = m_brandOverlay;
    SetFragmentShader(fx::AssembleMainText(body, switches));
    if (m_preOn)
        m_preSource = fx::AssemblePreText(body);
    if (m_stateOn)
        m_stateSource = fx::AssembleStateText(body);
}

bool FXBase::CompilePass(ffglex::FFGLShader& program, const char* fragmentText)
{
    return program.Compile(fx::shaders::fx_vertex_glsl, fragmentText);
}

bool FXBase::CompileSidePass(ffglex::FFGLShader& program, const std::string& text)
{
    return program.Compile(VertexShaderText(), BuildFragmentTextFor(text));
}

FFResult FXBase::OnGLInit()
{
    namespace s = fx::shaders;
    if (!CompilePass(m_maskDownsample, s::mask_downsample_glsl))
        return FF_FAIL;
    if (!CompilePass(m_maskBlur, s::mask_blur_glsl))
        return FF_FAIL;
    if (m_frameworkMotion && !CompilePass(m_motion, s::motion_glsl))
        return FF_FAIL;
    if (m_stateOn && !CompileSidePass(m_state, m_stateSource))
        return FF_FAIL;
    if (m_preOn && !CompileSidePass(m_pre, m_preSource))
        return FF_FAIL;
    if (m_historyFrames > 0 && !CompilePass(m_historyCopy, s::blit_glsl))
        return FF_FAIL;
    if (!CompilePass(m_physics, s::physics_glsl))
        return FF_FAIL;
    if (!CompilePass(m_inputStabilise, s::input_stabilise_glsl))
        return FF_FAIL;
    if (!CompilePass(m_maskStabilise, s::mask_stabilise_glsl))
        return FF_FAIL;
    if (m_genericInertia && !CompilePass(m_inertiaLowpass, s::inertia_lowpass_glsl))
        return FF_FAIL;
    return FF_SUCCESS;
}

std::vector<FXBase::ProgramText> FXBase::ProgramTexts() const
{
    namespace s = fx::shaders;
    std::vector<ProgramText> texts;
    texts.push_back({"main", VertexShaderText(), BuildFragmentText()});
    if (m_preOn)
        texts.push_back({"pre", VertexShaderText(), BuildFragmentTextFor(m_preSource)});
    if (m_stateOn)
        texts.push_back({"state", VertexShaderText(), BuildFragmentTextFor(m_stateSource)});
    const std::pair<const char*, const char*> passes[] = {
        {"mask downsample", s::mask_downsample_glsl}, {"mask blur", s::mask_blur_glsl},
        {"mask stabilise", s::mask_stabilise_glsl},   {"input stabilise", s::input_stabilise_glsl},
        {"motion", s::motion_glsl},                   {"physics", s::physics_glsl},
        {"inertia low-pass", s::inertia_lowpass_glsl}, {"reveal", s::reveal_glsl},
        {"blit", s::blit_glsl},
    };
    for (const auto& pass : passes)
        texts.push_back({pass.first, s::fx_vertex_glsl, pass.second});
    for (auto& debris : fx::DebrisLayer::FragmentTexts())
        texts.push_back({debris.first, s::fx_vertex_glsl, debris.second});
    return texts;
}

void FXBase::ReleasePrograms()
{
    for (ffglex::FFGLShader* p : {&m_maskDownsample, &m_maskBlur, &m_maskStabilise, &m_inputStabilise, &m_motion,
                                  &m_physics, &m_inertiaLowpass, &m_historyCopy, &m_pre, &m_state, &m_reveal, &m_blit})
        p->FreeGLResources();
}

void FXBase::ReleaseFieldGrid()
{
    m_rawMask.Release();
    m_blurTemp.Release();
    m_maskPair.Release();
    m_motionPair.Release();
    m_physPair.Release();
    m_springPair.Release();
    m_inertiaField.Release();
}

void FXBase::ReleaseAllTargets()
{
    ReleaseFieldGrid();
    m_stabPair.Release();
    m_revealPair.Release();
    fx::PoolRelease(m_scaleHolder);
}

void FXBase::OnGLRelease()
{
    ReleaseAllTargets();
    ReleasePrograms();
    m_debris.Release();

    // Back to the state before the first frame; pair indices and countdowns
    // stay, the next allocation restarts the countdowns it needs.
    m_gridWidth = 0;
    m_stabWidth = 0;
    m_stabHeight = 0;
    m_historySize = 0;
    m_historyWrite = 0;
    m_preSize = 0;
    m_stateSize = 0;
    m_lastCaptureTime = -1.0;
    m_lastStateTime = -1.0;
    m_stabRunning = false;
    m_revealWasActive = false;
    m_revealFailed = false;
    m_blitFailed = false;
}

bool FXBase::EnsureFieldGrid(int height)
{
    const int width = 480;
    const bool needMotion = m_frameworkMotion;
    const bool needInertia = m_genericInertia;
    const bool complete = m_rawMask.IsPresent() && m_blurTemp.IsPresent() && m_maskPair.Present() &&
                          (!needMotion || m_motionPair.Present()) && m_physPair.Present() &&
                          m_springPair.Present() && (!needInertia || m_inertiaField.IsPresent());
    if (m_gridWidth == width && m_gridHeight == height && complete)
        return true;

    m_gridWidth = 0;
    const GLenum f16 = GL_RGBA16F;

    m_rawMask.Release();
    m_blurTemp.Release();
    if (!m_rawMask.Initialise(width, height, f16) || !m_blurTemp.Initialise(width, height, f16))
        return false;
    for (fx::RenderTarget& t : m_maskPair.target) {
        t.Release();
        if (!t.Initialise(width, height, f16))
            return false;
    }
    m_maskCountdown.Restart();

    if (needMotion) {
        if (!m_motionPair.Allocate(width, height, f16, true))
            return false;
        m_motionCountdown.Restart();
    }

    // First targets of the physics and spring pairs, then the second ones.
    for (int i = 0; i < 2; ++i) {
        fx::RenderTarget& phys = m_physPair.target[i];
        fx::RenderTarget& spring = m_springPair.target[i];
        phys.Release();
        spring.Release();
        if (!phys.Initialise(width, height, f16) || !spring.Initialise(width, height, f16))
            return false;
        if (i == 0 && needInertia) {
            m_inertiaField.Release();
            if (!m_inertiaField.Initialise(width, height, f16))
                return false;
        }
        phys.ClearTransparent();
        spring.ClearTransparent();
    }
    m_physCountdown.Restart();
    m_lastFieldTime = -1.0;

    m_gridWidth = width;
    m_gridHeight = height;
    return true;
}

void FXBase::BindEffectInputs() {}
void FXBase::UnbindEffectInputs() {}
void FXBase::AfterFieldPasses() {}
void FXBase::BindBrandInputs(GLuint) {}
void FXBase::UnbindBrandInputs() {}
