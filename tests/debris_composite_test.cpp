// The debris composite and its tile lists on small fixtures: crafted pieces,
// picture and atlas in, the output read back from a float target.
#include "support/DebrisFixtures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <random>

namespace {

using debristest::Piece;
using shadertest::Image;
using shadertest::Texture;

// The enumerators are passed as plain ints, 0 to 9 in this order, to fx::DebrisPreset and
// fx::DebrisPresetName.
enum Preset { kFragment, kSolid, kLeaf, kWater, kViscous, kGasFire, kLight, kSparks, kSandDust, kDigital };

// The piece pass's rows (the looks, then the footprints) in a uniform buffer
// on binding point 0, as the layer hands them to the tile pass and the
// composite.
class LookBlock {
public:
    // Copies every float of the image, sizeof(float) times rgba.size() bytes, into a new uniform
    // buffer. It then unbinds the generic GL_UNIFORM_BUFFER target so that no binding is left
    // behind.
    explicit LookBlock(const Image& rows)
    {
        glGenBuffers(1, &m_buffer);
        glBindBuffer(GL_UNIFORM_BUFFER, m_buffer);
        glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(sizeof(float) * rows.rgba.size()), rows.rgba.data(),
                     GL_STATIC_DRAW);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
    }
    // Empties indexed binding point 0 before deleting the buffer, so the next draw or test never
    // finds this block there.
    ~LookBlock()
    {
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, 0);
        glDeleteBuffers(1, &m_buffer);
    }
    // Copying is deleted because two copies would delete the same GL buffer twice.
    LookBlock(const LookBlock&) = delete;
    LookBlock& operator=(const LookBlock&) = delete;
    // Points the program's DebrisLooks block at binding point 0 and attaches this buffer there.
    // The point is shared, so the last BindTo before a draw wins, and each program must call it
    // right before its own draw.
    void BindTo(GLuint program) const
    {
        glUniformBlockBinding(program, glGetUniformBlockIndex(program, "DebrisLooks"), 0);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, m_buffer);
    }

private:
    GLuint m_buffer = 0;
};

class DebrisComposite : public shadertest::GpuTest {
protected:
    // All four programs are built by name first. The ASSERT ends the test if any of them failed,
    // before any draw uses an empty program.
    void SetUp() override
    {
        GpuTest::SetUp();
        reference = debristest::BuildDebrisProgram("debris composite reference");
        plain = debristest::BuildDebrisProgram("debris composite plain");
        tiles = debristest::BuildDebrisProgram("debris tiles");
        pieces = debristest::BuildDebrisProgram("debris pieces");
        ASSERT_TRUE(reference && plain && tiles && pieces);
        greyTexture.emplace(Texture::Uniform(16, 16, 0.7f, 0.6f, 0.5f, 1.0f, GL_LINEAR));
        // grey points into the optional, so it stays valid while greyTexture holds its value,
        // which is for the whole test.
        grey = &*greyTexture;
    }

    // Default scene: 96 x 54 output (aspect 96 / 54 ≈ 1.778), solid preset, ptime 0.5 and lastDt
    // 1/60. Brace-initialised scenes below rely on the member order w, h, picture, atlas, pieces,
    // preset.
    struct Scene {
        int w = 96;
        int h = 54;
        const Texture* picture = nullptr;
        const Texture* atlas = nullptr;
        std::vector<Piece> pieces;
        int preset = kSolid;
        float ptime = 0.5f;
        float lastDt = 1.0f / 60.0f;
        float aspect() const { return float(w) / float(h); }
    };

    // Every pass receives the same timings and material fields, taken from the preset, so the
    // piece pass, the tile pass and both composites agree on a piece's look.
    void SetLook(GLuint p, const Scene& s)
    {
        using shadertest::Set;
        const fx::DebrisMaterial& m = fx::DebrisPreset(s.preset);
        Set(p, "lastDt", s.lastDt);
        Set(p, "aspect", s.aspect());
        Set(p, "ptime", s.ptime);
        Set(p, "mLife", m.mLife);
        Set(p, "mStretch", m.mStretch);
        Set(p, "mExpand", m.mExpand);
        Set(p, "mTwinkle", m.mTwinkle);
        Set(p, "mAdditive", m.mAdditive);
        Set(p, "mQuant", m.mQuant);
        Set(p, "mFlutA", m.mFlutA);
        Set(p, "mFlutW", m.mFlutW);
        shadertest::SetInt(p, "mShape", m.mShape);
    }

    // The piece pass: the looks, then two rows of footprints.
    Image PieceRows(const Scene& s)
    {
        // One state texture per state index 0 to 3, built from the same pieces.
        const Texture s0 = debristest::StateTexture(s.pieces, 0), s1 = debristest::StateTexture(s.pieces, 1),
                      s2 = debristest::StateTexture(s.pieces, 2), s3 = debristest::StateTexture(s.pieces, 3);
        // Draws kDebrisPieces columns, one per piece, by 10 rows, reading the piece state and the
        // atlas.
        return shadertest::Draw(pieces, fx::kDebrisPieces, 10,
                                {{"atlasTex", s.atlas}, {"s0Tex", &s0}, {"s1Tex", &s1}, {"s2Tex", &s2}, {"s3Tex", &s3}},
                                [&](GLuint p) { SetLook(p, s); });
    }

    // Converts the grid into UV units. At 1920 x 1080 the side is 32, so tileSize is (32/1920,
    // 32/1080) ≈ (0.0167, 0.0296) and a 4-pixel block is (4/1920, 4/1080).
    static void SetTileGrid(GLuint p, const Scene& s)
    {
        const fx::DebrisTileGrid grid = fx::DebrisTilesFor(s.w, s.h);
        shadertest::Set(p, "tileSize", float(grid.side) / float(s.w), float(grid.side) / float(s.h));
        shadertest::Set(p, "blockSize", 4.0f / float(s.w), 4.0f / float(s.h));
        shadertest::SetInt(p, "tilesAcross", grid.across);
    }

    // Draws one output pixel per tile, across by up, with no samplers. The pieces reach this pass
    // only through the look block.
    Image TileLists(const Scene& s, const LookBlock& block)
    {
        const fx::DebrisTileGrid grid = fx::DebrisTilesFor(s.w, s.h);
        return shadertest::Draw(tiles, grid.across, grid.up, {}, [&](GLuint p) {
            SetLook(p, s);
            SetTileGrid(p, s);
            block.BindTo(p);
        });
    }

