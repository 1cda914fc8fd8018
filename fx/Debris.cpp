// The debris layer's resources, its run condition and its per-frame step.
#include "fx/Debris.h"

#include "FxShaders.h"
#include "ffgl/FBO.h"
#include "ffgl/Scoped.h"
#include "fx/Bindings.h"
#include "fx/PassDraw.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>

namespace fx {

namespace {

constexpr int kAtlasWidth = 384;
constexpr int kAtlasHeight = 256;
// Texels per piece in the piece pass: the look (8 rows), then two rows of
// footprint for the tile lists.
constexpr int kPieceRows = 8 + 2;
// The piece pass's rows as the composite and the tile pass read them, in one
// uniform block: one vec4 per texel, rows one after the other (15 KB, inside
// the 16 KB every GL 4.1 driver allows a block).
constexpr GLsizeiptr kLookBufferBytes = kDebrisPieces * kPieceRows * 4 * sizeof(float);
// The last point the call's state tracks: hosts that keep blocks of their own
// bound number them from 0, and a point the host leaves empty costs one query
// where a bound one costs three.
constexpr GLuint kLookBlockBinding = ffglex::CallState::kBlockPoints - 1;
// The corner of the atlas a program's first draw covers: one 4x4 block.
constexpr int kWarmUpSide = 4;

std::string SimulationText() { return std::string(shaders::debris_common_lib_glsl) + shaders::debris_sim_frag_glsl; }
std::string AtlasText() { return std::string(shaders::debris_common_lib_glsl) + shaders::debris_atlas_frag_glsl; }
std::string AtlasQuadsText() { return std::string("#version 410 core\n") + shaders::debris_atlas_quads_vert_glsl; }
// Head of the composite's programs and passes; `material` empty: the
// material arrives as uniforms.
std::string FrameText(const std::string& material = std::string())
{
    return std::string(shaders::debris_common_lib_glsl) + material + shaders::debris_frame_lib_glsl +
           shaders::debris_reach_lib_glsl + shaders::debris_look_lib_glsl;
}
std::string CompositeText(const std::string& main, const std::string& material = std::string())
{
    return FrameText(material) + shaders::debris_shade_lib_glsl + main;
}
std::string PiecesText() { return FrameText() + shaders::debris_listing_lib_glsl + shaders::debris_pieces_frag_glsl; }
std::string TilesText() { return FrameText() + shaders::debris_look_block_lib_glsl + shaders::debris_tiles_frag_glsl; }
// A material's composite, for the tiles that list one piece or several.
std::string MaterialCompositeText(int preset, bool severalPieces)
{
    return CompositeText(std::string(shaders::debris_bits_lib_glsl) + shaders::debris_look_block_lib_glsl +
                             shaders::debris_composite_tiled_frag_glsl,
                         (severalPieces ? "#define DEBRIS_SEVERAL_PIECES\n" : "") +
                             CompositeMaterialConstants(DebrisPreset(preset)));
}
std::string TileQuadsText()
{
    return std::string("#version 410 core\n") + shaders::debris_bits_lib_glsl + shaders::debris_look_block_lib_glsl +
           shaders::debris_tile_quads_vert_glsl;
}

// Programs are shared between instances, so the block's binding point is set
// at every draw rather than remembered; a program without the block (a test's
// override) is left alone.
void BindUniformBlock(GLuint program, const char* block, GLuint point)
{
    const GLuint index = glGetUniformBlockIndex(program, block);
    if (index != GL_INVALID_INDEX)
        glUniformBlockBinding(program, index, point);
}

// Tile and pixel-block sizes in the output's uv units.
void SendTileGrid(ffglex::FFGLShader& p, const DebrisTileGrid& grid, const GLint* hostViewport)
{
    const float w = static_cast<float>(std::max(hostViewport[2], 1));
    const float h = static_cast<float>(std::max(hostViewport[3], 1));
    p.Set("tileSize", static_cast<float>(grid.side) / w, static_cast<float>(grid.side) / h);
    p.Set("blockSize", 4.0f / w, 4.0f / h);
}

}  // namespace

DebrisTileGrid DebrisTilesFor(int outputWidth, int outputHeight)
{
    const int w = std::max(outputWidth, 1), h = std::max(outputHeight, 1);
    const int widest = std::max((w + kDebrisMaxTilesAcross - 1) / kDebrisMaxTilesAcross,
                                (h + kDebrisMaxTilesUp - 1) / kDebrisMaxTilesUp);
    DebrisTileGrid grid;
    grid.side = std::max(4, (widest + 3) / 4 * 4);
    grid.across = (w + grid.side - 1) / grid.side;
    grid.up = (h + grid.side - 1) / grid.side;
    return grid;
}

// The hash takes a seed s as fract(s * 123.34) and fract(s * 456.21), both of
// which repeat every 100: the wrap leaves them as they were, where the
// single-precision products of a seed in the thousands keep two or three bits
// of fraction and most slots would never pass the spawn test. The seed's
// other multiples (s * 1.1, s * 2.3, ...) take other values after the wrap,
// as evenly spread.
float DebrisSeed(unsigned counter)
{
    const float seed = static_cast<float>(counter % 9973u) * 0.61803f + 1.0f;
    return std::fmod(seed, 100.0f);
}

DebrisLayer::DebrisLayer() { AddPrograms(); }

DebrisLayer::~DebrisLayer()
{
    // GL objects go in Release, in the host's context; a pooled target still
    // held here is given back so the shared list never points into a dead
    // instance.
    PoolRelease(m_frameHolder);
}

// The rows in the order their texts are listed. From the first frame that
// wants debris one row is built a frame, in the order NextProgramToBuild
// takes them; the reference loop only at the first frame that asks for it.
void DebrisLayer::AddPrograms()
{
    const TextSource quad = FixedText(shaders::framework_vert_glsl);
    auto add = [this](std::string name, TextSource vertex, TextSource fragment) {
        return m_programs.Add({std::move(name), std::move(vertex), std::move(fragment), BuildAt::FirstUse});
    };
    m_simulation = add("debris simulation", quad, SimulationText);
    m_atlasProgram = add("debris atlas", AtlasQuadsText, AtlasText);
    m_plainProgram = add("debris composite plain", quad,
                         [] { return CompositeText(shaders::debris_composite_plain_frag_glsl); });
    m_tileProgram = add("debris tiles", quad, TilesText);
    m_piecesProgram = add("debris pieces", quad, PiecesText);
    m_referenceProgram = add("debris composite reference", quad,
                             [] { return CompositeText(shaders::debris_composite_frag_glsl); });
    for (int preset = 0; preset < kDebrisPresets; ++preset) {
        const std::string name = std::string("debris composite, ") + DebrisPresetName(preset);
        m_materialComposite[preset][0] =
            add(name, TileQuadsText, [preset] { return MaterialCompositeText(preset, false); });
        m_materialComposite[preset][1] = add(name + ", several pieces", TileQuadsText,
                                             [preset] { return MaterialCompositeText(preset, true); });
    }
}

DebrisInfo DebrisLayer::Info() const
{
    DebrisInfo info;
    info.active = m_active;
    info.failed = m_failed;
    info.lastWidth = m_lastWidth;
    info.lastHeight = m_lastHeight;
    info.index = m_index;
    info.preset = m_preset;
    info.time = m_time;
    info.frameCounter = m_counter;
    for (int stage = 0; stage < 4; ++stage)
        for (int k = 0; k < 2; ++k)
            info.stateTextures[stage][k] = m_state[stage][k].GetTextureID();
    for (int k = 0; k < 2; ++k)
        info.atlasTextures[k] = m_atlas[k].GetTextureID();
    info.tileTexture = m_tiles.GetTextureID();
    info.lookBuffer = m_lookBuffer.Get();
    if (const RenderTarget* frame = FrameTarget()) {
        info.frameTexture = frame->GetTextureID();
        info.frameWidth = frame->GetWidth();
        info.frameHeight = frame->GetHeight();
    }
    info.programsReady = ProgramsReady();
    for (int preset = 0; preset < kDebrisPresets; ++preset)
        info.materialProgramReady[preset] = MaterialProgramReady(preset);
    return info;
}

bool DebrisLayer::ProgramsReady() const
{
    for (int slot : SharedPrograms())
        if (!Usable(slot))
            return false;
    return true;
}

bool DebrisLayer::MaterialProgramReady(int preset) const
{
    return preset >= 0 && preset < kDebrisPresets && Usable(m_materialComposite[preset][0]) &&
           Usable(m_materialComposite[preset][1]);
}

// The passes every material shares, in the order a frame draws them, the
// picture first.
std::array<int, 5> DebrisLayer::SharedPrograms() const
{
    return {m_plainProgram, m_simulation, m_atlasProgram, m_piecesProgram, m_tileProgram};
}

// What this frame's material needs, then every other material: the next row
// not built, or -1.
int DebrisLayer::NextProgramToBuild(int preset) const
{
    auto unbuilt = [this](int slot) { return !m_programs.Ready(slot); };
    for (int slot : SharedPrograms())
        if (unbuilt(slot))
            return slot;
    for (int slot : m_materialComposite[preset])
        if (unbuilt(slot))
            return slot;
    for (const auto& pair : m_materialComposite)
        for (int slot : pair)
            if (unbuilt(slot))
                return slot;
    return -1;
}

// One program at a time: linked in one frame, drawn for the first time in
// the next, and nothing else is linked or drawn for the first time meanwhile.
// A program another instance in this context built already takes its turn
// too, so that an instance draws the same frames whatever others did.
// On a CPU rasteriser a link costs a good part of a frame and a first draw
// (when the driver finishes the machine code) more than a frame; a build of
// every program at once stopped the output for seconds. Where the driver
// compiles in the background and reports a build as still pending, the build
// is taken in a later frame. False when a build failed: the caller fails the
// layer until GL clean-up.
bool DebrisLayer::AdvanceBuilds(int preset)
{
    m_fresh = -1;
    if (m_linked >= 0) {
        m_fresh = m_linked;
        m_linked = -1;
        return true;
    }
    if (m_building < 0) {
        const int slot = NextProgramToBuild(preset);
        if (slot < 0)
            return true;
        if (!m_programs.Start(slot))
            return false;
        m_building = slot;
    }
    ffglex::FFGLShader& program = Program(m_building);
    if (program.IsPending() && !program.Poll() && !program.IsPending())
        return false;
    if (program.IsPending())
        return true;
    m_linked = m_building;
    m_building = -1;
    return true;
}

// Built, and not waiting for its first draw.
bool DebrisLayer::Usable(int slot) const { return m_programs.Ready(slot) && slot != m_linked; }

void DebrisLayer::ReleasePrograms()
{
    m_programs.Release();
    m_building = -1;
    m_fresh = -1;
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
    return m_tiles.IsPresent() && m_looks.IsPresent() && m_quadsVao.Present() && m_lookBuffer.Present();
}

void DebrisLayer::ReleaseStateTextures()
{
    for (auto& stage : m_state)
        for (RenderTarget& t : stage)
            t.Release();
    for (RenderTarget& t : m_atlas)
        t.Release();
    m_tiles.Release();
    m_looks.Release();
    m_quadsVao.Release();
    m_lookBuffer.Release();
}

// A refused buffer is found from its size, never from glGetError: the host
// may have an error pending that is its own to read.
bool DebrisLayer::MakeLookBuffer()
{
    ffglex::AllocationName name("debris look buffer");
    if (ffglex::FFGLFBO::AllocationRefusedForTesting())
        return false;
    if (!m_lookBuffer.Create())
        return false;
    GLint64 made = 0;
    {
        ffglex::ScopedPixelPackBuffer bind(m_lookBuffer.Get());
        glBufferData(GL_PIXEL_PACK_BUFFER, kLookBufferBytes, nullptr, GL_STREAM_COPY);
        glGetBufferParameteri64v(GL_PIXEL_PACK_BUFFER, GL_BUFFER_SIZE, &made);
    }
    return made == kLookBufferBytes;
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
    ok = ok && m_tiles.Initialise(kDebrisMaxTilesAcross, kDebrisMaxTilesUp, GL_RGBA32F);
    ok = ok && m_looks.Initialise(kDebrisPieces, kPieceRows, GL_RGBA32F);
    if (ok) {
        ok = m_quadsVao.Create() && MakeLookBuffer();
        glGetIntegerv(GL_MAX_DRAW_BUFFERS, &m_maxDrawBuffers);
    }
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

bool DebrisLayer::BeginFrame(const FrameContext& frame, int autoMaterial)
{
    m_active = false;
    m_warmUp = false;
    const int materialIndex = DebrisMaterialIndex(frame.params.material);
    const int renderWidth = frame.renderWidth, renderHeight = frame.renderHeight;
    if (materialIndex == 0 || !(frame.params.debris > 0.001f))
        return false;
    if (renderWidth <= 0 || renderHeight <= 0)
        return false;
    const int wanted = DebrisPresetFor(materialIndex, autoMaterial);
    if (m_failed)
        return false;
    // The full per-pixel loop, for tests, is built when it is asked for.
    // A frame that changes the material builds nothing, so that the change
    // costs no more than a steady frame.
    const bool changed = m_lastWanted >= 0 && wanted != m_lastWanted;
    m_lastWanted = wanted;
    m_fresh = -1;
    if ((!changed && !AdvanceBuilds(wanted)) || (m_useReference && !m_programs.Ensure(m_referenceProgram))) {
        Fail();
        return false;
    }
    ffglex::AllocationName frameName("debris frame");
    if (!PoolAcquire(m_frameHolder, renderWidth, renderHeight))
        return false;
    ffglex::AllocationName stateName("debris state");
    if (!EnsureStateTextures())
        return false;
    m_preset = wanted;
    if (!CanComposite()) {
        // Until every program of the pieces is built the frame shows the
        // picture as without debris, and the program built this frame
        // draws once where it will draw.
        m_warmUp = m_fresh >= 0;
        return false;
    }
    m_lastWidth = renderWidth;
    m_lastHeight = renderHeight;
    m_active = true;
    return true;
}

// The material's own composite draws the pieces once it is built; after a
// change to a material whose composite is still being built (a few frames,
// and only while the layer is still building) the last one drawn goes on.
int DebrisLayer::CompositePreset() const
{
    if (MaterialProgramReady(m_preset))
        return m_preset;
    return m_counter > 0 && MaterialProgramReady(m_shownPreset) ? m_shownPreset : -1;
}

bool DebrisLayer::CanComposite() const
{
    return ProgramsReady() && CompositePreset() >= 0 && (!m_useReference || m_programs.Ready(m_referenceProgram));
}

// A program that does not build leaves the layer off until GL clean-up,
// holding nothing.
void DebrisLayer::Fail()
{
    ReleasePrograms();
    ReleaseStateTextures();
    PoolRelease(m_frameHolder);
    m_failed = true;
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
    // The next GL life starts from the first debris frame again: its pieces,
    // its clock and its random sequence.
    m_index = 0;
    m_preset = 0;
    m_shownPreset = -1;
    m_lastWanted = -1;
    m_time = 0.0f;
    m_counter = 0;
}

void DebrisLayer::Step(const FrameContext& frame)
{
    if (m_warmUp && frame.quad && FrameTarget()) {
        WarmUp(frame);
        return;
    }
    if (!m_active || !frame.quad || !FrameTarget())
        return;
    const float aspect = Aspect(m_lastWidth, m_lastHeight);
    m_time = std::fmod(m_time + frame.fieldDt, 4096.0f);
    ++m_counter;
    const float seed = DebrisSeed(m_counter);
    const DebrisMaterial& material = DebrisPreset(m_preset);

    WarmUpDraw(frame, aspect, m_fresh);
    Simulate(frame, material, aspect, seed);
    UpdateAtlas(aspect);
    m_index ^= 1;
    if (!m_useReference) {
        PrepareLooks(frame, material, aspect);
        CopyLooksToBuffer();
        BuildTiles(frame, aspect);
    }
    Composite(frame, material, aspect);
}

float DebrisLayer::Aspect(int width, int height)
{
    return height < 1 ? 1.7778f : static_cast<float>(width) / static_cast<float>(height);
}

// While the pieces wait for programs: the frame's passes as far as their
// programs are built, each writing only what the first debris frame writes
// again before anything reads it (the next member of the state and atlas
// pairs, the look rows and the tile lists), then the first draw of the
// program built last. The pieces stay as they are, all dead.
void DebrisLayer::WarmUp(const FrameContext& f)
{
    const float aspect = Aspect(f.renderWidth, f.renderHeight);
    const DebrisMaterial& material = DebrisPreset(m_preset);
    // The main pass has not drawn here this frame: the spawn reads a defined
    // picture all the same.
    FrameTarget()->ClearTransparent();
    RunBuiltPasses(f, material, aspect);
    WarmUpDraw(f, aspect, m_fresh);
}

void DebrisLayer::RunBuiltPasses(const FrameContext& f, const DebrisMaterial& material, float aspect)
{
    if (!Usable(m_simulation))
        return;
    Simulate(f, material, aspect, DebrisSeed(m_counter + 1));
    if (!Usable(m_atlasProgram))
        return;
    UpdateAtlas(aspect);
    if (!Usable(m_piecesProgram))
        return;
    PrepareLooks(f, material, aspect);
    CopyLooksToBuffer();
    if (!Usable(m_tileProgram))
        return;
    BuildTiles(f, aspect);
}

// Some drivers finish a program's machine code at its first draw that
// shades a pixel (llvmpipe does), and a quad pass over pieces that do not
// exist shades none. So a program's first draw covers a corner of the next
// atlas before the atlas pass copies the current one over it: the picture
// pass there, and the quad passes with every quad over that corner. The
// full-target passes draw for real.
void DebrisLayer::WarmUpDraw(const FrameContext& f, float aspect, int slot)
{
    if (slot != m_plainProgram && slot != m_atlasProgram && CompositeTilesOf(slot) < 0)
        return;
    TargetScope scratch(m_atlas[m_index ^ 1].GetGLID(), kWarmUpSide, kWarmUpSide);
    if (slot == m_plainProgram) {
        DrawQuad(*f.quad, Program(slot), {{units::Source::kSource, "fxTex", FrameTarget()->GetTextureID()}},
                 [](ffglex::FFGLShader&) {});
    } else if (slot == m_atlasProgram) {
        DrawAtlasQuads(aspect, m_state[0][m_index], m_state[2][m_index], Draw::WarmUp);
    } else {
        ffglex::ScopedUniformBlockBuffer looks(kLookBlockBinding, m_lookBuffer.Get());
        DrawCompositeTiles(f, aspect, Program(slot), CompositeTilesOf(slot), Draw::WarmUp);
    }
}

// Which tiles a slot's program draws when it is a material's composite (0:
// those with one piece, 1: with more), else -1.
int DebrisLayer::CompositeTilesOf(int slot) const
{
    for (const auto& pair : m_materialComposite)
        for (int several = 0; several < 2; ++several)
            if (slot == pair[several])
                return several;
    return -1;
}

void DebrisLayer::Simulate(const FrameContext& f, const DebrisMaterial& m, float aspect, float seed)
{
    const int cur = m_index;
    for (int stage = 0; stage < 4; ++stage) {
        DrawPass(*f.quad, Program(m_simulation), m_state[stage][cur ^ 1],
                 {{units::DebrisSimulation::kFrame, "fxTex", FrameTarget()->GetTextureID()},
                  {units::DebrisSimulation::kState0, "s0Tex", m_state[0][cur].GetTextureID()},
                  {units::DebrisSimulation::kState1, "s1Tex", m_state[1][cur].GetTextureID()},
                  {units::DebrisSimulation::kState2, "s2Tex", m_state[2][cur].GetTextureID()},
                  {units::DebrisSimulation::kPhys, "physTex", f.fields.phys},
                  {units::DebrisSimulation::kField, "fieldTex", f.fields.mask},
                  {units::DebrisSimulation::kMotion, "motionTex", f.fields.motion},
                  {units::DebrisSimulation::kState3, "s3Tex", m_state[3][cur].GetTextureID()}},
                 [&](ffglex::FFGLShader& p) {
                     p.Set("useMotion", f.fields.motion != 0 ? 1.0f : 0.0f);
                     p.Set("dt", f.fieldDt);
                     p.Set("amount", f.params.debris);
                     p.Set("inertia", f.params.inertia);
                     p.Set("seed", seed);
                     p.Set("stage", static_cast<float>(stage));
                     p.Set("aspect", aspect);
                     SendSimulationMaterial(p, m, f.params.collide, f.params.ground);
                 });
    }
}

// The previous atlas is copied whole, then only the tiles of pieces born
// this frame are drawn.
void DebrisLayer::UpdateAtlas(float aspect)
{
    const int cur = m_index;
    const RenderTarget& next = m_atlas[cur ^ 1];
    TargetScope bindTarget(next);
    {
        ffglex::ScopedReadFBOBinding read(m_atlas[cur].GetGLID());
        glBlitFramebuffer(0, 0, kAtlasWidth, kAtlasHeight, 0, 0, kAtlasWidth, kAtlasHeight, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
    }
    DrawAtlasQuads(aspect, m_state[0][cur ^ 1], m_state[2][cur ^ 1], Draw::Frame);
}

// The tiles of the pieces born in the given state.
void DebrisLayer::DrawAtlasQuads(float aspect, const RenderTarget& state0, const RenderTarget& state2, Draw draw)
{
    DrawWith(Program(m_atlasProgram),
             {{units::DebrisAtlas::kFrame, "fxTex", FrameTarget()->GetTextureID()},
              {units::DebrisAtlas::kState0, "s0Tex", state0.GetTextureID()},
              {units::DebrisAtlas::kState2, "s2Tex", state2.GetTextureID()}},
             [&](ffglex::FFGLShader& p) {
                 p.Set("aspect", aspect);
                 p.SetInt("warmUp", draw == Draw::WarmUp ? 1 : 0);
             },
             [&] {
                 ffglex::ScopedVAOBinding vao(m_quadsVao.Get());
                 glDrawArrays(GL_TRIANGLES, 0, draw == Draw::WarmUp ? 6 : kDebrisPieces * 6);
             });
}

// The lists fill the grid's corner of the tile texture.
void DebrisLayer::BuildTiles(const FrameContext& f, float aspect)
{
    const DebrisTileGrid grid = DebrisTilesFor(f.hostViewport[2], f.hostViewport[3]);
    TargetScope bindTarget(m_tiles.GetGLID(), grid.across, grid.up);
    ffglex::ScopedUniformBlockBuffer looks(kLookBlockBinding, m_lookBuffer.Get());
    DrawQuad(*f.quad, Program(m_tileProgram), {}, [&](ffglex::FFGLShader& p) {
        p.Set("aspect", aspect);
        SendTileGrid(p, grid, f.hostViewport);
        BindUniformBlock(p.GetGLID(), "DebrisLooks", kLookBlockBinding);
    });
}

void DebrisLayer::PrepareLooks(const FrameContext& f, const DebrisMaterial& m, float aspect)
{
    const int cur = m_index;
    DrawPass(*f.quad, Program(m_piecesProgram), m_looks,
             {{units::DebrisPieces::kAtlas, "atlasTex", m_atlas[cur].GetTextureID()},
              {units::DebrisPieces::kState0, "s0Tex", m_state[0][cur].GetTextureID()},
              {units::DebrisPieces::kState1, "s1Tex", m_state[1][cur].GetTextureID()},
              {units::DebrisPieces::kState2, "s2Tex", m_state[2][cur].GetTextureID()},
              {units::DebrisPieces::kState3, "s3Tex", m_state[3][cur].GetTextureID()}},
             [&](ffglex::FFGLShader& p) {
                 p.Set("lastDt", f.fieldDt);
                 p.Set("aspect", aspect);
                 p.Set("ptime", m_time);
                 SendCompositeMaterial(p, m);
             });
}

// The copy stays on the GPU: nothing maps the buffer, so no wait for the
// piece pass.
void DebrisLayer::CopyLooksToBuffer()
{
    ffglex::ScopedFBOBinding bindLooks(m_looks.GetGLID());
    ffglex::ScopedPixelPackBuffer bindBuffer(m_lookBuffer.Get());
    glReadPixels(0, 0, kDebrisPieces, kPieceRows, GL_RGBA, GL_FLOAT, nullptr);
}

void DebrisLayer::Composite(const FrameContext& f, const DebrisMaterial& m, float aspect)
{
    m_shownPreset = CompositePreset();
    if (!m_useReference) {
        CompositeCoveredTiles(f, aspect);
        return;
    }
    const int cur = m_index;
    DrawQuad(*f.quad, Program(m_referenceProgram),
             {{units::DebrisComposite::kFrame, "fxTex", FrameTarget()->GetTextureID()},
              {units::DebrisComposite::kAtlas, "atlasTex", m_atlas[cur].GetTextureID()},
              {units::DebrisComposite::kState0, "s0Tex", m_state[0][cur].GetTextureID()},
              {units::DebrisComposite::kState1, "s1Tex", m_state[1][cur].GetTextureID()},
              {units::DebrisComposite::kState2, "s2Tex", m_state[2][cur].GetTextureID()},
              {units::DebrisComposite::kState3, "s3Tex", m_state[3][cur].GetTextureID()}},
             [&](ffglex::FFGLShader& p) {
                 p.Set("lastDt", f.fieldDt);
                 p.Set("aspect", aspect);
                 p.Set("ptime", m_time);
                 SendCompositeMaterial(p, m);
             });
}

// A blit may write the host's framebuffer only when it is single-sampled
// and none of its draw buffers holds integers (a blit from normalised colour
// into an integer buffer is a GL error, where a draw only writes undefined
// values).
namespace {
bool HostFramebufferTakesBlit(GLint drawBuffers)
{
    ffglex::CallStateScope call;
    GLint sampleBuffers = 0;
    glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
    if (sampleBuffers != 0)
        return false;
    if (ffglex::CurrentCallState().Get(ffglex::StateItem::DrawFramebuffer) == 0)
        return true; // the window's own buffers are never integer
    for (GLint k = 0; k < drawBuffers; ++k) {
        GLint attachment = GL_NONE;
        glGetIntegerv(GL_DRAW_BUFFER0 + k, &attachment);
        if (attachment == GL_NONE)
            continue;
        GLint objectType = GL_NONE;
        glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, static_cast<GLenum>(attachment),
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &objectType);
        if (objectType == GL_NONE)
            continue;
        GLint componentType = GL_NONE;
        glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, static_cast<GLenum>(attachment),
                                              GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE, &componentType);
        if (componentType == GL_INT || componentType == GL_UNSIGNED_INT)
            return false;
    }
    return true;
}
}  // namespace

// The picture everywhere, as a pixel without pieces leaves the composite.
// The wrapper main leaves valid premultiplied colour, which the plain pass
// only passes through, so at the output's own size a blit copies it without
// a shader. A scaled picture, or a host framebuffer a blit may not write
// (multisampled, or with integer colour), takes the plain pass.
void DebrisLayer::WritePicture(const FrameContext& f)
{
    const RenderTarget& picture = *FrameTarget();
    const GLint* vp = f.hostViewport;
    if (vp[2] == picture.GetWidth() && vp[3] == picture.GetHeight() && HostFramebufferTakesBlit(m_maxDrawBuffers)) {
        ffglex::ScopedReadFBOBinding read(picture.GetGLID());
        glBlitFramebuffer(0, 0, vp[2], vp[3], vp[0], vp[1], vp[0] + vp[2], vp[1] + vp[3], GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
        return;
    }
    DrawQuad(*f.quad, Program(m_plainProgram), {{units::Source::kSource, "fxTex", picture.GetTextureID()}}, [](ffglex::FFGLShader&) {});
}

// The picture everywhere, then the material's composite on the quads
// of the tiles that list pieces, with its material built in: first the tiles
// with one piece, then those with more. Each composite pixel writes its final
// colour from the picture itself, so the draws need no blending.
void DebrisLayer::CompositeCoveredTiles(const FrameContext& f, float aspect)
{
    WritePicture(f);
    ffglex::ScopedUniformBlockBuffer looks(kLookBlockBinding, m_lookBuffer.Get());
    for (int several = 0; several < 2; ++several)
        DrawCompositeTiles(f, aspect, Program(m_materialComposite[m_shownPreset][several]), several, Draw::Frame);
}

// One composite draw on the quads of the tiles with one piece (`several` 0)
// or with more.
void DebrisLayer::DrawCompositeTiles(const FrameContext& f, float aspect, ffglex::FFGLShader& program, int several,
                                     Draw draw)
{
    const DebrisTileGrid grid = DebrisTilesFor(f.hostViewport[2], f.hostViewport[3]);
    DrawWith(program,
             {{units::DebrisTiledComposite::kFrame, "fxTex", FrameTarget()->GetTextureID()},
              {units::DebrisTiledComposite::kAtlas, "atlasTex", m_atlas[m_index].GetTextureID()},
              {units::DebrisTiledComposite::kTiles, "tileTex", m_tiles.GetTextureID()}},
             [&](ffglex::FFGLShader& p) {
                 p.Set("aspect", aspect);
                 p.SetInt("severalPieces", several);
                 p.SetInt("tilesAcross", grid.across);
                 p.SetInt("warmUp", draw == Draw::WarmUp ? 1 : 0);
                 SendTileGrid(p, grid, f.hostViewport);
                 BindUniformBlock(p.GetGLID(), "DebrisLooks", kLookBlockBinding);
             },
             [&] {
                 ffglex::ScopedVAOBinding vao(m_quadsVao.Get());
                 glDrawArrays(GL_TRIANGLES, 0, draw == Draw::WarmUp ? 6 : grid.across * grid.up * 6);
             });
}

}  // namespace fx
