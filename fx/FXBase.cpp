#include "fx/FXBase.h"

#include "FxShaders.h"
#include "diag/PassTiming.h"
#include "ffgl/Scoped.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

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
    m_optional.EnablePre(scale, pixelBudget, fixedWidth, fixedHeight);
}

void FXBase::EnableState(float scale, int iterations) { m_optional.EnableState(scale, iterations); }

void FXBase::EnableHistory(int frames, float scale, float interval)
{
    m_optional.EnableHistory(frames, scale, interval);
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
    // Lean variants only where they leave something out.
    for (int path = 0; path < 2; ++path) {
        for (int reveal = 0; reveal < 2; ++reveal) {
            std::string& text = m_leanMainText[path][reveal];
            text.clear();
            const bool pathMatters = m_genericInertia || path == 0;
            const bool revealMatters = m_frameworkMotion || reveal == 0;
            if (!pathMatters || !revealMatters || !(m_genericInertia || m_offer3D || m_frameworkMotion))
                continue;
            fx::AssemblySwitches lean = switches;
            lean.make3D = false;
            lean.inertiaPath = m_genericInertia ? (path == 1 ? 1 : 2) : 0;
            lean.motionReveal = m_frameworkMotion && reveal == 1;
            text = fx::AssembleMainText(body, lean);
        }
    }
    if (m_optional.PreOn())
        m_preSource = fx::AssemblePreText(body);
    if (m_optional.StateOn())
        m_stateSource = fx::AssembleStateText(body);
}

bool FXBase::CompilePass(ffglex::FFGLShader& program, const char* fragmentText)
{
    return program.Compile(fx::shaders::framework_vert_glsl, fragmentText);
}

bool FXBase::CompileSidePass(ffglex::FFGLShader& program, const std::string& text)
{
    return program.Compile(VertexShaderText(), BuildFragmentTextFor(text));
}

FFResult FXBase::OnGLInit()
{
    namespace s = fx::shaders;
    if (!CompilePass(m_maskDownsample, s::mask_downsample_frag_glsl))
        return FF_FAIL;
    for (int path = 0; path < 2; ++path)
        for (int reveal = 0; reveal < 2; ++reveal)
            if (!m_leanMainText[path][reveal].empty() &&
                !CompileSidePass(m_mainLean[path][reveal], m_leanMainText[path][reveal]))
                return FF_FAIL;
    if (!CompilePass(m_maskBlur, s::mask_blur_frag_glsl))
        return FF_FAIL;
    if (m_frameworkMotion && !CompilePass(m_motion, s::motion_frag_glsl))
        return FF_FAIL;
    if (m_optional.StateOn() && !CompileSidePass(m_optional.StateProgram(), m_stateSource))
        return FF_FAIL;
    if (m_optional.PreOn() && !CompileSidePass(m_optional.PreProgram(), m_preSource))
        return FF_FAIL;
    if (m_optional.HistoryFrames() > 0 && !m_optional.BuildCaptureProgram())
        return FF_FAIL;
    if (!CompilePass(m_physicsFlow, s::physics_flow_frag_glsl) || !CompilePass(m_physics, s::physics_frag_glsl))
        return FF_FAIL;
    if (!CompilePass(m_inputStabilise, s::input_stabilise_frag_glsl))
        return FF_FAIL;
    if (!CompilePass(m_maskStabilise, s::mask_stabilise_frag_glsl))
        return FF_FAIL;
    if (m_genericInertia && !CompilePass(m_inertiaLowpass, s::inertia_lowpass_frag_glsl))
        return FF_FAIL;
    return FF_SUCCESS;
}