    // Runs the piece pass first. The temporary LookBlock lives until the full expression ends, so
    // its buffer outlasts the draw.
    Image TileLists(const Scene& s)
    {
        const Image rows = PieceRows(s);
        return TileLists(s, LookBlock(rows));
    }

    // The material's own composite for tiles with one piece or several,
    // built at its first use.
    const shadertest::Program& TiledFor(int preset, int several)
    {
        // Programs are cached in tiled, indexed by preset and by one-or-several, and built on
        // first use. A failed build leaves the entry empty, so it is tried again on the next call.
        shadertest::Program& p = tiled[size_t(preset)][size_t(several)];
        if (!p)
            p = debristest::BuildDebrisProgram(std::string("debris composite, ") + fx::DebrisPresetName(preset) +
                                               (several ? ", several pieces" : ""));
        return p;
    }

    // The composite, with the full loop or as the layer draws it: the piece
    // pass, the picture (here through the plain pass, as for a scaled
    // render), then the material's composite over the quads of covered tiles.
    Image Composite(const Scene& s, bool useTiles, const shadertest::Program* fullLoop = nullptr)
    {
        const Texture s0 = debristest::StateTexture(s.pieces, 0), s1 = debristest::StateTexture(s.pieces, 1),
                      s2 = debristest::StateTexture(s.pieces, 2), s3 = debristest::StateTexture(s.pieces, 3);
        shadertest::Samplers samplers = {{"fxTex", s.picture}, {"atlasTex", s.atlas}, {"s0Tex", &s0},
                                         {"s1Tex", &s1},       {"s2Tex", &s2},        {"s3Tex", &s3}};
        auto look = [&](GLuint p) { SetLook(p, s); };
        // Reference path: a single draw over the whole output, visiting every piece, unless
        // another program is supplied.
        if (!useTiles)
            return shadertest::Draw(fullLoop ? *fullLoop : reference, s.w, s.h, samplers, look);
        const Image rows = PieceRows(s);
        // The layer copies the piece pass's rows into a uniform block.
        const LookBlock block(rows);
        const Image t = TileLists(s, block);
        // The tile lists are read back and uploaded again as a texture so the material composite
        // can sample them.
        const Texture lists(t.w, t.h, t.rgba);
        // The plain pass fills every pixel with the picture; the tile passes below overwrite only
        // the pixels their quads cover.
        Image out = shadertest::Draw(plain, s.w, s.h, {{"fxTex", s.picture}}, look);
        const fx::DebrisTileGrid grid = fx::DebrisTilesFor(s.w, s.h);
        // Two passes, one for tiles holding one piece and one for tiles holding several. Each
        // draws grid.across times grid.up times 6 vertices, which is two triangles per tile.
        for (int several = 0; several < 2; ++several) {
            const Image covered = shadertest::Draw(TiledFor(s.preset, several), s.w, s.h,
                                                   {{"fxTex", s.picture}, {"atlasTex", s.atlas}, {"tileTex", &lists}},
                                                   [&](GLuint p) {
                                                       SetLook(p, s);
                                                       shadertest::SetInt(p, "severalPieces", several);
                                                       SetTileGrid(p, s);
                                                       block.BindTo(p);
                                                   },
                                                   grid.across * grid.up * 6);
            // Per the note below, a non-negative alpha marks a pixel drawn by a tile quad. All
            // four channels are then copied over the plain result, and the second pass can
            // overwrite the first.
            for (size_t i = 0; i < out.rgba.size() && i < covered.rgba.size(); i += 4)
                if (covered.rgba[i + 3] >= 0.0f) // drawn by a tile quad
                    std::copy_n(&covered.rgba[i], 4, &out.rgba[i]);
        }
        return out;
    }

    // Builds a piece at the given place, size and depth, with life 0.9, seed 13 and lifeScale 1.
    // Every other field keeps the Piece default.
    static Piece At(float x, float y, float size, float z = 0.0f)
    {
        Piece p;
        p.x = x;
        p.y = y;
        p.life = 0.9f;
        p.size = size;
        p.seed = 13.0f;
        p.lifeScale = 1.0f;
        p.z = z;
        return p;
    }

    shadertest::Program reference, plain, tiles, pieces;
    // Indexed [preset][several]; entries start empty and are filled by TiledFor.
    std::array<std::array<shadertest::Program, 2>, fx::kDebrisPresets> tiled;
    // Made in SetUp, once this suite's context is current.
    std::optional<Texture> greyTexture;
    const Texture* grey = nullptr;
};

// Largest absolute difference over all channels. b is read with a's indices, so it must be at
// least as long as a.
float MaxDifference(const Image& a, const Image& b)
{
    float d = 0.0f;
    for (size_t i = 0; i < a.rgba.size(); ++i)
        d = std::max(d, std::abs(a.rgba[i] - b.rgba[i]));
    return d;
}

TEST_F(DebrisComposite, WithoutLivePiecesThePictureComesThroughAsValidColour)
{
    // Colour above alpha and alpha above 1 must leave clamped.
    const Texture picture(2, 1, {0.8f, 0.2f, 0.1f, 0.5f, 1.4f, -0.2f, 0.3f, 1.2f});
    Scene s;
    s.w = 2;
    s.h = 1;
    s.picture = &picture;
    s.atlas = grey;
    Piece dead = At(0.5f, 0.03f, 0.05f);
    dead.life = 0.0f; // on the floor, but a dead piece casts no shadow
    Piece fading = At(0.5f, 0.03f, 0.05f);
    // In the hand model a life of 0.0005 scales the mask by Smooth(0, 0.3, life) ≈ 3 × (0.00167)²
    // ≈ 8e-6, which is far under the 0.001 cut-off, so this piece draws nothing either.
    fading.life = 0.0005f;
    s.pieces = {dead, fading};
    for (bool useTiles : {false, true}) {
        const Image out = Composite(s, useTiles);
        ASSERT_EQ(out.rgba.size(), 8u);
        const float expected[8] = {0.5f, 0.2f, 0.1f, 0.5f, 1.0f, 0.0f, 0.3f, 1.0f};
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR(out.rgba[size_t(i)], expected[i], 1e-6) << "channel " << i << " tiles " << useTiles;
    }
}

