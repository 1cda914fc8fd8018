// History ring, pre pass and state pair: their sizes and time rules, what
// their stages draw, what the main pass binds of them, allocation failures
// and the GL lifecycle.
#include "ffgl/FBO.h"
#include "fx/OptionalPasses.h"
#include "support/EffectHarness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using fx::OptionalPasses;
using fx::PassSize;
using qtest::EffectHarness;
using qtest::HostTarget;
using qtest::Image;
using qtest::ReadTexture;
using qtest::RGBA;
using qtest::TestTexture;

// Enables all three facilities and writes what it reads into its output, one
// value group per eighth of the picture width:
//   0..3  echoAt(0..3).rgb          4  echoAge.xyz
//   5     echoAge.w, echoCount / 4  6  state: order / 1000, stateDt * 10, pre red
//   7     preAt.r, preTexel.x, stateTexel.x
// The pre pass writes (input red, resolution, 1 / preTexel.x); each state
// pass writes (its iteration order as decimal digits, stateDt, the pre
// target's red, iterations since the last reset). A "Delay" parameter
// replaces the configured history interval of 0.5 s.
template <int FixedPreWidth>
class AllThree : public FXBase {
public:
    AllThree()
    {
        fx::EffectDescription d;
        d.historyDelay = ffglqs::ParamRange::Create("Delay", 0.1f, 0.0f, 1.0f);
        AddParam(d.historyDelay);
        EnableHistory(3, 0.5f, 0.5f);
        EnablePre(0.5f, 1036800.0, FixedPreWidth, FixedPreWidth ? 3 : 0);
        EnableState(0.5f, 3);
        d.body = R"(
vec4 fxPre(vec2 p)
{
    return vec4(texture(inputTexture, p * maxUV).r, resolution.x, resolution.y, 1.0 / preTexel.x);
}

vec4 fxState(vec2 p)
{
    vec4 s = stateCell(p);
    float order = (stateIter == 0 ? 0.0 : s.r * 10.0) + float(stateIter + 1);
    return vec4(order, stateDt, preCell(p).r, s.a + 1.0);
}

void main()
{
    vec2 p = i_uv / maxUV;
    int column = int(p.x * 8.0);
    vec3 o;
    if (column < 4)
        o = echoAt(column, p).rgb;
    else if (column == 4)
        o = echoAge.xyz;
    else if (column == 5)
        o = vec3(echoAge.w, float(echoCount) / 4.0, 0.0);
    else if (column == 6)
        o = vec3(stateAt(p).r / 1000.0, stateAt(p).g * 10.0, stateAt(p).b);
    else
        o = vec3(preAt(p).r, preTexel.x, stateTexel.x);
    fragColor = vec4(o, 1.0);
}
)";
        d.mask = fx::MaskDefault::FullFrame;
        BuildEffect(d);
    }
};

using Fixture = AllThree<0>;
constexpr int kW = 32, kH = 8;  // output; 4 pixels per value group

using qtest::FailureGuard;

std::vector<RGBA> Solid(RGBA c) { return std::vector<RGBA>(static_cast<size_t>(kW) * kH, c); }

// The red of frame k's picture: distinct and exact in 8 bits.
float FrameRed(int k) { return static_cast<float>((k + 1) * 16) / 255.0f; }

// One instance, an input texture larger than its picture (so every pass has
// to honour maxUV) and a host framebuffer whose viewport sits at an offset.
class Rig {
public:
    Rig() : input(kW, kH, Solid({0, 0, 0, 1}), GL_RGBA8, 64, 16), out(kW + 8, kH + 8)
    {
        fx.Set("Inertia", 0.0f);
    }

    void Frame(double t, int k, const GLint* viewport = nullptr)
    {
        input.Upload(Solid({FrameRed(k), 0.25f, 0.5f, 1.0f}));
        fx.SetTime(t);
        const FFGLTextureStruct info = input.Info();
        ASSERT_EQ(fx.Render(&info, out, viewport ? viewport : kViewport), FF_SUCCESS);
        pixels = out.Read();
    }

