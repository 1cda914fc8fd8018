// Debris through the frame pipeline: when it runs, what it holds, how it
// fails and recovers, and pieces breaking off a moving subject.
#include "ffgl/FBO.h"
#include "fx/Debris.h"
#include "fx/FXBase.h"
#include "fx/FramebufferPool.h"
#include "support/DebrisFixtures.h"
#include "support/EffectHarness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using qtest::EffectHarness;
using qtest::HostTarget;
using qtest::RGBA;
using qtest::TestTexture;

using PassThrough = qtest::PassThroughEffect<0>;
// "Full Frame": no stabiliser history and no outline, so frames of one still
// picture are identical and nothing spawns.
using FullFrame = qtest::PassThroughEffect<2>;

constexpr float kSparks = 9.0f; // `Material` index of "Sparks"

using qtest::FailureGuard;

// An opaque disc on transparency; it sweeps right at about 1.2 picture
// widths per second at 60 frames a second.
std::vector<RGBA> Disc(int w, int h, int frame)
{
    std::vector<RGBA> px(static_cast<size_t>(w) * h);
    const float cx = 0.25f + 0.02f * static_cast<float>(frame % 25);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float u = (x + 0.5f) / w, v = (y + 0.5f) / h;
            const float d = std::hypot((u - cx) * w / h, v - 0.5f);
            const float a = std::clamp((0.28f - d) * 30.0f, 0.0f, 1.0f);
            px[static_cast<size_t>(y) * w + x] = {0.9f * a, 0.5f * a, 0.2f * a, a};
        }
    return px;
}

// Runs `frames` frames of the moving disc; returns the last output.
template <typename T>
std::vector<RGBA> RenderMoving(EffectHarness<T>& fx, TestTexture& input, HostTarget& out, int frames, int first = 0)
{
    const FFGLTextureStruct info = input.Info();
    for (int f = first; f < first + frames; ++f) {
        input.Upload(Disc(out.Width(), out.Height(), f));
        fx.SetTime(f / 60.0);
        EXPECT_EQ(fx.Render(&info, out), FF_SUCCESS);
    }
    return out.Read();
}

template <typename T>
std::vector<RGBA> RenderStill(EffectHarness<T>& fx, TestTexture& input, HostTarget& out, int frames)
{
    const FFGLTextureStruct info = input.Info();
    for (int f = 0; f < frames; ++f)
        EXPECT_EQ(fx.Render(&info, out), FF_SUCCESS);
    return out.Read();
}

float MaxDifference(const std::vector<RGBA>& a, const std::vector<RGBA>& b)
{
    float d = 0.0f;
    for (size_t i = 0; i < a.size(); ++i)
        d = std::max({d, std::abs(a[i].r - b[i].r), std::abs(a[i].g - b[i].g), std::abs(a[i].b - b[i].b),
                      std::abs(a[i].a - b[i].a)});
    return d;
}

// The debris layer of an effect as it stands after the last frame, and its
// seams.
template <typename T>
fx::DebrisInfo DebrisOf(EffectHarness<T>& fx)
{
    return fx.Effect().Info().debris;
}
template <typename T>
void UseReferenceDebrisComposite(EffectHarness<T>& fx)
{
    fx.Effect().UseReferenceDebrisComposite(true);
}
// Every composite that draws the tile lists gets `text` (empty: its own).
template <typename T>
void OverrideTiledComposites(EffectHarness<T>& fx, const std::string& text)
{
    for (const std::string& name : debristest::TiledCompositeNames())
        EXPECT_TRUE(fx.Effect().OverrideProgramForTesting(name, text)) << name;
}

// Raising debris builds the layer's programs over the frames that follow,
// one every other frame; the pieces start once those they need are built.
constexpr int kFramesToStartDebris = 14;

// Renders the moving disc from frame `first` until the pieces start; returns
// the frame after the last one drawn.
template <typename T>
int StartDebris(EffectHarness<T>& fx, TestTexture& input, HostTarget& out, int first = 0)
{
    int f = first;
    while (f < first + 2 * kFramesToStartDebris && !DebrisOf(fx).active)
        RenderMoving(fx, input, out, 1, f++);
    EXPECT_TRUE(DebrisOf(fx).active);
    return f;
}

int LivePieces(const fx::DebrisInfo& debris)
{
    const qtest::Image life = qtest::ReadTexture(debris.stateTextures[1][debris.index]);
    int live = 0;
    for (const RGBA& p : life.px)
        live += p.r > 0.0f ? 1 : 0;
    return live;
}

