// The debris layer's resources, its run condition and its per-frame step.
#include "fx/Debris.h"

#include "FxShaders.h"
#include "ffgl/Scoped.h"
#include "fx/PassDraw.h"

#include <array>
#include <cmath>
#include <initializer_list>
#include <optional>

namespace fx {

namespace {

constexpr int kAtlasWidth = 384;
constexpr int kAtlasHeight = 256;
// Fixed tile grid of the composite's piece lists: square tiles at 16:9, about
// 15 pixels at 1080p, and no reallocation when the output size changes.
constexpr int kTilesAcross = 128;
constexpr int kTilesUp = 72;

std::string SimulationText() { return std::string(shaders::debris_common_glsl) + shaders::debris_sim_glsl; }
std::string AtlasText() { return std::string(shaders::debris_common_glsl) + shaders::debris_atlas_glsl; }
std::string CompositeText(const char* main)
{
    return std::string(shaders::debris_common_glsl) + shaders::debris_reach_glsl + shaders::debris_shade_glsl + main;
}
std::string TilesText()
{
    return std::string(shaders::debris_common_glsl) + shaders::debris_reach_glsl + shaders::debris_tiles_glsl;
}

template <typename SetUniforms>
void DrawInto(const RenderTarget& target, const ffglex::FFGLScreenQuad& quad, ffglex::FFGLShader& program,
              std::initializer_list<PassInput> inputs, SetUniforms setUniforms)
{
    ffglex::ScopedFBOBinding bindTarget(target.GetGLID());
    glViewport(0, 0, target.GetWidth(), target.GetHeight());
    DrawQuad(quad, program, inputs, setUniforms);
}

}  // namespace

DebrisLayer::~DebrisLayer()
{
    // GL objects go in Release, in the host's context; a pooled target still
    // held here is given back so the shared list never points into a dead
    // instance.
    PoolRelease(m_frameHolder);
}

std::vector<std::pair<std::string, std::string>> DebrisLayer::FragmentTexts()
{
    return {{"debris simulation", SimulationText()},
            {"debris atlas", AtlasText()},
            {"debris composite", CompositeText(shaders::debris_composite_tiled_glsl)},
            {"debris tiles", TilesText()},
            {"debris composite reference", CompositeText(shaders::debris_composite_glsl)}};
}

void DebrisLayer::OverrideFragmentForTesting(const std::string& which, std::string text)
{
    if (which == "simulation")
        m_overrideSimulation = std::move(text);
    else if (which == "composite")
        m_overrideComposite = std::move(text);
    else if (which == "atlas")
        m_overrideAtlas = std::move(text);
}

bool DebrisLayer::ProgramsReady() const
{
    return m_simulation.IsReady() && m_composite.IsReady() && m_atlasProgram.IsReady() &&
           m_referenceProgram.IsReady() && m_tileProgram.IsReady();
}

bool DebrisLayer::BuildPrograms()
{
    const char* vertex = shaders::fx_vertex_glsl;
    auto pick = [](const std::string& override, std::string text) { return override.empty() ? text : override; };
    // Simulation, composite, atlas, in this order; the composite's tile pass
    // and the reference loop belong to the composite.
    const bool ok = m_simulation.Compile(vertex, pick(m_overrideSimulation, SimulationText())) &&
                    m_composite.Compile(vertex, pick(m_overrideComposite,
                                                     CompositeText(shaders::debris_composite_tiled_glsl))) &&
                    m_tileProgram.Compile(vertex, TilesText()) &&
                    m_referenceProgram.Compile(vertex, CompositeText(shaders::debris_composite_glsl)) &&
                    m_atlasProgram.Compile(vertex, pick(m_overrideAtlas, AtlasText()));
    if (!ok)
        ReleasePrograms();
    return ok;
}

void DebrisLayer::ReleasePrograms()
{
    for (ffglex::FFGLShader* p : {&m_simulation, &m_composite, &m_atlasProgram, &m_referenceProgram, &m_tileProgram})
        p->FreeGLResources();
}

bool DebrisLayer::StatePresent() const
{
    for (int k = 0; k < 2; ++k) {
        for (const auto& stage : m_state)
            if (!stage[k].IsPresent())
                return false;
        if (!m_atlas[k].IsPresent())
            return false;
    }
    return m_tiles.IsPresent();
}

void DebrisLayer::ReleaseStateTextures()
{
    for (auto& stage : m_state)
        for (RenderTarget& t : stage)
            t.Release();
    for (RenderTarget& t : m_atlas)
        t.Release();
    m_tiles.Release();
}

bool DebrisLayer::EnsureStateTextures()
{
    if (StatePresent())
        return true;
    // A partial set counts as absent: start again from nothing.
    ReleaseStateTextures();
    bool ok = true;
    for (int k = 0; k < 2 && ok; ++k) {
        for (auto& stage : m_state)
            ok = ok && stage[k].Initialise(kDebrisPieces, 1, GL_RGBA32F);
        ok = ok && m_atlas[k].Initialise(kAtlasWidth, kAtlasHeight, GL_RGBA8);
    }
    ok = ok && m_tiles.Initialise(kTilesAcross, kTilesUp, GL_RGBA32F);
    if (!ok) {
        ReleaseStateTextures();
        return false;
    }
    // A fresh state is all dead pieces.
    for (auto& stage : m_state)
        for (RenderTarget& t : stage)
            t.ClearTransparent();
    for (RenderTarget& t : m_atlas)
        t.ClearTransparent();
    return true;
}

bool DebrisLayer::BeginFrame(float materialParam, float amount, int renderWidth, int renderHeight)
{
    m_active = false;
    if (DebrisMaterialIndex(materialParam) == 0 || !(amount > 0.001f))
        return false;
    if (renderWidth <= 0 || renderHeight <= 0)
        return false;
    if (!ProgramsReady()) {
        if (m_failed)
            return false;
        if (!BuildPrograms()) {
            m_failed = true;
            return false;
        }
    }
    if (!PoolAcquire(m_frameHolder, renderWidth, renderHeight))
        return false;
    if (!EnsureStateTextures())
        return false;
    m_lastWidth = renderWidth;
    m_lastHeight = renderHeight;
    m_active = true;
    return true;
}

void DebrisLayer::Release()
{
    ReleasePrograms();
    ReleaseStateTextures();
    PoolRelease(m_frameHolder);
    m_failed = false;
    m_active = false;
    m_lastWidth = 0;
    m_lastHeight = 0;
}

void DebrisLayer::Step(const DebrisFrame& frame)
{
    if (!m_active || !frame.quad || !FrameTarget())
        return;
    const float aspect =
        m_lastHeight < 1 ? 1.7778f : static_cast<float>(m_lastWidth) / static_cast<float>(m_lastHeight);
    m_time = std::fmod(m_time + frame.dt, 4096.0f);
    ++m_counter;
    const float seed = static_cast<float>(m_counter % 9973u) * 0.61803f + 1.0f;
    const DebrisMaterial& material = DebrisPreset(DebrisPresetFor(frame.materialIndex, frame.autoMaterial));

    Simulate(frame, material, aspect, seed);
    UpdateAtlas(frame, aspect);
    m_index ^= 1;
    if (!m_useReference)
        BuildTiles(frame, material, aspect);
    glViewport(frame.hostViewport[0], frame.hostViewport[1], frame.hostViewport[2], frame.hostViewport[3]);
    Composite(frame, material, aspect);
}

void DebrisLayer::Simulate(const DebrisFrame& f, const DebrisMaterial& m, float aspect, float seed)
{
    const int cur = m_index;
    for (int stage = 0; stage < 4; ++stage) {
        DrawInto(m_state[stage][cur ^ 1], *f.quad, m_simulation,
                 {{0, "fxTex", FrameTarget()->GetTextureID()},
                  {1, "s0Tex", m_state[0][cur].GetTextureID()},
                  {2, "s1Tex", m_state[1][cur].GetTextureID()},
                  {3, "s2Tex", m_state[2][cur].GetTextureID()},
                  {4, "physTex", f.physField},
                  {5, "fieldTex", f.maskField},
                  {6, "motionTex", f.motionField},
                  {7, "s3Tex", m_state[3][cur].GetTextureID()}},
                 [&](ffglex::FFGLShader& p) {
                     p.Set("useMotion", f.useMotion ? 1.0f : 0.0f);
                     p.Set("dt", f.dt);
                     p.Set("amount", f.amount);
                     p.Set("inertia", f.inertia);
                     p.Set("seed", seed);
                     p.Set("stage", static_cast<float>(stage));
                     p.Set("aspect", aspect);
                     SendSimulationMaterial(p, m, f.collide, f.ground);
                 });
    }
}

void DebrisLayer::UpdateAtlas(const DebrisFrame& f, float aspect)
{
    const int cur = m_index;
    DrawInto(m_atlas[cur ^ 1], *f.quad, m_atlasProgram,
             {{0, "fxTex", FrameTarget()->GetTextureID()},
              {1, "prevAtlas", m_atlas[cur].GetTextureID()},
              {2, "s0Tex", m_state[0][cur ^ 1].GetTextureID()},
              {3, "s2Tex", m_state[2][cur ^ 1].GetTextureID()}},
             [&](ffglex::FFGLShader& p) { p.Set("aspect", aspect); });
}

void DebrisLayer::BuildTiles(const DebrisFrame& f, const DebrisMaterial& m, float aspect)
{
    const int cur = m_index;
    DrawInto(m_tiles, *f.quad, m_tileProgram,
             {{0, "s0Tex", m_state[0][cur].GetTextureID()},
              {1, "s1Tex", m_state[1][cur].GetTextureID()},
              {2, "s2Tex", m_state[2][cur].GetTextureID()},
              {3, "s3Tex", m_state[3][cur].GetTextureID()}},
             [&](ffglex::FFGLShader& p) {
                 p.Set("lastDt", f.dt);
                 p.Set("aspect", aspect);
                 p.Set("tileGrid", static_cast<float>(kTilesAcross), static_cast<float>(kTilesUp));
                 p.Set("mStretch", m.mStretch);
                 p.Set("mExpand", m.mExpand);
                 p.Set("mFlutA", m.mFlutA);
                 p.Set("mFlutW", m.mFlutW);
                 p.SetInt("mShape", m.mShape);
             });
}

void DebrisLayer::Composite(const DebrisFrame& f, const DebrisMaterial& m, float aspect)
{
    const int cur = m_index;
    ffglex::FFGLShader& program = m_useReference ? m_referenceProgram : m_composite;
    DrawQuad(*f.quad, program,
             {{0, "fxTex", FrameTarget()->GetTextureID()},
              {1, "atlasTex", m_atlas[cur].GetTextureID()},
              {2, "s0Tex", m_state[0][cur].GetTextureID()},
              {3, "s1Tex", m_state[1][cur].GetTextureID()},
              {4, "s2Tex", m_state[2][cur].GetTextureID()},
              {5, "s3Tex", m_state[3][cur].GetTextureID()},
              {6, "tileTex", m_tiles.GetTextureID()}},
             [&](ffglex::FFGLShader& p) {
                 p.Set("lastDt", f.dt);
                 p.Set("aspect", aspect);
                 p.Set("ptime", m_time);
                 SendCompositeMaterial(p, m);
             });
}

}  // namespace fx