// Against the opaque grey picture, pieces at depth 0 or 1 must leave the output bit-identical to
// the scene without them. At depth -0.5, or over a clear picture, the piece must change the centre
// pixel.
TEST_F(DebrisComposite, AnOpaquePictureHidesEveryPieceBehindTheBody)
{
    const Texture clear = Texture::Uniform(16, 16, 0, 0, 0, 0, GL_LINEAR);
    struct Case {
        int preset;
        const Texture* picture;
        float z;
        bool shows;
    };
    const Case cases[] = {
        {kSolid, grey, 0.0f, false}, {kLight, grey, 0.0f, false}, {kSparks, grey, 1.0f, false},
        {kSolid, grey, -0.5f, true}, {kLight, grey, -0.5f, true}, {kSolid, &clear, 0.0f, true},
    };
    const Texture atlas = Texture::Uniform(16, 16, 0.1f, 0.9f, 0.2f, 1.0f, GL_LINEAR);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "preset " << c.preset << " z " << c.z);
        Scene s;
        s.preset = c.preset;
        s.picture = c.picture;
        s.atlas = &atlas;
        s.pieces = {At(0.5f, 0.5f, 0.08f, c.z)};
        const Image out = Composite(s, true);
        // A scene with the same size, picture, atlas and preset but no pieces: the baseline to
        // compare against.
        const Image bare = Composite(Scene{s.w, s.h, c.picture, &atlas, {}, c.preset}, true);
        // Sums the alpha and green differences at the centre pixel; above 0.05 counts as showing.
        const float centre = std::abs(out.at(s.w / 2, s.h / 2, 3) - bare.at(s.w / 2, s.h / 2, 3)) +
                             std::abs(out.at(s.w / 2, s.h / 2, 1) - bare.at(s.w / 2, s.h / 2, 1));
        if (c.shows)
            EXPECT_GT(centre, 0.05f);
        else
            EXPECT_EQ(MaxDifference(out, bare), 0.0f);
    }
}

// Eight pieces sit in row 27 at x = 6, 17, … 83. Each 1/15 s slot is sampled at its middle, and a
// piece must show exactly when debristest::H21(i, slot) is at least 0.18.
TEST_F(DebrisComposite, DigitalPiecesDropOutInTheirOwnTimeSlots)
{
    const Texture clear = Texture::Uniform(16, 16, 0, 0, 0, 0, GL_LINEAR);
    Scene s;
    s.preset = kDigital;
    s.picture = &clear;
    s.atlas = grey;
    const int count = 8;
    std::vector<int> column;
    for (int i = 0; i < count; ++i) {
        const int px = 6 + i * 11;
        column.push_back(px);
        s.pieces.push_back(At((px + 0.5f) / s.w, (27 + 0.5f) / s.h, 0.06f));
    }
    int checked = 0, vanished = 0;
    for (int slot = 0; slot < 12; ++slot) {
        s.ptime = (slot + 0.5f) / 15.0f;
        const Image out = Composite(s, true);
        for (int i = 0; i < count; ++i) {
            const float h = debristest::H21(float(i), float(slot));
            // A value within 0.01 of the 0.18 threshold could round either way on the GPU, so that
            // case is skipped.
            if (std::abs(h - 0.18f) < 0.01f)
                continue; // too close to call in single precision
            ++checked;
            const bool shown = out.at(column[size_t(i)], 27, 3) > 0.5f;
            EXPECT_EQ(shown, h >= 0.18f) << "piece " << i << " slot " << slot;
            vanished += shown ? 0 : 1;
        }
    }
    // There are 12 slots × 8 pieces = 96 cases. More than 80 must be decided, and at least one
    // piece must vanish, so the test cannot pass with every piece always shown.
    EXPECT_GT(checked, 80);
    EXPECT_GT(vanished, 0);
}

// The debris clock runs for up to 4096 s: an hour in, a pixel square still
// drops out in its own slots, shown in some and gone in others, not gone or
// shown for good; and the slots of one hundred do not come back in the next,
// a period a viewer would notice.
TEST_F(DebrisComposite, DigitalPiecesKeepDroppingOutAnHourIn)
{
    const Texture clear = Texture::Uniform(16, 16, 0, 0, 0, 0, GL_LINEAR);
    Scene s;
    s.preset = kDigital;
    s.picture = &clear;
    s.atlas = grey;
    const int count = 8;
    for (int i = 0; i < count; ++i)
        s.pieces.push_back(At((6 + i * 11 + 0.5f) / s.w, (27 + 0.5f) / s.h, 0.06f));
    // Sets s.ptime as a side effect and reports, per piece, whether the alpha at its column
    // exceeds 0.5.
    auto shown = [&](float ptime) {
        s.ptime = ptime;
        const Image out = Composite(s, true);
        std::vector<bool> on;
        for (int i = 0; i < count; ++i)
            on.push_back(out.at(6 + i * 11, 27, 3) > 0.5f);
        return on;
    };
    std::vector<int> gone(count, 0);
    const int slots = 40;
    for (int slot = 0; slot < slots; ++slot) {
        // The 40 slots start at 3600 s, so the clock value is large and float precision is lower
        // than near zero.
        const std::vector<bool> on = shown(3600.0f + (float(slot) + 0.5f) / 15.0f);
        for (int i = 0; i < count; ++i)
            gone[size_t(i)] += on[size_t(i)] ? 0 : 1;
    }
    int total = 0, sometimes = 0;
    for (int n : gone) {
        total += n;
        sometimes += n > 0 && n < slots ? 1 : 0;
    }
    // At least 6 of the 8 pieces must both vanish and show within the 40 slots, and the overall
    // drop rate must stay within 0.1 of 0.18.
    EXPECT_GE(sometimes, count - 2) << "pieces that vanish in some slots and show in others";
    EXPECT_NEAR(double(total) / (count * slots), 0.18, 0.1);

    int differing = 0;
    for (int slot = 10; slot < 30; ++slot)
        differing += shown((float(slot) + 0.5f) / 15.0f) != shown((float(slot) + 100.5f) / 15.0f) ? 1 : 0;
    EXPECT_GE(differing, 5) << "of 20 slots, against the same slots a hundred later";
}