// Other suites leave their own contexts current; textures made before the
// first harness must already live in the shared one.
class DebrisPipeline : public ::testing::Test {
protected:
    void SetUp() override { qtest::SharedContext(); }
};

TEST(DebrisRunCondition, MaterialAmountAndSize)
{
    EXPECT_EQ(fx::DebrisMaterialIndex(0.4f), 0);
    EXPECT_EQ(fx::DebrisMaterialIndex(8.6f), 9);
    EXPECT_EQ(fx::DebrisMaterialIndex(NAN), 0);
    struct Case {
        int material, autoMaterial, preset;
    };
    for (const Case& c : {Case{1, 6, 6}, Case{2, 6, 0}, Case{11, 0, 9}, Case{12, 0, 9}, Case{1, 42, 9}, Case{0, 3, 3}})
        EXPECT_EQ(fx::DebrisPresetFor(c.material, c.autoMaterial), c.preset) << c.material << ", " << c.autoMaterial;

    // Refusals that happen before any GL work.
    auto frame = [](float material, float amount, int width, int height) {
        fx::FrameContext f;
        f.params.material = material;
        f.params.debris = amount;
        f.renderWidth = width;
        f.renderHeight = height;
        return f;
    };
    fx::DebrisLayer layer;
    EXPECT_FALSE(layer.BeginFrame(frame(0.0f, 1.0f, 64, 48), 0)) << "\"None\"";
    EXPECT_FALSE(layer.BeginFrame(frame(kSparks, 0.001f, 64, 48), 0)) << "the threshold is strictly above 0.001";
    EXPECT_FALSE(layer.BeginFrame(frame(kSparks, 1.0f, 0, 48), 0)) << "a render size of zero";
    EXPECT_FALSE(layer.Info().programsReady);
    EXPECT_EQ(layer.FrameTarget(), nullptr);
}

TEST_F(DebrisPipeline, SwitchedOffDebrisLeavesTheFramesAlone)
{
    const int w = 64, h = 24; // a wide output keeps the field grid small
    EffectHarness<PassThrough> plain(w, h), none(w, h), tiny(w, h);
    ASSERT_TRUE(plain.Ok() && none.Ok() && tiny.Ok());
    plain.Set("Debris", 0.0f);
    none.Set("Debris", 1.0f); // Material stays "None"
    tiny.Set("Material", kSparks);
    tiny.Set("Debris", 0.001f);
    TestTexture a(w, h, Disc(w, h, 0)), b(w, h, Disc(w, h, 0)), c(w, h, Disc(w, h, 0));
    HostTarget outA(w, h), outB(w, h), outC(w, h);
    const auto expected = RenderMoving(plain, a, outA, 4);
    EXPECT_EQ(MaxDifference(RenderMoving(none, b, outB, 4), expected), 0.0f);
    EXPECT_EQ(MaxDifference(RenderMoving(tiny, c, outC, 4), expected), 0.0f);
    for (auto* fx : {&none, &tiny}) {
        const fx::DebrisInfo d = DebrisOf(*fx);
        EXPECT_FALSE(d.programsReady);
        EXPECT_EQ(d.stateTextures[0][0], 0u);
        EXPECT_EQ(d.frameTexture, 0u);
        EXPECT_EQ(d.frameCounter, 0u);
    }
}

// The pieces born on the frame just drawn (spawned flag set), with their
// life, gravity, size and life scale.
struct Birth {
    float life, gravity, size, lifeScale;
};
std::vector<Birth> BornThisFrame(const fx::DebrisInfo& debris)
{
    const qtest::Image s1 = qtest::ReadTexture(debris.stateTextures[1][debris.index]);
    const qtest::Image s2 = qtest::ReadTexture(debris.stateTextures[2][debris.index]);
    std::vector<Birth> born;
    for (size_t i = 0; i < s2.px.size(); ++i)
        if (s2.px[i].b >= 0.5f)
            born.push_back({s1.px[i].r, s1.px[i].g, s2.px[i].r, s2.px[i].a});
    return born;
}

