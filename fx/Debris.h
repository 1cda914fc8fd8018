// The debris layer: up to 96 pieces that break off the moving subject, fly,
// bounce and die on the GPU, drawn over the effect's picture. Everything the
// layer owns lives here: its programs, its state and atlas textures, its
// frame texture from the shared pool, its clock and the material presets.
#pragma once

#include "ffgl/GLName.h"
#include "ffgl/ScreenQuad.h"
#include "ffgl/Shader.h"
#include "fx/FrameContext.h"
#include "fx/FramebufferPool.h"
#include "fx/ProgramTable.h"
#include "fx/RenderTargets.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace fx {

// One material preset; the simulation and the composite each read their
// share of the fields as uniforms of the same names.
struct DebrisMaterial {
    float mG, mTau, mInherit, mPop, mSpin, mFlutA, mFlutW, mStretch, mExpand, mTwinkle, mAdditive, mLife;
    float mSizeMin, mSizeMax, mSpawn, mDrip, mQuant, mTurb;
    int mShape;
    float mSizeBy, mRest, mFric, mCollide;
};

constexpr int kDebrisPresets = 10;
constexpr int kDebrisPieces = 96;

// The composite's tile grid over an output of the given size: square tiles
// whose side in pixels is a multiple of 4, so that a tile's quad covers whole
// 4x4 pixel blocks (the unit a SIMD rasteriser shades) and a tile edge never
// splits a pixel, not even its samples. At most 64 x 64 tiles: on a CPU
// rasteriser every drawn triangle has a cost of its own, and a tile's quad
// shrinks to the pieces in it anyway. The last row and column may reach past
// the output.
struct DebrisTileGrid {
    int across = 1;
    int up = 1;
    int side = 4; // pixels
};
constexpr int kDebrisMaxTilesAcross = 64;
constexpr int kDebrisMaxTilesUp = 64;
DebrisTileGrid DebrisTilesFor(int outputWidth, int outputHeight);

// Preset 0 "Fragment" to 9 "Digital"; out-of-range numbers are clamped.
const DebrisMaterial& DebrisPreset(int preset);
const char* DebrisPresetName(int preset);
// The preset a `Material` index selects: 2..11 are presets 0..9, "Auto" (1)
// and anything below take the effect's own choice; clamped to 0..9.
int DebrisPresetFor(int materialIndex, int autoMaterial);
// Material index rounded as the host's option value is.
int DebrisMaterialIndex(float materialParam);

// The simulation's seed on the debris frame `counter` (the first debris frame
// is 1): the counter modulo 9973 times 0.61803, plus 1, wrapped below 100.
float DebrisSeed(unsigned counter);

// Uniforms of the simulation and of the composite, from a preset.
void SendSimulationMaterial(ffglex::FFGLShader& program, const DebrisMaterial& m, float collide, float ground);
void SendCompositeMaterial(ffglex::FFGLShader& program, const DebrisMaterial& m);
// The composite's material uniforms as GLSL constants, for a program built
// for that one material.
std::string CompositeMaterialConstants(const DebrisMaterial& m);

// What the layer shows of itself, for tests and benchmarks: one snapshot,
// taken when asked.
struct DebrisInfo {
    bool active = false;
    bool failed = false; // a program failed to build: no debris until GL clean-up
    int lastWidth = 0;   // render size of the last debris frame
    int lastHeight = 0;
    int index = 0;       // which member of each pair holds the current state
    int preset = 0;
    float time = 0.0f;
    unsigned frameCounter = 0;
    GLuint stateTextures[4][2] = {};
    GLuint atlasTextures[2] = {};
    GLuint tileTexture = 0;
    GLuint lookBuffer = 0;
    // The pooled texture the main pass draws into on debris frames (0: none
    // held) and its size.
    GLuint frameTexture = 0;
    int frameWidth = 0;
    int frameHeight = 0;
    // The programs every material shares (the reference loop aside).
    bool programsReady = false;
    // The material's composites are built.
    bool materialProgramReady[kDebrisPresets] = {};
};

class DebrisLayer {
public:
    DebrisLayer();
    ~DebrisLayer();
    DebrisLayer(const DebrisLayer&) = delete;
    DebrisLayer& operator=(const DebrisLayer&) = delete;

    // Decides whether debris runs this frame and prepares it when it does:
    // a material other than "None", an amount above 0.001 and every resource
    // ready. Nothing of the layer exists before the first frame that wants it.
    // `autoMaterial` is the preset "Auto" stands for. From that frame on the
    // layer builds one program a frame, those of the frame's material first,
    // then the rest, so that a later material change compiles nothing; the
    // pieces start once the programs they need are built.
    bool BeginFrame(const FrameContext& frame, int autoMaterial);
    bool Active() const { return m_active; }
    // The main pass draws here on debris frames (render size, RGBA8).
    RenderTarget* FrameTarget() const { return m_frameHolder.Target(); }