    // Value group g of the last frame, read inside the offset viewport.
    RGBA Group(int g) const { return out.At(pixels, 4 + g * 4 + 1, 4 + kH / 2); }
    fx::OptionalPassesInfo Passes() { return fx.Effect().Info().optional; }
    Image CurrentState()
    {
        const fx::OptionalPassesInfo info = Passes();
        return ReadTexture(info.stateTextures[info.stateIndex]);
    }

    static constexpr GLint kViewport[4] = {4, 4, kW, kH};
    EffectHarness<Fixture> fx{kW, kH};
    TestTexture input;
    HostTarget out;
    std::vector<RGBA> pixels;
};

TEST(OptionalPassSizes, HistoryAndStateKeepTheFullHDBudget)
{
    struct Case {
        int w, h;
        float scale;
        PassSize want;
    };
    const Case cases[] = {
        {1920, 1080, 0.5f, {960, 540}},   {3840, 2160, 0.5f, {1920, 1080}}, {3840, 2160, 1.0f, {1920, 1080}},
        {4000, 3000, 1.0f, {1662, 1247}}, {21, 17, 0.5f, {11, 9}},          {10, 6, 0.5f, {8, 8}},
    };
    for (const Case& c : cases) {
        const PassSize got = OptionalPasses::BudgetedSize(c.w, c.h, c.scale);
        EXPECT_EQ(got.width, c.want.width) << c.w << "x" << c.h << " at " << c.scale;
        EXPECT_EQ(got.height, c.want.height) << c.w << "x" << c.h << " at " << c.scale;
    }
}

TEST(OptionalPassSizes, PreTargetIsAtLeast720HighWithinItsBudget)
{
    struct Case {
        int w, h;
        float scale;
        double budget;
        int fixedW, fixedH;
        PassSize want;
    };
    const Case cases[] = {
        {1920, 1080, 0.5f, 1036800.0, 0, 0, {1280, 720}},  {1280, 720, 0.5f, 1036800.0, 0, 0, {1280, 720}},
        {3840, 2160, 0.5f, 1036800.0, 0, 0, {1357, 763}},  {640, 360, 0.25f, 1036800.0, 0, 0, {640, 360}},
        {1280, 720, 1.5f, 1036800.0, 0, 0, {1357, 763}},   {100, 100, 1.0f, 100.0, 0, 0, {64, 64}},
        {3840, 2160, 0.5f, 1036800.0, 5, 3, {5, 3}},
    };
    for (const Case& c : cases) {
        const PassSize got = OptionalPasses::PreSize(c.w, c.h, c.scale, c.budget, c.fixedW, c.fixedH);
        EXPECT_EQ(got.width, c.want.width) << c.w << "x" << c.h << " at " << c.scale;
        EXPECT_EQ(got.height, c.want.height) << c.w << "x" << c.h << " at " << c.scale;
    }
}