// Every material draws its pieces and gives birth to them under its own
// rules: its gravity (light ones float down slowly, "Gas Fire" rises) and its
// sizes. Each material starts with free slots (an instance of its own: a
// piece outlives many frames, so slots filled under one material would leave
// the next nothing to show); the first instance keeps the shared programs.
TEST_F(DebrisPipeline, PiecesBreakOffTheMovingSubjectInEveryMaterial)
{
    const int w = 64, h = 24; // a wide output keeps the field grid small
    TestTexture input(w, h, Disc(w, h, 0));
    HostTarget out(w, h);
    EffectHarness<PassThrough> first(w, h);
    ASSERT_TRUE(first.Ok());
    first.Set("Material", kSparks);
    first.Set("Debris", 1.0f);
    RenderMoving(first, input, out, 9, StartDebris(first, input, out));
    EXPECT_GT(LivePieces(DebrisOf(first)), 0) << "pieces break off the moving disc";
    EXPECT_EQ(DebrisOf(first).frameCounter, 10u);
    for (int material = 1; material <= 11; ++material) {
        SCOPED_TRACE(material);
        // "Auto" is the effect's own choice, preset 0 for this effect.
        const fx::DebrisMaterial& m = fx::DebrisPreset(material == 1 ? 0 : material - 2);
        EffectHarness<PassThrough> fx(w, h);
        ASSERT_TRUE(fx.Ok());
        fx.Set("Material", float(material));
        fx.Set("Debris", 1.0f);
        const int started = StartDebris(fx, input, out);
        int births = 0;
        for (int f = started; f < started + 4; ++f) {
            const auto pixels = RenderMoving(fx, input, out, 1, f);
            EXPECT_TRUE(DebrisOf(fx).active);
            for (const Birth& b : BornThisFrame(DebrisOf(fx))) {
                ++births;
                EXPECT_EQ(b.life, 1.0f);
                if (m.mG >= 0.0f && m.mG < 0.5f) {
                    EXPECT_GE(b.gravity, 0.02f);
                    EXPECT_LE(b.gravity, 0.14f + 1e-6f);
                }
                else {
                    EXPECT_GE(b.gravity, std::min(m.mG * 0.8f, m.mG * 1.2f) - 1e-5f);
                    EXPECT_LE(b.gravity, std::max(m.mG * 0.8f, m.mG * 1.2f) + 1e-5f);
                }
                EXPECT_GE(b.size, m.mSizeMin * 0.4f - 1e-7f);
                EXPECT_LE(b.size, m.mSizeMax * 2.0f + 1e-7f);
                EXPECT_GE(b.lifeScale, 0.6f);
                EXPECT_LE(b.lifeScale, 1.4f);
            }
            for (const RGBA& p : pixels) {
                ASSERT_TRUE(std::isfinite(p.r) && std::isfinite(p.g) && std::isfinite(p.b) && std::isfinite(p.a));
                ASSERT_TRUE(p.a >= 0.0f && p.a <= 1.0f && p.r <= p.a && p.g <= p.a && p.b <= p.a);
            }
        }
        EXPECT_GT(births, 3) << "pieces are born under this material";
        EXPECT_GT(LivePieces(DebrisOf(fx)), 0);
    }
}

TEST_F(DebrisPipeline, GLObjectsComeWithTheFirstDebrisFrameAndLeaveWithGLRelease)
{
    const int w = 64, h = 24;
    TestTexture input(w, h, Disc(w, h, 0));
    HostTarget out(w, h);
    const int base = qhost::CountLiveGLObjects();
    EffectHarness<PassThrough> fx(w, h);
    ASSERT_TRUE(fx.Ok());
    RenderMoving(fx, input, out, 2);
    const int withoutDebris = qhost::CountLiveGLObjects();

    fx.Set("Material", kSparks);
    fx.Set("Debris", 1.0f);
    RenderMoving(fx, input, out, 1, 2);
    const int withDebris = qhost::CountLiveGLObjects();
    EXPECT_GT(withDebris, withoutDebris) << "the first frame that wants debris makes its textures";
    // Programs come one at a time; once every one is built, nothing more.
    RenderMoving(fx, input, out, 60, 3);
    ASSERT_TRUE(DebrisOf(fx).active);
    const int built = qhost::CountLiveGLObjects();
    RenderMoving(fx, input, out, 12, 63);
    EXPECT_EQ(qhost::CountLiveGLObjects(), built) << "steady debris frames allocate nothing";
    ASSERT_GT(LivePieces(DebrisOf(fx)), 0);

    // Off: the pieces freeze, the clock stops; on again: they resume.
    const fx::DebrisInfo on = DebrisOf(fx);
    const qtest::Image frozen = qtest::ReadTexture(on.stateTextures[0][on.index]);
    fx.Set("Material", 0.0f);
    RenderMoving(fx, input, out, 3, 75);
    const fx::DebrisInfo off = DebrisOf(fx);
    EXPECT_FALSE(off.active);
    EXPECT_EQ(off.frameCounter, on.frameCounter);
    const qtest::Image after = qtest::ReadTexture(off.stateTextures[0][off.index]);
    for (size_t i = 0; i < frozen.px.size(); ++i)
        EXPECT_EQ(frozen.px[i].r, after.px[i].r);
    fx.Set("Material", kSparks);
    RenderMoving(fx, input, out, 1, 78);
    EXPECT_EQ(DebrisOf(fx).frameCounter, on.frameCounter + 1);

    // A new render size exchanges only the frame texture.
    const fx::DebrisInfo before = DebrisOf(fx);
    fx.Set("Render_Scale", 3.0f); // "50%"
    RenderMoving(fx, input, out, 1, 79);
    const fx::DebrisInfo scaled = DebrisOf(fx);
    EXPECT_TRUE(scaled.active);
    EXPECT_EQ(scaled.stateTextures[0][0], before.stateTextures[0][0]);
    EXPECT_EQ(scaled.atlasTextures[1], before.atlasTextures[1]);
    EXPECT_EQ(scaled.lastWidth, 32);
    EXPECT_EQ(scaled.frameWidth, 32);
    EXPECT_FALSE(fx.Effect().Info().scaleTargetHeld) << "debris frames do not blit";

    fx.Effect().DeInitGL();
    EXPECT_EQ(qhost::CountLiveGLObjects(), base);
    const fx::DebrisInfo released = DebrisOf(fx);
    EXPECT_FALSE(released.programsReady);
    EXPECT_EQ(released.stateTextures[0][0], 0u);
    EXPECT_EQ(released.frameTexture, 0u);
    EXPECT_EQ(released.lastWidth, 0);
    EXPECT_TRUE(fx::PoolSnapshot().empty());
    FFGLViewportStruct vp{0, 0, static_cast<FFUInt32>(w), static_cast<FFUInt32>(h)};
    ASSERT_EQ(fx.Effect().InitGL(&vp), FF_SUCCESS);
}