std::vector<FXBase::ProgramText> FXBase::ProgramTexts() const
{
    namespace s = fx::shaders;
    std::vector<ProgramText> texts;
    texts.push_back({"main", VertexShaderText(), BuildFragmentText()});
    if (m_optional.PreOn())
        texts.push_back({"pre", VertexShaderText(), BuildFragmentTextFor(m_preSource)});
    if (m_optional.StateOn())
        texts.push_back({"state", VertexShaderText(), BuildFragmentTextFor(m_stateSource)});
    const char* paths[2] = {"inertia taps", "inertia field"};
    const char* reveals[2] = {"", ", motion reveal"};
    for (int path = 0; path < 2; ++path)
        for (int reveal = 0; reveal < 2; ++reveal)
            if (!m_leanMainText[path][reveal].empty())
                texts.push_back({std::string("main, lean, ") + paths[path] + reveals[reveal], VertexShaderText(),
                                 BuildFragmentTextFor(m_leanMainText[path][reveal])});
    const std::pair<const char*, const char*> passes[] = {
        {"mask downsample", s::mask_downsample_frag_glsl}, {"mask blur", s::mask_blur_frag_glsl},
        {"mask stabilise", s::mask_stabilise_frag_glsl},   {"input stabilise", s::input_stabilise_frag_glsl},
        {"motion", s::motion_frag_glsl},                   {"physics", s::physics_frag_glsl},
        {"physics flow terms", s::physics_flow_frag_glsl},
        {"inertia low-pass", s::inertia_lowpass_frag_glsl}, {"reveal", s::reveal_frag_glsl},
        {"blit", s::blit_frag_glsl},                       {"history capture", s::history_capture_frag_glsl},
    };
    for (const auto& pass : passes)
        texts.push_back({pass.first, s::framework_vert_glsl, pass.second});
    for (auto& debris : m_debris.ProgramTexts())
        texts.push_back({debris.name, debris.vertex, debris.fragment});
    return texts;
}

void FXBase::ReleasePrograms()
{
    for (ffglex::FFGLShader* p : {&m_maskDownsample, &m_maskBlur, &m_maskStabilise, &m_inputStabilise, &m_motion,
                                  &m_physicsFlow, &m_physics, &m_inertiaLowpass, &m_reveal, &m_blit, &m_mainLean[0][0],
                                  &m_mainLean[0][1], &m_mainLean[1][0], &m_mainLean[1][1]})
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
    m_flowTerms.Release();
    m_ringTerms.Release();
    m_physMirror.Release();
    ReleasePhysicsFramebuffers();
}

namespace {

// A framebuffer that writes several textures at once, on outputs 0, 1, ...;
// 0 when the driver cannot draw into them together.
GLuint MakeMultiOutputFramebuffer(std::initializer_list<GLuint> textures)
{
    const GLenum outputs[3] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2};
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    GLsizei count = 0;
    for (GLuint texture : textures) {
        if (count == 3)
            break;
        glFramebufferTexture2D(GL_FRAMEBUFFER, outputs[count++], GL_TEXTURE_2D, texture, 0);
    }
    glDrawBuffers(count, outputs);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete)
        glDeleteFramebuffers(1, &fbo);
    return complete ? fbo : 0;
}

}  // namespace

bool FXBase::MakePhysicsFramebuffers()
{
    ReleasePhysicsFramebuffers();
    ffglex::ScopedFBOBinding keepBinding(0);
    for (int i = 0; i < 2; ++i)
        m_physicsFbo[i] = MakeMultiOutputFramebuffer({m_springPair.target[i].GetTextureID(),
                                                      m_physPair.target[i].GetTextureID(), m_physMirror.GetTextureID()});
    m_flowFbo = MakeMultiOutputFramebuffer({m_flowTerms.GetTextureID(), m_ringTerms.GetTextureID()});
    if (m_physicsFbo[0] != 0 && m_physicsFbo[1] != 0 && m_flowFbo != 0)
        return true;
    ReleasePhysicsFramebuffers();
    return false;
}

void FXBase::ReleasePhysicsFramebuffers()
{
    for (GLuint* fbo : {&m_physicsFbo[0], &m_physicsFbo[1], &m_flowFbo}) {
        if (*fbo != 0)
            glDeleteFramebuffers(1, fbo);
        *fbo = 0;
    }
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
    m_optional.Release();
    m_perfLog.Release();
    diag::ReleaseTimingQueries();
    m_debris.Release();

    // Back to the state before the first frame; pair indices and countdowns
    // stay, the next allocation restarts the countdowns it needs.
    m_gridWidth = 0;
    m_stabWidth = 0;
    m_stabHeight = 0;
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
                          m_springPair.Present() && (!needInertia || m_inertiaField.IsPresent()) &&
                          m_flowTerms.IsPresent() && m_ringTerms.IsPresent() && m_physMirror.IsPresent() &&
                          m_physicsFbo[0] != 0 && m_physicsFbo[1] != 0 && m_flowFbo != 0;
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
    // The mirror starts as the physics pair does, at rest.
    m_physMirror.Release();
    if (!m_physMirror.Initialise(width, height, GL_RGBA32F))
        return false;
    m_physMirror.ClearTransparent();
    m_flowTerms.Release();
    m_ringTerms.Release();
    if (!m_flowTerms.Initialise(width, height, GL_RGBA32F) || !m_ringTerms.Initialise(width, height, GL_RGBA32F) ||
        !MakePhysicsFramebuffers())
        return false;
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