// Builds a premultiplied disc around the centre, measured in aspect-corrected units. Alpha ramps
// from 1 to 0 over distances 0.25 to 0.3; for example d = 0.28 gives a = 0.4. The colour follows u
// and v.
Texture PictureWithSubject(int w, int h)
{
    std::vector<float> px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float u = (x + 0.5f) / w, v = (y + 0.5f) / h;
            const float d = std::hypot((u - 0.5f) * w / h, v - 0.5f);
            const float a = std::clamp((0.3f - d) * 20.0f, 0.0f, 1.0f);
            px.insert(px.end(), {u * a, v * a, 0.5f * a, a});
        }
    return Texture(w, h, px, GL_LINEAR);
}

// Alpha is 0 wherever (x/7 + y/5) % 4 == 0, which makes holes in about a quarter of the atlas. The
// colour is premultiplied by that alpha.
Texture ColourfulAtlas()
{
    std::vector<float> px;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 384; ++x) {
            const float a = ((x / 7 + y / 5) % 4) == 0 ? 0.0f : 1.0f;
            px.insert(px.end(), {(x % 32) / 31.0f * a, (y % 32) / 31.0f * a, ((x + y) % 64) / 63.0f * a, a});
        }
    return Texture(384, 256, px, GL_LINEAR);
}

// The pieces are fixed by the seed. About 30% sit low, at y 0.02 to 0.12, and about 25% are dead.
// Sizes run from 0.4 times the material's minimum to twice its maximum, and depths from -1.1 to 2.
std::vector<Piece> RandomPieces(int preset, unsigned seed)
{
    const fx::DebrisMaterial& m = fx::DebrisPreset(preset);
    std::mt19937 rng(seed);
    auto uni = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
    std::vector<Piece> pieces(fx::kDebrisPieces);
    for (Piece& p : pieces) {
        p.x = uni(-0.1f, 1.1f);
        p.y = uni(0.0f, 1.0f) < 0.3f ? uni(0.02f, 0.12f) : uni(0.0f, 1.1f);
        p.vx = uni(-1.5f, 1.5f);
        p.vy = uni(-1.5f, 1.5f);
        p.life = uni(0.0f, 1.0f) < 0.25f ? 0.0f : uni(0.0f, 1.0f);
        p.ang = uni(-3.0f, 3.0f);
        p.size = uni(m.mSizeMin * 0.4f, m.mSizeMax * 2.0f);
        p.seed = uni(0.0f, 97.0f);
        p.lifeScale = uni(0.6f, 1.4f);
        p.z = uni(-1.1f, 2.0f);
        p.tilt = uni(-3.0f, 3.0f);
    }
    return pieces;
}

// Tiles are whole 4x4 pixel blocks, at most 64 x 64 of them, and together
// they cover the output.
TEST(DebrisTileGrid, WholeBlocksCoveringTheOutput)
{
    struct Case {
        int w, h, side, across, up;
    };
    // Worked cases. At 1920 x 1080 the side is 32, giving 60 across and 34 up, since 1080/32 =
    // 33.75 rounds up. At 3840 x 2160 the side grows to 60 so that across stays at 64. At 16384
    // the side is 256 with 64 each way. Even 0 x 0 gets one tile of side 4.
    const Case cases[] = {{1920, 1080, 32, 60, 34}, {3840, 2160, 60, 64, 36},     {70, 26, 4, 18, 7},
                          {1080, 1920, 32, 34, 60}, {16384, 16384, 256, 64, 64}, {1, 1, 4, 1, 1},
                          {0, 0, 4, 1, 1}};
    for (const Case& c : cases) {
        const fx::DebrisTileGrid g = fx::DebrisTilesFor(c.w, c.h);
        EXPECT_EQ(g.side, c.side) << c.w << "x" << c.h;
        EXPECT_EQ(g.across, c.across) << c.w << "x" << c.h;
        EXPECT_EQ(g.up, c.up) << c.w << "x" << c.h;
    }
}

// The shipped composite visits only the pieces its tile lists name; the
// full loop is the reference it must match.
// At 384 x 216 a tile is two blocks across, so the quads shrink to the
// pieces inside them.
TEST_F(DebrisComposite, TileListsMatchTheFullLoopForEveryMaterial)
{
    const Texture atlas = ColourfulAtlas();
    const std::array<std::array<int, 2>, 2> sizes = {{{160, 90}, {384, 216}}};
    // The two sizes, 160 x 90 and 384 x 216, change how many blocks make up one tile.
    for (const auto& size : sizes) {
        Scene s;
        s.w = size[0];
        s.h = size[1];
        const Texture picture = PictureWithSubject(s.w, s.h);
        s.picture = &picture;
        s.atlas = &atlas;
        s.ptime = 1.234f;
        for (int preset = 0; preset < fx::kDebrisPresets; ++preset) {
            SCOPED_TRACE(testing::Message() << "preset " << preset << " at " << s.w << "x" << s.h);
            s.preset = preset;
            // Each preset gets its own seed, so every material is tried on a different random
            // scene.
            s.pieces = RandomPieces(preset, 7u + unsigned(preset));
            const Image full = Composite(s, false);
            const Image fast = Composite(s, true);
            // The tiled path may differ from the full loop by at most one 8-bit step.
            EXPECT_LE(MaxDifference(full, fast), 1.0f / 255.0f);
            EXPECT_GT(MaxDifference(full, Composite(Scene{s.w, s.h, &picture, &atlas, {}, preset}, false)), 0.05f)
                << "the scene must show pieces to prove anything";
            for (size_t i = 0; i < fast.rgba.size(); i += 4) {
                const float* c = &fast.rgba[i];
                ASSERT_TRUE(std::isfinite(c[0]) && std::isfinite(c[3]));
                // Every output pixel must be finite and premultiplied: alpha within [0, 1] and
                // each colour channel no higher than alpha.
                ASSERT_TRUE(c[3] >= 0.0f && c[3] <= 1.0f && c[0] <= c[3] && c[1] <= c[3] && c[2] <= c[3]);
            }
        }
    }
}