// GL clean-up takes the layer back to its state before the first debris
// frame: its clock, frame counter (the random sequence) and ping-pong index
// included, so the next GL life draws what a fresh instance draws.
TEST_F(DebrisPipeline, GLReleaseStartsTheLayerAfresh)
{
    const int w = 64, h = 24;
    TestTexture inputA(w, h, Disc(w, h, 0)), inputB(w, h, Disc(w, h, 0));
    HostTarget outA(w, h), outB(w, h);
    EffectHarness<PassThrough> used(w, h), fresh(w, h);
    ASSERT_TRUE(used.Ok() && fresh.Ok());
    for (auto* fx : {&used, &fresh}) {
        fx->Set("Material", 2.0f); // "Fragment"
        fx->Set("Debris", 1.0f);
    }
    RenderMoving(used, inputA, outA, 6, StartDebris(used, inputA, outA));
    ASSERT_EQ(DebrisOf(used).frameCounter, 7u);
    ASSERT_EQ(DebrisOf(used).index, 1);
    used.Effect().DeInitGL();
    const fx::DebrisInfo released = DebrisOf(used);
    EXPECT_EQ(released.frameCounter, 0u);
    EXPECT_EQ(released.time, 0.0f);
    EXPECT_EQ(released.index, 0);
    FFGLViewportStruct vp{0, 0, static_cast<FFUInt32>(w), static_cast<FFUInt32>(h)};
    ASSERT_EQ(used.Effect().InitGL(&vp), FF_SUCCESS);

    for (int f = 0; f < kFramesToStartDebris + 6; ++f) {
        SCOPED_TRACE(f);
        const auto a = RenderMoving(used, inputA, outA, 1, f);
        const auto b = RenderMoving(fresh, inputB, outB, 1, f);
        EXPECT_EQ(MaxDifference(a, b), 0.0f);
    }
    EXPECT_GT(LivePieces(DebrisOf(used)), 0);
    EXPECT_EQ(DebrisOf(used).frameCounter, DebrisOf(fresh).frameCounter);
    EXPECT_EQ(DebrisOf(used).time, DebrisOf(fresh).time);
}