TEST(OptionalPassTime, HistoryIntervalAndFillAllRule)
{
    EXPECT_FLOAT_EQ(OptionalPasses::HistoryInterval(0.1f, false, 0.7f), 0.1f) << "no Delay parameter";
    EXPECT_FLOAT_EQ(OptionalPasses::HistoryInterval(0.5f, true, 0.1f), 0.1f);
    EXPECT_FLOAT_EQ(OptionalPasses::HistoryInterval(0.5f, true, 0.01f), 0.02f);
    EXPECT_FLOAT_EQ(OptionalPasses::HistoryInterval(0.5f, true, -1.0f), 0.02f);

    struct Case {
        bool fresh;
        double now, last;
        bool fillAll;
    };
    const Case cases[] = {
        {true, 5.0, 4.96, true},   {false, 5.0, -1.0, true}, {false, 5.0, 5.1, true},
        {false, 5.0, 3.5, false},  {false, 5.0, 3.4, true},  {false, 5.0, 4.96, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OptionalPasses::HistoryFillsAll(c.fresh, c.now, c.last), c.fillAll)
            << "fresh " << c.fresh << " now " << c.now << " last " << c.last;
}

TEST(OptionalPassTime, StateResetAndStep)
{
    struct Case {
        bool justAllocated;
        double now, last;
        bool reset;
        float dt;  // when not reset
    };
    const Case cases[] = {
        {true, 5.0, 4.95, true, 0},           {false, 5.0, -1.0, true, 0},
        {false, 5.0, 5.5, true, 0},           {false, 5.0, 3.99, true, 0},
        {false, 5.0, 4.0, false, 1.0f / 15},  {false, 5.0, 4.95, false, 0.05f},
        {false, 5.0, 4.999, false, 1.0f / 240}, {false, 5.0, 5.0, false, 1.0f / 240},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OptionalPasses::StateResets(c.justAllocated, c.now, c.last), c.reset) << c.now << " " << c.last;
        if (!c.reset) {
            EXPECT_NEAR(OptionalPasses::StateStep(c.now, c.last), c.dt, 1e-6) << c.now << " " << c.last;
        }
    }
}

TEST(OptionalPassConfig, HistoryFramesStayWithinOneToFourAndZeroIsOff)
{
    const int asked[] = {-2, 0, 1, 3, 4, 9};
    const int kept[] = {0, 0, 1, 3, 4, 4};
    for (int i = 0; i < 6; ++i) {
        OptionalPasses passes;
        passes.EnableHistory(asked[i], 0.5f, 0.1f);
        EXPECT_EQ(passes.HistoryFrames(), kept[i]) << asked[i];
    }
}

// 3 frames, "Delay" 0.1 s, 25 frames a second.
TEST(HistoryStage, CapturesEveryThirdFrameIntoTheRingNewestFirst)
{
    Rig rig;
    ASSERT_TRUE(rig.fx.Ok());
    rig.fx.Set("Scope", 0.0f);  // "Full Frame": the input picture is the host's own
    // Per frame: the frames shown as echoTex0..2, and the ages in frames.
    struct Expect {
        int shown[3];
        int age[3];
        int writeIndex;
    };
    const Expect expect[] = {
        {{0, 0, 0}, {0, 0, 0}, 0}, {{0, 0, 0}, {1, 1, 1}, 0}, {{0, 0, 0}, {2, 2, 2}, 0},
        {{3, 0, 0}, {0, 3, 3}, 1}, {{3, 0, 0}, {1, 4, 4}, 1}, {{3, 0, 0}, {2, 5, 5}, 1},
        {{6, 3, 0}, {0, 3, 6}, 2}, {{6, 3, 0}, {1, 4, 7}, 2}, {{6, 3, 0}, {2, 5, 8}, 2},
        {{9, 6, 3}, {0, 3, 6}, 0}, {{9, 6, 3}, {1, 4, 7}, 0}, {{9, 6, 3}, {2, 5, 8}, 0},
        {{12, 9, 6}, {0, 3, 6}, 1},
    };
    for (int k = 0; k < 13; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        rig.Frame(k * 0.04, k);
        const Expect& e = expect[k];
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(rig.Group(i).r, FrameRed(e.shown[i]), 0.5f / 255.0f) << "echoTex" << i;
            EXPECT_NEAR(rig.Group(i).g, 0.25f, 1.0f / 255.0f);
        }
        EXPECT_NEAR(rig.Group(3).r, rig.Group(2).r, 1e-6) << "echoTex3 repeats the oldest";
        const RGBA ages = rig.Group(4);
        EXPECT_NEAR(ages.r, e.age[0] * 0.04f, 1e-5);
        EXPECT_NEAR(ages.g, e.age[1] * 0.04f, 1e-5);
        EXPECT_NEAR(ages.b, e.age[2] * 0.04f, 1e-5);
        EXPECT_NEAR(rig.Group(5).r, e.age[2] * 0.04f, 1e-5) << "echoAge.w";
        EXPECT_FLOAT_EQ(rig.Group(5).g, 0.75f) << "echoCount 3";
        EXPECT_EQ(rig.Passes().writeIndex, e.writeIndex);
    }
    // Slots 0, 1, 2, 0 were written at frames 3, 6, 9, 12.
    EXPECT_DOUBLE_EQ(rig.Passes().captureTimes[0], 0.48);
    EXPECT_DOUBLE_EQ(rig.Passes().captureTimes[1], 0.24);
    EXPECT_DOUBLE_EQ(rig.Passes().captureTimes[2], 0.36);
    EXPECT_EQ(rig.Passes().historySize.width, 16);
    EXPECT_EQ(rig.Passes().historySize.height, 8);
}