// One piece, worked out by hand from the rules of the look: at rest, in
// front of the body (z -0.5), in the first half of its life, over a
// transparent picture (no environment light, no floor bounce) with an atlas
// of one opaque colour. Double precision; returns the output pixel at P.
struct HandPiece {
    // ph takes the piece's seed; the tests pass 13, which matches At.
    double x, y, size, ang, tilt, z, life, ph;
};

struct HandScene {
    double aspect, ptime;
    std::array<double, 3> atlas;
};

// Hermite smoothstep clamped to [0, 1]; for example Smooth(0, 0.3, 0.15) = 0.5. It needs a
// different from b.
double Smooth(double a, double b, double x)
{
    const double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

std::array<double, 4> HandLook(int preset, const HandPiece& pc, const HandScene& sc, double Px, double Py)
{
    const fx::DebrisMaterial& M = fx::DebrisPreset(preset);
    const double Lk[3] = {-0.4472, 0.6202, 0.6202};
    // Depth scales the piece about the screen centre. At z -0.5, persp is 2/1.5 ≈ 1.333, and at z
    // ≤ -1.65 it stops at 2/0.35 ≈ 5.71.
    const double persp = 2.0 / std::max(2.0 + pc.z, 0.35);
    const double Cx = sc.aspect / 2, Cy = 0.5;
    // x is first multiplied by the aspect, so distances are in picture units on both axes.
    const double cpx = Cx + (pc.x * sc.aspect - Cx) * persp, cpy = Cy + (pc.y - Cy) * persp;
    const double sz0 = pc.size * persp;
    // At life 0.9 the age is 0.1 × mLife.
    const double age = (1 - pc.life) * M.mLife;
    const double sz = sz0 * (1 + M.mExpand * (1 - pc.life)); // the end-of-life blur has not begun
    double dpx = Px - cpx, dpy = Py - cpy;
    // The flutter offset is divided by the flutter rate, floored at 1e-3, and scales with persp,
    // so the reach it needs grows toward the camera.
    dpx -= M.mFlutA / std::max<double>(M.mFlutW, 1e-3) * std::sin(M.mFlutW * age + pc.ph) * persp;
    // When mQuant is set, the centre snaps to a grid of cell q = max(sz, 0.004), and the flutter
    // shift above is discarded.
    if (M.mQuant > 0.5) {
        const double q = std::max(sz, 0.004);
        dpx = Px - (std::floor(cpx / q) + 0.5) * q;
        dpy = Py - (std::floor(cpy / q) + 0.5) * q;
    }
    double ang = pc.ang, tilt = pc.tilt;
    if (M.mFlutW > 0) {
        ang += 0.7 * std::sin(M.mFlutW * age + pc.ph * 1.3);
        tilt += 0.9 * std::sin(M.mFlutW * 0.7 * age + pc.ph);
    }
    // Tilt foreshortens the piece's x axis by fore. The floor is 0.38 for shape 2 and 0.2
    // otherwise. With tilt 0.4, ct ≈ 0.921.
    const double ct = std::cos(tilt), fore = std::max(std::abs(ct), M.mShape == 2 ? 0.38 : 0.2);
    const double ca = std::cos(ang), sa = std::sin(ang);
    // Rotates the pixel offset into the piece's frame in units of its size. lfx divides by fore so
    // the outline narrows as it tilts.
    const double lx = (ca * dpx + sa * dpy) / sz, ly = (-sa * dpx + ca * dpy) / sz;
    const double lfx = lx / fore, lfy = ly;
    // Because ca² + sa² = 1, nl equals 1 in exact arithmetic.
    const double nl = std::sqrt(ca * ca * std::sin(tilt) * std::sin(tilt) + sa * sa * std::sin(tilt) * std::sin(tilt) + ct * ct);
    double n[3] = {ca * std::sin(tilt) / nl, sa * std::sin(tilt) / nl, ct / nl};
    // The absolute value lights both faces alike; a face turned away (ct < 0) is dimmed to 0.62
    // instead.
    double dif = std::abs(n[0] * Lk[0] + n[1] * Lk[1] + n[2] * Lk[2]);
    double backside = ct < 0 ? 0.62 : 1.0;
    const auto& A = sc.atlas;

    double m = 0, thick = 0, emissive = 0;
    double c[4] = {A[0], A[1], A[2], 1.0};
    const double r = std::hypot(lx, ly), rf = std::hypot(lfx, lfy);
    // Shapes above 8 fall to the default square.
    switch (std::min(M.mShape, 8)) {
    case 0: {
        const double th = std::atan2(lfy, lfx);
        const double rr = 0.72 + 0.14 * std::sin(3 * th + pc.ph) + 0.08 * std::sin(5 * th + 1.7 * pc.ph);
        m = 1 - Smooth(rr - 0.06, rr, rf);
        thick = Smooth(rr - 0.12 - (1 - fore) * 0.25, rr - 0.04, rf) * 0.35;
        break;
    }
    // The number of sides k comes from the seed's fractional part. For ph 13, 13 × 0.37 = 4.81,
    // fraction 0.81, × 3 = 2.43, floor 2, so k = 5.
    case 1: {
        const double k = 3 + std::floor((pc.ph * 0.37 - std::floor(pc.ph * 0.37)) * 3);
        const double th = std::atan2(lfy, lfx) + pc.ph, sector = 6.28318 / k;
        const double rp = std::cos(3.14159 / k) / std::cos(th - sector * std::floor(th / sector) - 3.14159 / k);
        m = 1 - Smooth(0.82 * rp - 0.03, 0.82 * rp, rf);
        thick = Smooth(0.82 * rp - 0.1 - (1 - fore) * 0.35, 0.82 * rp - 0.02, rf);
        for (int ch = 0; ch < 3; ++ch)
            c[ch] += 0.3 * thick;
        break;
    }
    case 2: {
        // The leaf's half-width is 0.42 at its middle and falls to 0 at |lfy| = 1. Beyond that the
        // mask is cut to zero.
        const double w = 0.42 * std::pow(std::max(1 - lfy * lfy, 0.0), 0.7);
        m = (1 - Smooth(w - 0.05, w, std::abs(lfx))) * (std::abs(lfy) <= 1 ? 1 : 0);
        thick = Smooth(w - 0.1, w - 0.02, std::abs(lfx)) * 0.25;
        const double rib[3] = {0.12, 0.14, 0.05};
        for (int ch = 0; ch < 3; ++ch)
            c[ch] = c[ch] * (0.85 + 0.3 * Smooth(-0.4, 0.4, lfx)) + rib[ch] * std::exp(-90 * lfx * lfx);
        break;
    }
    case 3: {
        // At rest a droplet faces down: e = (0, -1).
        const double qx = -dpy / sz, qy = dpx / sz;
        m = 1 - Smooth(0.85, 1, std::hypot(qx, qy));
        const double nd[3] = {0.9 * qx, 0.9 * qy, std::sqrt(std::max(1 - 0.81 * (qx * qx + qy * qy), 0.0))};
        const double fr = std::pow(1 - nd[2], 3);
        const double dotLn = -(Lk[0] * nd[0] + Lk[1] * nd[1] + Lk[2] * nd[2]);
        const double reflZ = -Lk[2] - 2 * dotLn * nd[2];
        const double specular = std::pow(std::max(reflZ, 0.0), 50) * 1.6;
        for (int ch = 0; ch < 3; ++ch)
            c[ch] = (A[ch] * 1.05 + 0.08) * (1 - fr) + (A[ch] * 0.6 + 0.25) * fr + specular;
        c[3] = 0.85 + 0.15 * fr;
        break;
    }
    case 4: {
        // Two offset lobes orbit the centre by an angle that grows with age; their strength comes
        // from mAdditive.
        const double rot = age * (0.6 + 0.4 * (pc.ph - std::floor(pc.ph)));
        const double o1x = std::cos(pc.ph + rot) * 0.45, o1y = std::sin(pc.ph + rot) * 0.45;
        const double o2x = std::cos(1.7 * pc.ph - rot) * 0.4, o2y = std::sin(1.7 * pc.ph - rot) * 0.4;
        m = (std::exp(-2.2 * r * r) + 0.7 * std::exp(-3 * ((lx - o1x) * (lx - o1x) + (ly - o1y) * (ly - o1y))) +
             0.6 * std::exp(-3.5 * ((lx - o2x) * (lx - o2x) + (ly - o2y) * (ly - o2y)))) *
            0.32;
        emissive = M.mAdditive;
        break;
    }
    case 5: {
        const double fph = pc.ph - std::floor(pc.ph);
        // The twinkle rate depends on the seed's fraction, and mTwinkle blends between a steady
        // and a twinkling mask.
        const double tw = 0.55 + 0.45 * std::sin(sc.ptime * (14 + 10 * fph) + 5 * pc.ph);
        m = (std::exp(-14 * r * r) + (std::exp(-22 * std::abs(lx)) * std::exp(-1.5 * ly * ly) +
                                      std::exp(-22 * std::abs(ly)) * std::exp(-1.5 * lx * lx)) *
                                         0.5) *
            (1 + (tw - 1) * M.mTwinkle);
        for (int ch = 0; ch < 3; ++ch)
            c[ch] = (A[ch] * 0.65 + 0.35) * 1.6;
        emissive = 1;
        break;
    }
    case 6: {
        // At rest a streak points up: e = (0, 1).
        const double qx = dpy / sz, qy = -dpx / sz;
        // along is capped at 0.3 so the tail ramps from -1 to -0.2 while the head fades out over 0
        // to 0.3.
        const double along = std::clamp(qx, -1.0, 0.3);
        m = std::exp(-6 * qy * qy) * Smooth(-1, -0.2, along) * (1 - Smooth(0, 0.3, qx)) *
            (1 + (0.7 + 0.3 * std::sin(30 * sc.ptime + 7 * pc.ph) - 1) * M.mTwinkle);
        const double cool = Smooth(0, 1, age / M.mLife);
        const double warm[3] = {1, 0.95, 0.8}, red[3] = {1, 0.35, 0.08};
        for (int ch = 0; ch < 3; ++ch)
            c[ch] = (A[ch] * 0.6 + warm[ch] * 0.4) * 1.8 * (1 - 0.6 * cool) + red[ch] * 0.6 * cool;
        emissive = 1;
        break;
    }
    case 7:
        m = 1 - Smooth(0.7, 1, r);
        for (int ch = 0; ch < 3; ++ch)
            c[ch] = A[ch] * (0.8 + 0.4 * debristest::H21(0, 3));
        break;
    default: {
        // Box distance. Inside 0.7 the piece is solid, and from 0.55 outward it carries a 0.4 rim.
        const double d = std::max(std::abs(dpx / sz), std::abs(dpy / sz));
        m = d <= 0.7 ? 1 : 0;
        thick = d >= 0.55 ? 0.4 : 0;
        break;
    }
    }
    const bool shiny = M.mShape == 1 || M.mShape == 3 || M.mShape == 8;
    // Only non-emissive shapes other than the droplet get diffuse light here; the droplet was
    // shaded in its own case.
    if (emissive < 0.5 && M.mShape != 3) {
        double specular = 0;
        if (shiny) {
            const double dotLn = -(Lk[0] * n[0] + Lk[1] * n[1] + Lk[2] * n[2]);
            specular = std::pow(std::max(-Lk[2] - 2 * dotLn * n[2], 0.0), 40) * 0.8;
        }
        for (int ch = 0; ch < 3; ++ch) {
            // Un-premultiplies the colour, applies diffuse light and the backside factor, then
            // premultiplies again after capping at 1.
            double col = c[ch] / c[3] * (0.34 + 0.8 * dif) * backside; // no environment, no floor bounce
            col = col * (1 - thick) + 0.55 * col * thick + specular;
            c[ch] = std::min(col, 1.0) * c[3];
        }
    }
    // Brightness also varies with the seed. For ph 13, 13 × 3.17 = 41.21, fraction 0.21, giving
    // 0.72 + 0.56 × 0.21 ≈ 0.838.
    const double variety = 0.72 + 0.56 * (pc.ph * 3.17 - std::floor(pc.ph * 3.17));
    for (int ch = 0; ch < 3; ++ch)
        c[ch] *= variety;
    if (M.mShape == 4)
        m /= std::pow(1 + M.mExpand * (1 - pc.life), 2);
    if (M.mShape == 5)
        m += 0.18 / (1 + 10 * r * r);
    // Depth fades the mask. At z -0.5 the clamp term is 0.175 and the factor 0.939; the fade is
    // capped at 1 - 0.35 × 0.6 = 0.79 once |z| reaches about 1.71.
    m *= 1 - 0.35 * std::clamp(std::abs(pc.z) * 0.35, 0.0, 0.6);
    m *= Smooth(0, 0.3, pc.life);
    // A mask this small draws nothing, not even the glow.
    if (m <= 0.001)
        return {0, 0, 0, 0};
    double glow[3] = {0, 0, 0};
    for (int ch = 0; ch < 3; ++ch)
        glow[ch] = c[ch] * m * emissive;
    for (double& v : c)
        v *= (1 - emissive) * m;
    // The emissive part is added under the body's alpha. Its strongest channel raises alpha, and
    // each channel is then clamped to alpha so the result stays premultiplied.
    const double ga = std::clamp(std::max({glow[0], glow[1], glow[2]}), 0.0, 1.0);
    std::array<double, 4> o;
    for (int ch = 0; ch < 3; ++ch)
        o[size_t(ch)] = c[ch] + glow[ch] * (1 - c[3]);
    o[3] = std::clamp(c[3] + ga * (1 - c[3]), 0.0, 1.0);
    for (int ch = 0; ch < 3; ++ch)
        o[size_t(ch)] = std::clamp(o[size_t(ch)], 0.0, o[3]);
    return o;
}

// The fast-versus-reference tests share the look code; this holds one piece
// of every shape against the rules worked out by hand, pixel by pixel (but
// for pixels on a hard edge, where single precision may fall either way).
TEST_F(DebrisComposite, OnePieceOfEveryShapeLooksAsItsRulesSay)
{
    const std::array<double, 3> colour = {0.2, 0.6, 0.4};
    const Texture clear = Texture::Uniform(16, 16, 0, 0, 0, 0, GL_LINEAR);
    const Texture atlas = Texture::Uniform(16, 16, float(colour[0]), float(colour[1]), float(colour[2]), 1, GL_LINEAR);
    Scene s;
    s.w = 160;
    s.h = 120;
    s.picture = &clear;
    s.atlas = &atlas;
    // Starting the search at slot 0, it takes the first slot whose value is at least 0.25, safely
    // above the 0.18 drop threshold.
    int slot = 0; // a 1/15 s time slot in which the pixel square shows
    while (debristest::H21(0, float(slot)) < 0.25f)
        ++slot;
    s.ptime = (float(slot) + 0.5f) / 15.0f;
    const HandScene scene{s.aspect(), s.ptime, colour};
    // kViscous is left out of this list.
    for (int preset : {kFragment, kSolid, kLeaf, kWater, kGasFire, kLight, kSparks, kSandDust, kDigital}) {
        SCOPED_TRACE(fx::DebrisPresetName(preset));
        // Mirrors the piece built below: the same place, size, depth, angle and tilt, with ph
        // equal to the seed of 13.
        const HandPiece hand{0.5, 0.5, 0.06, 0.3, 0.4, -0.5, 0.9, 13.0};
        Piece p = At(0.5f, 0.5f, 0.06f, -0.5f);
        p.ang = 0.3f;
        p.tilt = 0.4f;
        s.preset = preset;
        s.pieces = {p};
        for (bool useTiles : {false, true}) {
            const Image out = Composite(s, useTiles);
            int checked = 0, covered = 0;
            float worst = 0.0f;
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x) {
                    // Pixel centres in picture units: x runs over [0, aspect] and y over [0, 1],
                    // as HandLook expects.
                    const double Px = (x + 0.5) / s.w * s.aspect(), Py = (y + 0.5) / s.h;
                    const auto want = HandLook(preset, hand, scene, Px, Py);
                    bool edge = false;
                    // A pixel counts as an edge if moving 1e-3 in any of four directions changes a
                    // channel by more than 0.02.
                    for (const auto& d : {std::pair{1e-3, 0.0}, std::pair{-1e-3, 0.0}, std::pair{0.0, 1e-3},
                                          std::pair{0.0, -1e-3}}) {
                        const auto near = HandLook(preset, hand, scene, Px + d.first, Py + d.second);
                        for (int ch = 0; ch < 4; ++ch)
                            edge = edge || std::abs(near[size_t(ch)] - want[size_t(ch)]) > 0.02;
                    }
                    if (edge)
                        continue;
                    ++checked;
                    covered += want[3] > 0.05 ? 1 : 0;
                    for (int ch = 0; ch < 4; ++ch)
                        worst = std::max(worst, float(std::abs(out.at(x, y, ch) - want[size_t(ch)])));
                }
            EXPECT_LE(worst, 1.0f / 255.0f) << (useTiles ? "as the layer draws" : "full loop");
            // More than 90% of pixels must be compared, and more than 20 must be visibly covered,
            // so a missing piece cannot pass.
            EXPECT_GT(checked, s.w * s.h * 9 / 10);
            EXPECT_GT(covered, 20) << "the piece shows";
        }
    }
}