// Validity is the framework's promise whatever the body writes: a body that
// passes on colour above alpha reaches the host valid, through the blit that
// copies the picture at full size and through the plain pass of a scaled
// render alike (and without debris). Read from a float target, which would
// show colour above alpha.
TEST_F(DebrisPipeline, AnInvalidBodyStillLeavesValidColourOnEveryPath)
{
    const int w = 64, h = 36;
    TestTexture input(w, h, std::vector<RGBA>(size_t(w) * h, RGBA{0.8f, 0.8f, 0.8f, 0.4f}));
    const FFGLTextureStruct info = input.Info();
    struct Path {
        const char* name;
        float debris, renderScale;
    };
    for (const Path& path : {Path{"debris blit", 1.0f, 1.0f}, Path{"debris plain pass", 1.0f, 2.0f /* 75% */},
                             Path{"no debris", 0.0f, 1.0f}}) {
        SCOPED_TRACE(path.name);
        EffectHarness<FullFrame> fx(w, h);
        ASSERT_TRUE(fx.Ok());
        fx.Set("Material", kSparks);
        fx.Set("Debris", path.debris);
        fx.Set("Render_Scale", path.renderScale);
        HostTarget out(w, h);
        for (int f = 0; f < 2 || (path.debris > 0.0f && !DebrisOf(fx).active && f < 2 * kFramesToStartDebris); ++f)
            ASSERT_EQ(fx.Render(&info, out), FF_SUCCESS);
        EXPECT_EQ(DebrisOf(fx).active, path.debris > 0.0f);
        int invalid = 0;
        for (const RGBA& p : out.Read()) {
            const bool valid = p.a >= 0.0f && p.a <= 1.0f && p.r >= 0.0f && p.r <= p.a && p.g <= p.a && p.b <= p.a;
            invalid += valid ? 0 : 1;
            EXPECT_NEAR(p.r, 0.4f, 1.0f / 255.0f);
            EXPECT_NEAR(p.a, 0.4f, 1.0f / 255.0f);
        }
        EXPECT_EQ(invalid, 0);
    }
}

// A host framebuffer with integer colour cannot take a blit of normalised
// colour (a GL error); the layer draws its picture there instead, and the
// frame leaves no error behind (the harness checks every frame for one).
TEST_F(DebrisPipeline, AnIntegerHostFramebufferGetsNoGLError)
{
    const int w = 64, h = 24;
    TestTexture input(w, h, Disc(w, h, 0));
    HostTarget out(w, h);
    GLuint integerColour = 0;
    glGenTextures(1, &integerColour);
    glBindTexture(GL_TEXTURE_2D, integerColour);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8UI, w, h, 0, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, out.Fbo());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, integerColour, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    EffectHarness<PassThrough> fx(w, h);
    ASSERT_TRUE(fx.Ok());
    fx.Set("Material", kSparks);
    fx.Set("Debris", 1.0f);
    // The pieces start on a plain framebuffer: a frame without debris is
    // drawn straight into the host's, which takes no float output. Then full
    // size, where a blit would copy the picture.
    HostTarget starter(w, h);
    const int started = StartDebris(fx, input, starter);
    const FFGLTextureStruct info = input.Info();
    for (int f = started; f < started + 6; ++f) {
        input.Upload(Disc(w, h, f));
        fx.SetTime(f / 60.0);
        EXPECT_EQ(fx.Render(&info, out), FF_SUCCESS); // read back as floats, it would be a GL error of our own
    }
    EXPECT_TRUE(DebrisOf(fx).active);
    EXPECT_GT(LivePieces(DebrisOf(fx)), 0);
    glDeleteTextures(1, &integerColour);
}

// A VJ raises debris in the middle of a set. A link and a first draw each
// cost about a frame on a CPU rasteriser, so the layer links at most one
// program a frame; until the pieces start, each frame is the picture without
// debris, bit for bit. Once every program is built, no material change
// builds one, and neither does the frame that changes the material before.
TEST_F(DebrisPipeline, RaisingDebrisBuildsOneProgramAFrame)
{
    const int w = 64, h = 24;
    TestTexture input(w, h, Disc(w, h, 0)), inputPlain(w, h, Disc(w, h, 0));
    HostTarget out(w, h), outPlain(w, h);
    EffectHarness<PassThrough> fx(w, h), plain(w, h);
    ASSERT_TRUE(fx.Ok() && plain.Ok());
    RenderMoving(fx, input, out, 2);
    RenderMoving(plain, inputPlain, outPlain, 2);
    fx.Set("Material", 5.0f); // "Water"
    fx.Set("Debris", 1.0f);
    int started = -1;
    int frame = 2;
    for (; frame < 70; ++frame) {
        SCOPED_TRACE(frame);
        if (frame == 30)
            fx.Set("Material", 11.0f); // "Digital", while the layer is still building
        const size_t before = ffglex::ProgramLinksStarted();
        const auto picture = RenderMoving(fx, input, out, 1, frame);
        const size_t links = ffglex::ProgramLinksStarted() - before;
        EXPECT_LE(links, frame == 30 ? 0u : 1u);
        const auto without = RenderMoving(plain, inputPlain, outPlain, 1, frame);
        if (started < 0 && DebrisOf(fx).active)
            started = frame;
        if (started < 0)
            ASSERT_EQ(MaxDifference(picture, without), 0.0f);
        else
            EXPECT_TRUE(DebrisOf(fx).active);
    }
    EXPECT_EQ(started, 2 + kFramesToStartDebris - 1);
    EXPECT_GT(LivePieces(DebrisOf(fx)), 0);
    const fx::DebrisInfo built = DebrisOf(fx);
    for (int preset = 0; preset < fx::kDebrisPresets; ++preset)
        EXPECT_TRUE(built.materialProgramReady[preset]) << fx::DebrisPresetName(preset);

    const size_t links = ffglex::ProgramLinksStarted();
    for (int round = 0; round < 2; ++round)
        for (int material = 1; material <= 11; ++material) {
            SCOPED_TRACE(material);
            fx.Set("Material", float(material));
            RenderMoving(fx, input, out, 2, frame);
            frame += 2;
            EXPECT_TRUE(DebrisOf(fx).active);
            EXPECT_EQ(ffglex::ProgramLinksStarted(), links);
        }
    // Off and on again, as a parameter change: nothing is built either.
    fx.Set("Material", 0.0f);
    RenderMoving(fx, input, out, 1, frame);
    fx.Set("Material", 9.0f);
    RenderMoving(fx, input, out, 1, frame + 1);
    EXPECT_TRUE(DebrisOf(fx).active);
    EXPECT_EQ(ffglex::ProgramLinksStarted(), links);
}