TEST(HistoryStage, PauseOrTimeGoingBackFillsEverySlotWithTheCurrentFrame)
{
    Rig rig;
    ASSERT_TRUE(rig.fx.Ok());
    rig.fx.Set("Scope", 0.0f);
    for (int k = 0; k < 7; ++k)
        rig.Frame(k * 0.04, k);
    ASSERT_EQ(rig.Passes().writeIndex, 2);

    struct Step {
        double t;
        const char* what;
    };
    const Step steps[] = {{0.24 + 2.0, "after a 2 s pause"}, {1.0, "time going back"}};
    int k = 7;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        rig.Frame(s.t, k);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(rig.Group(i).r, FrameRed(k), 0.5f / 255.0f) << "echoTex" << i;
        EXPECT_EQ(rig.Group(4).r, 0.0f);
        EXPECT_EQ(rig.Group(4).g, 0.0f);
        EXPECT_EQ(rig.Group(4).b, 0.0f);
        EXPECT_EQ(rig.Group(5).r, 0.0f);
        EXPECT_EQ(rig.Passes().writeIndex, 0);
        for (int slot = 0; slot < 3; ++slot)
            EXPECT_DOUBLE_EQ(rig.Passes().captureTimes[slot], s.t);
        ++k;
    }
}

TEST(StateStage, IterationsReadEachOtherAndTheStateResetsWhenTimeJumps)
{
    Rig rig;
    ASSERT_TRUE(rig.fx.Ok());
    rig.fx.Set("Scope", 0.0f);
    struct Step {
        double t;
        float dt;
        float runs;  // state passes since the last reset
        const char* what;
    };
    const Step steps[] = {
        {1.0, 1.0f / 60.0f, 3, "first frame resets"},
        {1.05, 0.05f, 6, "the state carries over"},
        {1.051, 1.0f / 240.0f, 9, "short step clamped"},
        {1.551, 1.0f / 15.0f, 12, "long step clamped"},
        {1.2, 1.0f / 60.0f, 3, "time going back resets"},
        {2.3, 1.0f / 60.0f, 3, "a gap over 1 s resets"},
    };
    for (int k = 0; k < 6; ++k) {
        const Step& s = steps[k];
        SCOPED_TRACE(s.what);
        const int indexBefore = rig.Passes().stateIndex;
        const int passesBefore = rig.Passes().statePasses;
        rig.Frame(s.t, k);
        EXPECT_EQ(rig.Passes().statePasses - passesBefore, 3) << "three state passes";
        EXPECT_NE(rig.Passes().stateIndex, indexBefore) << "each flips the pair once";
        const Image state = rig.CurrentState();
        ASSERT_EQ(state.w, 16);
        ASSERT_EQ(state.h, 8);
        const RGBA cell = state.At(3, 5);
        EXPECT_EQ(cell.r, 123.0f) << "stateIter 0, 1, 2, each reading the previous";
        EXPECT_NEAR(cell.g, s.dt, 5e-5);
        EXPECT_NEAR(cell.b, FrameRed(k), 1e-3) << "the pre target on unit 4";
        EXPECT_EQ(cell.a, s.runs);
        EXPECT_NEAR(rig.Passes().stateDt, s.dt, 1e-6);
        // The main pass reads the same state.
        EXPECT_NEAR(rig.Group(6).r, 0.123f, 1e-5);
        EXPECT_NEAR(rig.Group(6).g, s.dt * 10.0f, 5e-4);
        EXPECT_NEAR(rig.Group(7).b, 1.0f / 16.0f, 1e-7) << "stateTexel";
    }
}