    // Simulation, atlas update, then the composite into the framebuffer bound
    // at the call, with the host's viewport. On a frame that built a program
    // while the pieces wait for the rest, that program's first draw instead,
    // which leaves the picture as it is.
    void Step(const FrameContext& frame);

    // GL clean-up: back to the state before the first debris frame.
    void Release();

    // Assembled program texts, for validation by stricter compilers.
    std::vector<ProgramText> ProgramTexts() const { return m_programs.Texts(); }

    DebrisInfo Info() const;
    // Draw with the full per-pixel loop instead of the tile lists; its
    // program is built at the next frame, only for this.
    void UseReferenceComposite(bool on) { m_useReference = on; }
    // Replaces the named program's fragment text (empty: its own again), to
    // exercise build failures; false when the layer has no such program.
    bool OverrideFragmentForTesting(const std::string& name, std::string text)
    {
        return m_programs.OverrideFragmentForTesting(name, std::move(text));
    }

private:
    void AddPrograms();
    std::array<int, 5> SharedPrograms() const;
    bool ProgramsReady() const;
    bool MaterialProgramReady(int preset) const;
    int CompositePreset() const;
    bool CanComposite() const;
    int NextProgramToBuild(int preset) const;
    bool AdvanceBuilds(int preset);
    bool Usable(int slot) const;
    int CompositeTilesOf(int slot) const;
    void ReleasePrograms();
    void Fail();
    bool StatePresent() const;
    bool EnsureStateTextures();
    void ReleaseStateTextures();

    void Simulate(const FrameContext& frame, const DebrisMaterial& m, float aspect, float seed);
    void UpdateAtlas(float aspect);
    void BuildTiles(const FrameContext& frame, float aspect);
    void Composite(const FrameContext& frame, const DebrisMaterial& m, float aspect);
    void PrepareLooks(const FrameContext& frame, const DebrisMaterial& m, float aspect);
    void CopyLooksToBuffer();
    bool MakeLookBuffer();
    void CompositeCoveredTiles(const FrameContext& frame, float aspect);
    // A pass's own draw, or its first draw that only has to run.
    enum class Draw { Frame, WarmUp };
    void DrawCompositeTiles(const FrameContext& frame, float aspect, ffglex::FFGLShader& program, int several,
                            Draw draw);
    void DrawAtlasQuads(float aspect, const RenderTarget& state0, const RenderTarget& state2, Draw draw);
    void WritePicture(const FrameContext& frame);
    void WarmUp(const FrameContext& frame);
    void RunBuiltPasses(const FrameContext& frame, const DebrisMaterial& material, float aspect);
    void WarmUpDraw(const FrameContext& frame, float aspect, int slot);
    static float Aspect(int width, int height);

    ffglex::FFGLShader& Program(int slot) { return m_programs.Program(slot); }

    // Every program of the layer; the members below are its slots.
    ProgramTable m_programs;
    int m_simulation = -1;
    int m_atlasProgram = -1;
    int m_plainProgram = -1;
    int m_tileProgram = -1;
    int m_piecesProgram = -1;
    int m_referenceProgram = -1;
    int m_materialComposite[kDebrisPresets][2] = {}; // tiles with one piece, with several
    int m_building = -1; // a build the driver has not finished yet
    int m_linked = -1;   // linked last frame: its first draw is the next frame's
    int m_fresh = -1;    // its first draw is this frame's

    RenderTarget m_state[4][2];
    RenderTarget m_atlas[2];
    RenderTarget m_tiles;
    RenderTarget m_looks; // piece pass: kDebrisPieces x 10 texels
    ffglex::VertexArrayName m_quadsVao;  // no attributes: the tile and atlas quads come from gl_VertexID
    ffglex::BufferName m_lookBuffer;  // the rows of m_looks, read by the tile pass and the composite as a uniform block
    GLint m_maxDrawBuffers = 0; // the context's, asked with the textures: never in a steady frame
    PoolHolder m_frameHolder;
    int m_index = 0;
    int m_preset = 0;       // the material of the pieces
    int m_shownPreset = -1; // whose composite drew them last
    int m_lastWanted = -1; // the material the last frame asked for

    bool m_failed = false;
    bool m_active = false;
    bool m_warmUp = false; // the pieces wait for programs: Step draws the fresh one once
    bool m_useReference = false;
    int m_lastWidth = 0;
    int m_lastHeight = 0;
    float m_time = 0.0f;
    unsigned m_counter = 0;
};

}  // namespace fx