// The shipped draw (the picture, then the covered tiles' quads into the
// host's framebuffer) against the full per-pixel loop, frame by frame on two
// instances that see the same pictures. The last row and column of tiles
// reach past the output here. The picture is copied without a shader when it has the output's size and
// the host's framebuffer is a plain one, and drawn otherwise: a scaled
// render, a multisampled host framebuffer, a viewport inside a larger one.
TEST_F(DebrisPipeline, CoveredTileQuadsDrawWhatTheFullLoopDraws)
{
    const int w = 70, h = 26;
    struct Host {
        const char* name;
        float renderScale; // `Render_Scale` index
        int samples;
        int margin; // viewport inset from the framebuffer's corner
    };
    const Host hosts[] = {{"full size", 1.0f, 0, 0},
                          {"50% render scale", 3.0f, 0, 0},
                          {"multisampled host", 1.0f, 4, 0},
                          {"inset viewport", 1.0f, 0, 3}};
    for (const Host& host : hosts) {
        SCOPED_TRACE(host.name);
        TestTexture inputA(w, h, Disc(w, h, 0)), inputB(w, h, Disc(w, h, 0));
        HostTarget outA(w + 2 * host.margin, h + 2 * host.margin, GL_RGBA32F, host.samples),
            outB(w + 2 * host.margin, h + 2 * host.margin, GL_RGBA32F, host.samples);
        const GLint viewport[4] = {host.margin, host.margin, w, h};
        EffectHarness<PassThrough> tiled(w, h), full(w, h);
        ASSERT_TRUE(tiled.Ok() && full.Ok());
        UseReferenceDebrisComposite(full);
        int frame = 0;
        int framesPerMaterial = kFramesToStartDebris + 8;
        for (float material : {kSparks, 7.0f /* "Gas Fire" */, 11.0f /* "Digital" */}) {
            SCOPED_TRACE(material);
            for (auto* fx : {&tiled, &full}) {
                fx->Set("Material", material);
                fx->Set("Debris", 1.0f);
                fx->Set("Render_Scale", host.renderScale);
            }
            std::vector<RGBA> a, b;
            for (int f = frame; f < frame + framesPerMaterial; ++f) {
                inputA.Upload(Disc(w, h, f));
                inputB.Upload(Disc(w, h, f));
                const FFGLTextureStruct infoA = inputA.Info(), infoB = inputB.Info();
                tiled.SetTime(f / 60.0);
                full.SetTime(f / 60.0);
                EXPECT_EQ(tiled.Render(&infoA, outA, viewport), FF_SUCCESS);
                EXPECT_EQ(full.Render(&infoB, outB, viewport), FF_SUCCESS);
            }
            frame += framesPerMaterial;
            framesPerMaterial = 8;
            a = outA.Read();
            b = outB.Read();
            const fx::DebrisInfo d = DebrisOf(tiled);
            ASSERT_GT(LivePieces(d), 0);
            EXPECT_TRUE(d.materialProgramReady[d.preset]);
            EXPECT_LE(MaxDifference(a, b), 1.0f / 255.0f);
        }
    }
}