TEST(PreStage, DrawsAtItsSizeWithTheRenderSizeAndFeedsTheMainPass)
{
    Rig rig;
    ASSERT_TRUE(rig.fx.Ok());
    rig.fx.Set("Scope", 0.0f);
    struct Case {
        float renderScale;  // Render_Scale choice
        int renderW, renderH;
    };
    // Render sizes are at least 16 high; at or below 720 the pre target takes
    // the full render size.
    const Case cases[] = {{1.0f, 32, 16}, {3.0f, 16, 16}};
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.renderScale);
        rig.fx.Set("Render_Scale", c.renderScale);
        rig.Frame(1.0 + k * 0.04, k);
        const fx::OptionalPassesInfo passes = rig.Passes();
        const int w = c.renderW, h = c.renderH;
        ASSERT_EQ(passes.preSize.width, w);
        ASSERT_EQ(passes.preSize.height, h);
        EXPECT_EQ(passes.preFormat, static_cast<GLenum>(GL_RGBA16F));
        const Image pre = ReadTexture(passes.preTexture);
        // The input's unused border (texture 64 x 16, picture 32 x 8) stays
        // out of the middle: the picture is read through maxUV.
        EXPECT_NEAR(pre.At(w / 2, h / 2).r, FrameRed(k), 1e-3);
        for (int y = 0; y < h; y += h - 1)
            for (int x = 0; x < w; x += w - 1) {
                const RGBA p = pre.At(x, y);
                EXPECT_EQ(p.g, static_cast<float>(c.renderW)) << "resolution is the render size";
                EXPECT_EQ(p.b, static_cast<float>(c.renderH));
                EXPECT_EQ(p.a, static_cast<float>(w)) << "preTexel";
            }
        if (c.renderScale == 1.0f) {  // at "50%" the main pass draws half size and blits
            EXPECT_NEAR(rig.Group(7).r, FrameRed(k), 1e-3);
            EXPECT_NEAR(rig.Group(7).g, 1.0f / static_cast<float>(w), 1e-7);
        }
        ++k;
    }
}

TEST(PreStage, FixedSizeIsExactAndFullFloat)
{
    EffectHarness<AllThree<5>> fx(kW, kH);
    ASSERT_TRUE(fx.Ok());
    TestTexture input(kW, kH, Solid({0.5f, 0.25f, 0.5f, 1.0f}));
    const FFGLTextureStruct info = input.Info();
    HostTarget out(kW, kH);
    ASSERT_EQ(fx.Render(&info, out), FF_SUCCESS);
    const fx::OptionalPassesInfo passes = fx.Effect().Info().optional;
    EXPECT_EQ(passes.preSize.width, 5);
    EXPECT_EQ(passes.preSize.height, 3);
    EXPECT_EQ(passes.preFormat, static_cast<GLenum>(GL_RGBA32F));
    EXPECT_EQ(ReadTexture(passes.preTexture).At(2, 1).a, 5.0f);
}