// A piece's reach bounds everything it draws: a leaf fluttering toward the
// camera (its flutter offset grows with its perspective) and a light's halo
// at the same depth draw the same with a reach one unit larger, in the full
// loop and as the layer draws them.
TEST_F(DebrisComposite, TheReachHoldsAllAPieceDrawsNearTheCamera)
{
    fx::ProgramText text = debristest::ProgramText("debris composite reference");
    const std::string end = "    return r;\n";
    // The ASSERT checks that "return r;" appears exactly once, so the edit below changes the one
    // reach result and nothing else.
    ASSERT_EQ(text.fragment.find(end), text.fragment.rfind(end));
    text.fragment.replace(text.fragment.find(end), end.size(), "    r.ext += 1.0;\n" + end);
    const shadertest::Program wider = shadertest::BuildProgram(text.vertex, text.fragment);
    ASSERT_TRUE(wider);

    const Texture clear = Texture::Uniform(16, 16, 0, 0, 0, 0, GL_LINEAR);
    const Texture atlas = Texture::Uniform(16, 16, 0.9f, 0.8f, 0.3f, 1.0f, GL_LINEAR);
    Scene s;
    s.w = 192;
    s.h = 108;
    s.picture = &clear;
    s.atlas = &atlas;
    struct Case {
        int preset;
        float size, seed, z;
    };
    // The leaf, aged 0.3 s at life 0.9, has a seed that puts its flutter at
    // its widest, and an angle and tilt that turn its length along the
    // flutter, face on. A light's halo is held at any depth.
    for (const Case& c : {Case{kLeaf, 0.03f, 3.14159265f / 2 - 1.5f, -1.1f}, Case{kLight, 0.02f, 13.0f, -1.1f},
                          Case{kLight, 0.02f, 13.0f, 0.0f}}) {
        SCOPED_TRACE(testing::Message() << "preset " << c.preset << " z " << c.z);
        s.preset = c.preset;
        Piece p = At(0.5f, 0.5f, c.size, c.z);
        p.seed = c.seed;
        if (c.preset == kLeaf) {
            // The angle and tilt are chosen to cancel the flutter terms at age 0.3. HandLook's
            // rules then give ang = -π/2 and tilt 0, so the piece lies face on with its length
            // across.
            const float age = 0.3f, w = fx::DebrisPreset(kLeaf).mFlutW;
            p.ang = -3.14159265f / 2 - 0.7f * std::sin(w * age + c.seed * 1.3f);
            p.tilt = -0.9f * std::sin(w * 0.7f * age + c.seed);
        }
        s.pieces = {p};
        const Image whole = Composite(s, false, &wider);
        // If enlarging the reach changes nothing, the normal reach already held everything the
        // piece draws.
        EXPECT_LE(MaxDifference(Composite(s, false), whole), 1.0f / 255.0f) << "full loop";
        EXPECT_LE(MaxDifference(Composite(s, true), whole), 1.0f / 255.0f) << "as the layer draws";
        // The piece must differ from the empty scene by more than 0.2, so the comparison above
        // proves something.
        EXPECT_GT(MaxDifference(Composite(Scene{s.w, s.h, &clear, &atlas, {}, c.preset}, false), whole), 0.2f)
            << "the piece shows";
    }
}