// The atlas of the frame just drawn against the one before: a piece's tile
// changes only on its birth frame, and every other tile is kept as it was.
TEST_F(DebrisPipeline, AnAtlasTileChangesOnlyOnItsPieceBirthFrame)
{
    const int w = 64, h = 36;
    TestTexture input(w, h, Disc(w, h, 0));
    HostTarget out(w, h);
    EffectHarness<PassThrough> fx(w, h);
    ASSERT_TRUE(fx.Ok());
    fx.Set("Material", 2.0f); // "Fragment"
    fx.Set("Debris", 1.0f);
    int bornAndChanged = 0;
    const int started = StartDebris(fx, input, out);
    for (int frame = started; frame < started + 12; ++frame) {
        RenderMoving(fx, input, out, 1, frame);
        const fx::DebrisInfo d = DebrisOf(fx);
        const qtest::Image next = qtest::ReadTexture(d.atlasTextures[d.index]);
        const qtest::Image previous = qtest::ReadTexture(d.atlasTextures[d.index ^ 1]);
        const qtest::Image spawned = qtest::ReadTexture(d.stateTextures[2][d.index]);
        ASSERT_EQ(next.px.size(), previous.px.size());
        for (int i = 0; i < fx::kDebrisPieces; ++i) {
            bool changed = false;
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x) {
                    const RGBA& a = next.At((i % 12) * 32 + x, (i / 12) * 32 + y);
                    const RGBA& b = previous.At((i % 12) * 32 + x, (i / 12) * 32 + y);
                    changed = changed || a.r != b.r || a.g != b.g || a.b != b.b || a.a != b.a;
                }
            const bool born = spawned.px[static_cast<size_t>(i)].b >= 0.5f;
            EXPECT_TRUE(born || !changed) << "piece " << i << " frame " << frame;
            bornAndChanged += born && changed ? 1 : 0;
        }
    }
    EXPECT_GT(bornAndChanged, 0);
}

// With a still subject there are no pieces, so a debris frame shows the
// picture as the plain pipeline does (through the 8-bit frame texture).
TEST_F(DebrisPipeline, ABrokenProgramLeavesDebrisOffUntilGLRelease)
{
    const int w = 48, h = 32;
    EffectHarness<FullFrame> fx(w, h);
    ASSERT_TRUE(fx.Ok());
    OverrideTiledComposites(fx, "#version 410 core\nthis does not compile\n");
    TestTexture input(w, h, Disc(w, h, 0));
    HostTarget out(w, h);
    const auto plain = RenderStill(fx, input, out, 2);
    fx.Set("Material", kSparks);
    fx.Set("Debris", 1.0f);
    const size_t programs = ffglex::SharedProgramCount();
    const auto first = RenderStill(fx, input, out, kFramesToStartDebris);
    const fx::DebrisInfo failed = DebrisOf(fx);
    EXPECT_TRUE(failed.failed);
    EXPECT_FALSE(failed.active);
    EXPECT_EQ(failed.stateTextures[0][0], 0u);
    EXPECT_EQ(ffglex::SharedProgramCount(), programs) << "the built ones were freed and nothing is retried";
    EXPECT_EQ(MaxDifference(first, plain), 0.0f);

    fx.Effect().DeInitGL();
    EXPECT_FALSE(DebrisOf(fx).failed) << "GL release clears the failure";
    FFGLViewportStruct vp{0, 0, static_cast<FFUInt32>(w), static_cast<FFUInt32>(h)};
    ASSERT_EQ(fx.Effect().InitGL(&vp), FF_SUCCESS);
    OverrideTiledComposites(fx, "");
    RenderStill(fx, input, out, kFramesToStartDebris);
    EXPECT_TRUE(DebrisOf(fx).active) << "the next GL life builds again";
}

TEST_F(DebrisPipeline, RefusedTargetsSkipDebrisForOneFrame)
{
    FailureGuard guard;
    const int w = 48, h = 32;
    TestTexture input(w, h, Disc(w, h, 0));
    const FFGLTextureStruct info = input.Info();
    HostTarget out(w, h), reference(w, h);
    EffectHarness<FullFrame> plain(w, h);
    ASSERT_TRUE(plain.Ok());
    ASSERT_EQ(plain.Render(&info, reference), FF_SUCCESS);
    ASSERT_EQ(plain.Render(&info, reference), FF_SUCCESS);
    const auto expected = reference.Read();

    const struct {
        const char* name;
        int skip;
    } refusals[] = {{"debris frame", 0}, {"debris state", 2}, {"debris look buffer", 0}};
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        EffectHarness<FullFrame> fx(w, h);
        ASSERT_TRUE(fx.Ok());
        ASSERT_EQ(fx.Render(&info, out), FF_SUCCESS); // grid and stabiliser exist
        fx.Set("Material", kSparks);
        fx.Set("Debris", 1.0f);
        ffglex::FFGLFBO::FailAllocationsForTesting(refusal.name, refusal.skip, 1);
        ASSERT_EQ(fx.Render(&info, out), FF_SUCCESS);
        const fx::DebrisInfo refused = DebrisOf(fx);
        EXPECT_FALSE(refused.active);
        EXPECT_EQ(refused.stateTextures[0][0], 0u) << "no partial set is kept";
        EXPECT_EQ(refused.lookBuffer, 0u);
        EXPECT_EQ(MaxDifference(out.Read(), expected), 0.0f) << "the frame is drawn without debris";
        ASSERT_EQ(fx.Render(&info, out), FF_SUCCESS);
        EXPECT_NE(DebrisOf(fx).stateTextures[0][0], 0u) << "the next frame tries again";
        for (int f = 0; f < 2 * kFramesToStartDebris && !DebrisOf(fx).active; ++f)
            ASSERT_EQ(fx.Render(&info, out), FF_SUCCESS);
        EXPECT_TRUE(DebrisOf(fx).active);
        EXPECT_LE(MaxDifference(out.Read(), expected), 1.0f / 255.0f + 1e-6f);
    }
}