// A texture the host left bound on the units of the three facilities, for as
// long as this lives.
class HostLeftovers {
public:
    explicit HostLeftovers(GLuint texture) { BindAll(texture); }
    ~HostLeftovers() { BindAll(0); }

private:
    static void BindAll(GLuint texture)
    {
        for (GLenum unit : {4u, 8u, 9u, 10u, 11u, 12u}) {
            glActiveTexture(GL_TEXTURE0 + unit);
            glBindTexture(GL_TEXTURE_2D, texture);
        }
        glActiveTexture(GL_TEXTURE0);
    }
};

// A refused target leaves its facility absent: no draw, and the main pass
// reads texture 0 instead of whatever the host left on the unit.
TEST(OptionalPassFailures, AbsentFacilitiesReadTextureZeroAndRecoverNextFrame)
{
    FailureGuard guard;
    Rig rig;
    ASSERT_TRUE(rig.fx.Ok());
    rig.fx.Set("Scope", 0.0f);
    rig.Frame(1.0, 0);
    ASSERT_GT(rig.Passes().historySize.width, 0);

    // The host keeps a white texture on the units of the three facilities.
    TestTexture white(2, 2, std::vector<RGBA>(4, RGBA{1, 1, 1, 1}));
    HostLeftovers leftovers(white.Id());

    // A new host viewport size needs all three again; every allocation fails.
    const GLint smaller[4] = {4, 4, kW - 8, kH};
    ffglex::FFGLFBO::FailAllocationsForTesting(nullptr, 0, 100);
    rig.Frame(1.04, 1, smaller);
    EXPECT_EQ(rig.Passes().historySize.width, 0);
    EXPECT_EQ(rig.Passes().historySlots[0], 0u);
    EXPECT_EQ(rig.Passes().preSize.width, 0);
    EXPECT_EQ(rig.Passes().stateSize.width, 0);
    const auto groupAt = [&](int g) { return rig.out.At(rig.pixels, 4 + g * 3 + 1, 4 + kH / 2); };
    for (int g : {0, 1, 2, 3, 6}) {
        EXPECT_EQ(groupAt(g).r, 0.0f) << "group " << g;
        EXPECT_EQ(groupAt(g).b, 0.0f) << "group " << g;
    }
    EXPECT_EQ(groupAt(7).r, 0.0f) << "preTex";
    EXPECT_EQ(groupAt(5).g, 0.0f) << "echoCount 0";

    // The second ring slot fails: no half ring is kept; pre and state allocate.
    ffglex::FFGLFBO::FailAllocationsForTesting("history ring", 1, 1);
    rig.Frame(1.08, 2, smaller);
    EXPECT_EQ(rig.Passes().historySize.width, 0);
    EXPECT_EQ(rig.Passes().historySlots[0], 0u);
    EXPECT_GT(rig.Passes().preSize.width, 0);
    EXPECT_GT(rig.Passes().stateSize.width, 0);
    EXPECT_EQ(rig.CurrentState().At(0, 0).a, 3.0f) << "the new pair starts from a reset";
    EXPECT_NEAR(groupAt(7).r, FrameRed(2), 1e-3);

    rig.Frame(1.12, 3, smaller);
    EXPECT_EQ(rig.Passes().historySize.width, 12);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(groupAt(i).r, FrameRed(3), 0.5f / 255.0f) << "a fresh ring holds the current frame";
}

// The pre and state passes read the facilities they are given and texture 0
// for the rest, never unit 0's input picture: the pre pass writes what it
// reads of the history (captured at frame 0 only), of the state (written
// with blue 0.75), of its own target and of the reveal field.
class SideReads : public FXBase {
public:
    SideReads()
    {
        EnableHistory(1, 0.5f, 0.5f);
        EnablePre(0.5f, 1036800.0);
        EnableState(0.5f, 1);
        fx::EffectDescription d;
        d.body = R"(
vec4 fxPre(vec2 p) { return vec4(echoAt(0, p).r, stateAt(p).b, preAt(p).r, 0.5 + texture(revealField, p).r); }
vec4 fxState(vec2 p) { return vec4(echoAt(0, p).r, preAt(p).r, 0.75, 1.0); }
void main() { fragColor = vec4(0.0); }
)";
        d.mask = fx::MaskDefault::FullFrame;
        BuildEffect(d);
    }
};