TEST_F(DebrisComposite, ATileListsOnlyThePiecesThatReachIt)
{
    Scene s;
    s.w = 160;
    s.h = 90;
    s.picture = grey;
    s.atlas = grey;
    // The 39 other pieces keep the Piece defaults.
    s.pieces.resize(40);
    s.pieces[37] = At(0.3f, 0.6f, 0.02f); // bit 13 of the second word
    const fx::DebrisTileGrid grid = fx::DebrisTilesFor(s.w, s.h);
    const float tileU = float(grid.side) / float(s.w), tileV = float(grid.side) / float(s.h);
    const Image lists = TileLists(s);
    int listed = 0;
    for (int y = 0; y < lists.h; ++y)
        for (int x = 0; x < lists.w; ++x) {
            const float* t = lists.at(x, y);
            // Only the second channel may name anything here; the others must be zero.
            EXPECT_TRUE(t[0] == 0.0f && t[2] == 0.0f && t[3] == 0.0f);
            if (t[1] == 0.0f)
                continue;
            // A float holds integers exactly up to 2^24, so a single bit value such as 2^13
            // compares exactly.
            EXPECT_EQ(t[1], float(1 << 13));
            ++listed;
            // Each listed tile's centre must lie near the piece, within 0.05 across and 0.08 up.
            EXPECT_NEAR((x + 0.5f) * tileU, 0.3f, 0.05f);
            EXPECT_NEAR((y + 0.5f) * tileV, 0.6f, 0.08f);
        }
    EXPECT_GT(listed, 0);
    EXPECT_LT(listed, 60) << "a small piece touches a few tiles, not the frame";

    // A fast spark reaches far along its motion but stays thin across it.
    s.preset = kSparks;
    s.pieces = {At(0.5f, 0.5f, 0.01f)};
    s.pieces[0].vx = 2.0f;
    const Image streak = TileLists(s);
    int along = 0;
    for (int y = 0; y < streak.h; ++y)
        for (int x = 0; x < streak.w; ++x)
            if (streak.at(x, y)[0] != 0.0f) {
                EXPECT_LT(std::abs((y + 0.5f) * tileV - 0.5f), 0.05f) << "tile " << x << ", " << y;
                // Counts tiles from the column that holds x = 0.5; times tileU this gives the
                // streak's reach in UV.
                along = std::max(along, std::abs(int(std::floor(0.5f / tileU)) - x));
            }
    EXPECT_GT(float(along) * tileU, 0.06f) << "the streak's length is listed";

    // A pixel square sits around its snapped centre, here (0.95, 0.45) in
    // picture units, off its own centre (0.924, 0.47): its tiles are those
    // the square itself touches, and the composite still matches the full
    // loop, young and as it blurs into its end-of-life blob.
    s.preset = kDigital;
    s.pieces = {At(0.52f, 0.47f, 0.1f)};
    s.ptime = 0.1f;
    // half is the square's box extent: 0.7 of a size of 0.1 at depth 0. The snapped centre's x is
    // divided by the aspect, 160/90, to give UV ≈ 0.534.
    const float half = 0.7f * 0.1f, qx = 0.95f / s.aspect(), qy = 0.45f;
    for (float life : {0.9f, 0.2f}) {
        SCOPED_TRACE(life);
        s.pieces[0].life = life;
        const Image square = TileLists(s);
        int touched = 0;
        for (int y = 0; y < square.h; ++y)
            for (int x = 0; x < square.w; ++x) {
                if (square.at(x, y)[0] == 0.0f)
                    continue;
                ++touched;
                // Only the young square is held to its own bounds. At life 0.2 it has grown into
                // its blob, so only the match with the full loop is checked.
                if (life > 0.5f) {
                    EXPECT_TRUE((x + 1) * tileU >= qx - half / s.aspect() && x * tileU <= qx + half / s.aspect())
                        << "tile " << x << ", " << y;
                    EXPECT_TRUE((y + 1) * tileV >= qy - half && y * tileV <= qy + half) << "tile " << x << ", " << y;
                }
            }
        EXPECT_GT(touched, 0);
        EXPECT_LE(MaxDifference(Composite(s, false), Composite(s, true)), 1.0f / 255.0f);
    }
}

}  // namespace