// The looks travel through a pixel-pack read-back and a uniform-block binding
// point: a host with its own buffer on every point the plug-in may bind and
// odd packing gets both back, and the packing does not scramble the looks
// (the picture matches an instance drawn in the default state).
TEST_F(DebrisPipeline, HostPackingAndUniformBufferSurviveAndDoNotBendTheLooks)
{
    const int w = 70, h = 26;
    TestTexture inputA(w, h, Disc(w, h, 0)), inputB(w, h, Disc(w, h, 0));
    HostTarget outA(w, h), outB(w, h);
    EffectHarness<PassThrough> odd(w, h), clean(w, h);
    ASSERT_TRUE(odd.Ok() && clean.Ok());
    GLuint hostBuffer = 0;
    glGenBuffers(1, &hostBuffer);
    glBindBuffer(GL_UNIFORM_BUFFER, hostBuffer);
    glBufferData(GL_UNIFORM_BUFFER, 1024, nullptr, GL_STATIC_DRAW);
    for (auto* fx : {&odd, &clean}) {
        fx->Set("Material", 7.0f); // "Gas Fire": many pieces per tile
        fx->Set("Debris", 1.0f);
    }
    const FFGLTextureStruct infoA = inputA.Info(), infoB = inputB.Info();
    for (int f = 0; f < kFramesToStartDebris + 8; ++f) {
        inputA.Upload(Disc(w, h, f));
        inputB.Upload(Disc(w, h, f));
        odd.SetTime(f / 60.0);
        clean.SetTime(f / 60.0);
        ASSERT_EQ(clean.Render(&infoB, outB), FF_SUCCESS);
        for (GLuint p = 0; p < ffglex::CallState::kBlockPoints; ++p)
            glBindBufferRange(GL_UNIFORM_BUFFER, p, hostBuffer, 256 * (p % 2), 256);
        glPixelStorei(GL_PACK_ROW_LENGTH, 7);
        glPixelStorei(GL_PACK_SKIP_ROWS, 1);
        ASSERT_EQ(odd.Render(&infoA, outA), FF_SUCCESS);
        GLint packRow = 0, skipRows = 0, generic = 0;
        glGetIntegerv(GL_PACK_ROW_LENGTH, &packRow);
        glGetIntegerv(GL_PACK_SKIP_ROWS, &skipRows);
        glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &generic);
        EXPECT_EQ(packRow, 7);
        EXPECT_EQ(skipRows, 1);
        EXPECT_EQ(generic, static_cast<GLint>(hostBuffer));
        for (GLuint p = 0; p < ffglex::CallState::kBlockPoints; ++p) {
            GLint point = 0;
            GLint64 start = 0, size = 0;
            glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, p, &point);
            glGetInteger64i_v(GL_UNIFORM_BUFFER_START, p, &start);
            glGetInteger64i_v(GL_UNIFORM_BUFFER_SIZE, p, &size);
            EXPECT_EQ(point, static_cast<GLint>(hostBuffer)) << "point " << p;
            EXPECT_EQ(start, 256 * (p % 2)) << "point " << p;
            EXPECT_EQ(size, 256) << "point " << p;
            glBindBufferBase(GL_UNIFORM_BUFFER, p, 0);
        }
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    }
    ASSERT_TRUE(DebrisOf(odd).active);
    ASSERT_GT(LivePieces(DebrisOf(odd)), 0);
    EXPECT_EQ(MaxDifference(outA.Read(), outB.Read()), 0.0f);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    glDeleteBuffers(1, &hostBuffer);
}

}  // namespace