TEST(OptionalPassBindings, PreAndStatePassesReadOnlyWhatTheyAreGiven)
{
    EffectHarness<SideReads> fx(kW, kH);
    ASSERT_TRUE(fx.Ok());
    fx.Set("Scope", 0.0f);
    TestTexture input(kW, kH, Solid({0, 0, 0, 1}));
    HostTarget out(kW, kH);
    TestTexture white(2, 2, std::vector<RGBA>(4, RGBA{1, 1, 1, 1}));
    HostLeftovers leftovers(white.Id());
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        input.Upload(Solid({FrameRed(k), 0.25f, 0.5f, 1.0f}));
        fx.SetTime(1.0 + k * 0.04);
        const FFGLTextureStruct info = input.Info();
        ASSERT_EQ(fx.Render(&info, out), FF_SUCCESS);
        const fx::OptionalPassesInfo passes = fx.Effect().Info().optional;
        const RGBA pre = ReadTexture(passes.preTexture).At(3, 3);
        EXPECT_NEAR(pre.r, FrameRed(0), 1e-3) << "echoTex0: the frame captured at frame 0";
        EXPECT_NEAR(pre.g, k == 0 ? 0.0f : 0.75f, 1e-3) << "stateTex: texture 0 before the first state pass";
        EXPECT_EQ(pre.b, 0.0f) << "preTex: the pre pass does not read its own target";
        EXPECT_EQ(pre.a, 0.5f) << "revealField: texture 0 while absent";
        const RGBA state = ReadTexture(passes.stateTextures[passes.stateIndex]).At(3, 3);
        EXPECT_NEAR(state.r, FrameRed(0), 1e-3) << "echoTex0 in the state pass";
        EXPECT_NEAR(state.g, FrameRed(0), 1e-3) << "preTex in the state pass";
    }
}

TEST(OptionalPassLifecycle, SteadyFramesAllocateNothingAndReleaseStartsAfresh)
{
    qtest::SharedContext();
    const int liveBefore = qhost::CountLiveGLObjects();
    {
        Rig rig;
        ASSERT_TRUE(rig.fx.Ok());
        rig.fx.Set("Scope", 0.0f);
        rig.Frame(1.0, 0);
        rig.Frame(1.04, 1);
        const int live = qhost::CountLiveGLObjects();
        for (int k = 2; k < 10; ++k)
            rig.Frame(1.0 + k * 0.04, k);
        EXPECT_EQ(qhost::CountLiveGLObjects(), live);

        rig.fx.Effect().DeInitGL();
        EXPECT_EQ(rig.Passes().historySize.width, 0);
        EXPECT_EQ(rig.Passes().preSize.width, 0);
        EXPECT_EQ(rig.Passes().stateSize.width, 0);
        EXPECT_EQ(rig.Passes().lastCaptureTime, -1.0);
        EXPECT_EQ(rig.Passes().lastStateTime, -1.0);

        // The next GL life, one frame interval later: a fresh ring and a reset
        // state, as if the time had never run.
        FFGLViewportStruct vp{0, 0, kW, kH};
        ASSERT_EQ(rig.fx.Effect().InitGL(&vp), FF_SUCCESS);
        rig.Frame(1.44, 11);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(rig.Group(i).r, FrameRed(11), 0.5f / 255.0f) << "echoTex" << i;
        EXPECT_EQ(rig.CurrentState().At(0, 0).a, 3.0f);
        EXPECT_NEAR(rig.Passes().stateDt, 1.0f / 60.0f, 1e-7);
    }
    EXPECT_EQ(qhost::CountLiveGLObjects(), liveBefore) << "GL release returns every object";
}

}  // namespace
