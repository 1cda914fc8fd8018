// The echo effect through whole frames: the feedback pass (decay, drift,
// zoom, a new size), the picture shader (tint, mix, transparent regions) and
// the motion reveal of the framework around it. Inertia is off unless a test
// says otherwise, so the picture is never shifted.
#include "effects/echo/PRAX_Echo.h"
#include "support/EffectHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {

using qtest::EffectHarness;
using qtest::HostTarget;
using qtest::RGBA;
using qtest::TestTexture;

using qtest::Image;
using qtest::ReadTexture;

// A solid background with an optional block [x0, x1) x [y0, y1) of another colour.
std::vector<RGBA> Scene(int w, int h, RGBA background, RGBA block = {}, int x0 = 0, int x1 = 0, int y0 = 0,
                        int y1 = 0)
{
    std::vector<RGBA> px(static_cast<size_t>(w) * h, background);
    for (int y = std::max(y0, 0); y < std::min(y1, h); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, w); ++x)
            px[static_cast<size_t>(y) * w + x] = block;
    return px;
}

// The echo buffers are 16-bit float and every frame stores the faded trail
// again. Drivers may round those stores toward zero (llvmpipe does), which
// loses up to one step, 2^-10 of the value, per store: after 100 frames at
// Decay 0.99 the trail holds 0.3547 instead of 0.3660.
float StoreLoss(double value, int stores)
{
    return static_cast<float>(value * (1.0 - std::pow(1.0 - 1.0 / 1024.0, stores)));
}

const RGBA kBlack{0, 0, 0, 1};
const RGBA kClear{0, 0, 0, 0};
const RGBA kWhite{1, 1, 1, 1};

// An echo instance with the framework's displacement off.
class Echo {
public:
    // hwW, hwH: the allocated size of the input texture, when larger than the picture.
    Echo(int w, int h, int hwW = 0, int hwH = 0)
        : fx(w, h), out(std::make_unique<HostTarget>(w, h)), w_(w), h_(h), hwW_(hwW), hwH_(hwH)
    {
        EXPECT_TRUE(fx.Ok());
        fx.Set("Inertia", 0.0f);
        fx.Set("Render_Scale", 1.0f);
    }

    void Show(const std::vector<RGBA>& picture) { ShowAt(t_ + 1.0 / 60.0, picture); }

    // One frame at the given host time.
    void ShowAt(double seconds, const std::vector<RGBA>& picture)
    {
        if (!input || inputW_ != w_ || inputH_ != h_) {
            input = std::make_unique<TestTexture>(w_, h_, picture, GL_RGBA32F, hwW_, hwH_);
            inputW_ = w_;
            inputH_ = h_;
        } else {
            input->Upload(picture);
        }
        fx.SetTime(t_ = seconds);
        const FFGLTextureStruct info = input->Info();
        ASSERT_EQ(fx.Render(&info, *out), FF_SUCCESS);
    }

    void Resize(int w, int h)
    {
        w_ = w;
        h_ = h;
        fx.Resize(w, h);
        out = std::make_unique<HostTarget>(w, h);
    }

    Image EchoBuffer()
    {
        const PRAX_Echo::EchoInfo echo = fx.Effect().EffectInfo();
        return ReadTexture(echo.echoTextures[echo.current]);
    }
    Image Output() { return Image{out->Width(), out->Height(), out->Read()}; }

    EffectHarness<PRAX_Echo> fx;
    std::unique_ptr<HostTarget> out;
    std::unique_ptr<TestTexture> input;

private:
    int w_, h_;
    int hwW_, hwH_;
    int inputW_ = 0, inputH_ = 0;
    double t_ = 1.0;
};

void ExpectColour(const RGBA& got, const RGBA& want, float tolerance, const char* what)
{
    EXPECT_NEAR(got.r, want.r, tolerance) << what;
    EXPECT_NEAR(got.g, want.g, tolerance) << what;
    EXPECT_NEAR(got.b, want.b, tolerance) << what;
    EXPECT_NEAR(got.a, want.a, tolerance) << what;
}

// Intensity-weighted centre of the red channel along row y.
double CentroidX(const Image& img, int y)
{
    double s = 0, sx = 0;
    for (int x = 0; x < img.w; ++x) {
        s += img.At(x, y).r;
        sx += img.At(x, y).r * (x + 0.5);
    }
    return s > 0 ? sx / s : -1;
}

double SumRow(const Image& img, int y)
{
    double s = 0;
    for (int x = 0; x < img.w; ++x)
        s += img.At(x, y).r;
    return s;
}

// ---------------------------------------------------------------------------
// Feedback

// A 5 x 5 dot at A, then at B for n frames: the echo at A is Decay^n of it.
TEST(Echo, TrailStrengthIsDecayToTheNth)
{
    const int w = 192, h = 8;  // field grid 480 x 20
    struct Case {
        const char* name;
        RGBA background;
        float decay;
        int frames;
        bool padded = false;  // the picture sits in a 256 x 16 texture
    };
    const Case cases[] = {
        {"Decay 0: the echo is the current frame", kBlack, 0.0f, 1},
        {"Decay 0.99, one frame", kBlack, 0.99f, 1},
        {"Decay 0.99, 100 frames: 37 %", kBlack, 0.99f, 100},
        {"Decay 0.9 over a transparent region: colour and alpha fade together", kClear, 0.9f, 5},
        {"Decay 0.9, the feedback finds the picture in a larger texture", kBlack, 0.9f, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Echo e(w, h, c.padded ? 256 : 0, c.padded ? 16 : 0);
        e.fx.Set("Decay", c.decay);
        e.fx.Set("Tint", 0.0f);
        e.Show(Scene(w, h, c.background, kWhite, 18, 23, 2, 7));
        for (int f = 0; f < c.frames; ++f)
            e.Show(Scene(w, h, c.background, kWhite, 58, 63, 2, 7));

        const float k = std::pow(c.decay, static_cast<float>(c.frames));
        const float a = std::max(c.background.a, k);
        const Image echo = e.EchoBuffer();
        const float tolerance = 2e-3f + StoreLoss(k, c.frames);
        ExpectColour(echo.At(20, 4), {k, k, k, a}, tolerance, "the trail in the echo buffer");
        ExpectColour(echo.At(60, 4), kWhite, 1e-3f, "the echo holds the current frame");
        ExpectColour(echo.At(40, 4), c.background, 1e-3f, "no trail where nothing was");

        // Tint 0: the trail keeps its colour, held at 95 %; its alpha is its own.
        const Image out = e.Output();
        ExpectColour(out.At(20, 4), {0.95f * k, 0.95f * k, 0.95f * k, a}, tolerance, "the trail shown");
        ExpectColour(out.At(60, 4), kWhite, 1e-3f, "the live dot shown");
        ExpectColour(out.At(40, 4), c.background, 1e-3f, "the background shown");
    }
}

TEST(Echo, DriftMovesTrailsByPointThreePercentPerFrame)
{
    struct Case {
        const char* name;
        int w, h;
        float driftX, driftY;
        int frames;
        double shiftX, shiftY;  // pixels
    };
    const Case cases[] = {
        {"Drift_X -1 for 100 frames: 0.3 of the width to the left", 200, 8, -1.0f, 0.0f, 100, -60.0, 0.0},
        {"Drift_X 0.5 for 40 frames: right", 200, 8, 0.5f, 0.0f, 40, 12.0, 0.0},
        {"Drift_Y 1 for 30 frames: up", 480, 40, 0.0f, 1.0f, 30, 0.0, 3.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Echo e(c.w, c.h);
        e.fx.Set("Decay", 0.99f);
        e.fx.Set("Tint", 0.0f);
        e.fx.Set("Drift_X", c.driftX);
        e.fx.Set("Drift_Y", c.driftY);
        // A full-height bar for the x cases, a full-width bar for y.
        const bool alongX = c.driftY == 0.0f;
        const int x0 = alongX ? c.w / 2 - 3 : 0, x1 = alongX ? c.w / 2 + 3 : c.w;
        const int y0 = alongX ? 0 : c.h / 2 - 3, y1 = alongX ? c.h : c.h / 2 + 3;
        e.Show(Scene(c.w, c.h, kBlack, kWhite, x0, x1, y0, y1));
        for (int f = 0; f < c.frames; ++f)
            e.Show(Scene(c.w, c.h, kBlack));

        const Image echo = e.EchoBuffer();
        const double decay = std::pow(0.99, c.frames);
        if (alongX) {
            EXPECT_NEAR(CentroidX(echo, c.h / 2), c.w / 2.0 + c.shiftX, 0.5);
            EXPECT_NEAR(SumRow(echo, c.h / 2), 6.0 * decay, 0.01 + StoreLoss(6.0 * decay, c.frames))
                << "moved, not lost";
        } else {
            double s = 0, sy = 0;
            for (int y = 0; y < c.h; ++y) {
                s += echo.At(c.w / 2, y).r;
                sy += echo.At(c.w / 2, y).r * (y + 0.5);
            }
            EXPECT_NEAR(sy / s, c.h / 2.0 + c.shiftY, 0.3);
            EXPECT_NEAR(s, 6.0 * decay, 0.01 + StoreLoss(6.0 * decay, c.frames)) << "moved, not lost";
        }
    }
}

TEST(Echo, DriftSmearsNothingInFromOutsideTheFrame)
{
    const int w = 200, h = 8;
    Echo e(w, h);
    e.fx.Set("Decay", 0.99f);
    e.fx.Set("Drift_X", -1.0f);  // trails move left, the right edge reads beyond the frame
    e.Show(Scene(w, h, kBlack, kWhite, w - 4, w, 0, h));
    for (int f = 0; f < 20; ++f)
        e.Show(Scene(w, h, kBlack));
    const Image echo = e.EchoBuffer();
    EXPECT_NEAR(echo.At(w - 1, 4).r, 0.0f, 1e-3f) << "the edge column is not held";
    // The column that crosses the edge in the first frame loses the part
    // beyond it (0.4 of a column); the rest moved in, faded.
    EXPECT_NEAR(SumRow(echo, 4), 3.6 * std::pow(0.99, 20), 0.01 + StoreLoss(3.6, 20)) << "the bar itself moved in";
}

// Zoom magnifies about the centre by 1 / (1 - 0.012 Zoom) per frame; what
// leaves the frame is gone.
TEST(Echo, ZoomGrowsTrailsOutwardAndLosesWhatLeavesTheFrame)
{
    const int w = 240, h = 16;  // field grid 480 x 32
    struct Case {
        const char* name;
        float zoom;
        int x0;  // 4 x 4 dot from x0
        int frames;
        double centre;  // expected centroid, pixels; < 0: nothing left
    };
    const double start = 182.0;  // dot centroid, 62 pixels right of the centre
    const Case cases[] = {
        {"Zoom 1 grows outward", 1.0f, 180, 20, 120.0 + 62.0 / std::pow(0.988, 20)},
        {"Zoom -1 shrinks inward", -1.0f, 180, 20, 120.0 + 62.0 / std::pow(1.012, 20)},
        {"Zoom 1 near the edge: lost", 1.0f, 232, 20, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Echo e(w, h);
        e.fx.Set("Decay", 0.99f);
        e.fx.Set("Zoom", c.zoom);
        e.Show(Scene(w, h, kBlack, kWhite, c.x0, c.x0 + 4, h / 2 - 2, h / 2 + 2));
        for (int f = 0; f < c.frames; ++f)
            e.Show(Scene(w, h, kBlack));
        const Image echo = e.EchoBuffer();
        double total = 0;
        for (int y = 0; y < h; ++y)
            total += SumRow(echo, y);
        if (c.centre < 0) {
            EXPECT_LT(total, 0.01) << "the dot left the frame";
            for (int y = 0; y < h; ++y)
                EXPECT_LT(echo.At(w - 1, y).r, 1e-3f) << "nothing is held at the edge, row " << y;
            continue;
        }
        double sx = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                sx += echo.At(x, y).r * (x + 0.5);
        EXPECT_NEAR(sx / total, c.centre, 1.0) << "from " << start;
    }
}

TEST(Echo, NewSizeStartsWithoutOldTrails)
{
    Echo e(96, 8);
    e.fx.Set("Decay", 0.99f);
    e.Show(Scene(96, 8, kBlack, kWhite, 10, 15, 2, 7));
    e.Show(Scene(96, 8, kBlack, kWhite, 60, 65, 2, 7));
    ASSERT_GT(e.EchoBuffer().At(12, 4).r, 0.9f) << "a trail before the change";

    e.Resize(128, 8);
    const auto picture = Scene(128, 8, kBlack, kWhite, 100, 105, 2, 7);
    e.Show(picture);
    const Image echo = e.EchoBuffer();
    ASSERT_EQ(echo.w, 128);
    ASSERT_EQ(echo.h, 8);
    const Image other = ReadTexture(e.fx.Effect().EffectInfo().echoTextures[e.fx.Effect().EffectInfo().current ^ 1]);
    EXPECT_EQ(other.w, 128) << "both buffers follow the size";
    for (size_t i = 0; i < picture.size(); ++i)
        ASSERT_NEAR(echo.px[i].r, picture[i].r, 1e-3f) << "pixel " << i << ": the echo is only this frame";
}

TEST(Echo, FrameWithoutInputFailsAndChangesNothing)
{
    Echo e(96, 8);
    e.fx.Set("Decay", 0.99f);
    e.Show(Scene(96, 8, kBlack, kWhite, 10, 15, 2, 7));
    const int index = e.fx.Effect().EffectInfo().current;
    const Image before = e.EchoBuffer();
    EXPECT_EQ(e.fx.Render(nullptr, *e.out), FF_FAIL);
    EXPECT_EQ(e.fx.Effect().EffectInfo().current, index);
    const Image after = e.EchoBuffer();
    EXPECT_EQ(after.At(12, 4).r, before.At(12, 4).r);
}

// A float input may carry NaN or infinity; the echo buffers must not keep
// them, or the trails would hold holes for as long as they last.
TEST(Echo, NonFiniteInputNeverEntersTheEchoBuffers)
{
    Echo e(32, 8);
    e.fx.Set("Decay", 0.99f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    e.Show(Scene(32, 8, kBlack, RGBA{nan, inf, 0.5f, nan}, 4, 12, 2, 6));
    e.Show(Scene(32, 8, kBlack));
    for (int i = 0; i < 2; ++i) {
        const Image echo = ReadTexture(e.fx.Effect().EffectInfo().echoTextures[i]);
        for (const RGBA& p : echo.px) {
            // Finite and within the picture range: a stored infinity may come
            // back as the largest half float instead.
            for (float c : {p.r, p.g, p.b, p.a})
                ASSERT_TRUE(std::isfinite(c) && c >= 0.0f && c <= 1.0f) << c;
        }
    }
    for (const RGBA& p : e.Output().px)
        ASSERT_TRUE(std::isfinite(p.r) && std::isfinite(p.a));
}

// ---------------------------------------------------------------------------
// Picture shader

// A 4 x 4 dot of colour C on opaque black, at A for one frame and then at B:
// after one frame at Decay 0.9 the echo at A is 0.9 C. Expected values: the
// trail tr = mix(ec, luma(ec) * hueRGB(Hue, 0.6) * 1.35, Tint), shown at 95 %
// and clamped; hueRGB(0.5, 0.6) = (0.4, 1, 1), hueRGB(0, 0.6) = (1, 0.4, 0.4).
// luma(0.8, 0.4, 0.2) = 0.4968.
TEST(Echo, TintTurnsTrailsIntoTheHue)
{
    const int w = 96, h = 8;
    const RGBA orange{0.8f, 0.4f, 0.2f, 1};
    struct Case {
        const char* name;
        float tint, hue;
        RGBA dot;
        RGBA trail, live;
    };
    const Case cases[] = {
        {"Tint 0 keeps the trail's colour", 0.0f, 0.5f, orange, {0.684f, 0.342f, 0.171f, 1}, orange},
        {"Tint 1, Hue 0.5: grey x (0.4, 1, 1) x 1.35", 1.0f, 0.5f, orange, {0.229373f, 0.573431f, 0.573431f, 1},
         {0.8f, 0.637146f, 0.637146f, 1}},
        {"Tint 1, Hue 0", 1.0f, 0.0f, orange, {0.573431f, 0.229373f, 0.229373f, 1}, {0.8f, 0.4f, 0.254858f, 1}},
        {"Tint 0.5", 0.5f, 0.5f, orange, {0.456686f, 0.457716f, 0.372216f, 1}, {0.8f, 0.508573f, 0.413573f, 1}},
        {"Tint 1 on white: clamped", 1.0f, 0.5f, kWhite, {0.461700f, 1, 1, 1}, kWhite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Echo e(w, h);
        e.fx.Set("Decay", 0.9f);
        e.fx.Set("Tint", c.tint);
        e.fx.Set("Hue", c.hue);
        e.Show(Scene(w, h, kBlack, c.dot, 18, 22, 2, 6));
        e.Show(Scene(w, h, kBlack, c.dot, 58, 62, 2, 6));
        const Image out = e.Output();
        ExpectColour(out.At(20, 4), c.trail, 2e-3f, "the trail");
        ExpectColour(out.At(60, 4), c.live, 2e-3f, "the live dot: the echo holds it too");
        ExpectColour(out.At(40, 4), kBlack, 1e-4f, "the background");
    }
}

TEST(Echo, MixZeroReturnsTheInputThroughSafePM)
{
    const int w = 96, h = 8;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Echo e(w, h);
    e.fx.Set("Decay", 0.99f);
    e.fx.Set("Tint", 1.0f);
    // Trails first, so there is something that Mix 0 must hide.
    for (int f = 0; f < 4; ++f)
        e.Show(Scene(w, h, kBlack, kWhite, 10 + 8 * f, 16 + 8 * f, 0, h));
    e.fx.Set("Mix", 0.0f);

    struct Probe {
        const char* name;
        RGBA in, out;
    };
    const Probe probes[] = {
        {"opaque colour", {0.3f, 0.6f, 0.9f, 1}, {0.3f, 0.6f, 0.9f, 1}},
        {"half covered", {0.1f, 0.2f, 0.3f, 0.5f}, {0.1f, 0.2f, 0.3f, 0.5f}},
        {"colour above alpha is cut to alpha", {0.9f, 0.2f, 0.1f, 0.5f}, {0.5f, 0.2f, 0.1f, 0.5f}},
        {"transparent with colour", {0.3f, 0.0f, 0.0f, 0.0f}, {0, 0, 0, 0}},
        {"NaN", {nan, 0.5f, 0.5f, 1}, {0, 0, 0, 0}},
        {"black trail region", kBlack, kBlack},
    };
    auto picture = Scene(w, h, kBlack, kWhite, 42, 48, 0, h);
    const int columns[] = {60, 66, 72, 78, 84, 20};
    for (int i = 0; i < 6; ++i)
        for (int y = 0; y < h; ++y)
            picture[static_cast<size_t>(y) * w + columns[i]] = probes[i].in;
    e.Show(picture);
    ASSERT_GT(e.EchoBuffer().At(20, 4).r, 0.9f) << "a trail lies under the last probe";
    const Image out = e.Output();
    for (int i = 0; i < 6; ++i)
        ExpectColour(out.At(columns[i], 4), probes[i].out, 1e-5f, probes[i].name);
}

// Mix blends the premultiplied effect over the premultiplied input, so half
// Mix shows half the trail, over transparency as over an opaque picture. One
// frame after a white dot at Decay 0.9 and Tint 0 the trail is 0.95 x 0.9 in
// colour and 0.9 in alpha.
TEST(Echo, HalfMixShowsHalfTheTrailOverTransparency)
{
    const int w = 96, h = 8;
    struct Case {
        const char* name;
        RGBA background;
        RGBA shown;
    };
    const Case cases[] = {
        {"over transparency: half of (0.855, 0.9)", kClear, {0.4275f, 0.4275f, 0.4275f, 0.45f}},
        {"over opaque black: as before", kBlack, {0.4275f, 0.4275f, 0.4275f, 1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Echo e(w, h);
        e.fx.Set("Decay", 0.9f);
        e.fx.Set("Tint", 0.0f);
        e.fx.Set("Mix", 0.5f);
        e.Show(Scene(w, h, c.background, kWhite, 18, 23, 2, 7));
        e.Show(Scene(w, h, c.background));
        const Image out = e.Output();
        ExpectColour(out.At(20, 4), c.shown, 2e-3f, "the trail at half Mix");
        ExpectColour(out.At(60, 4), c.background, 1e-4f, "the background");
    }
}

// Decay, zoom and drift are defined per 60th of a second: the same scene at
// 30 and at 60 frames a second has the same trail at the same host time.
TEST(Echo, TrailsFollowHostTimeNotFrameCount)
{
    const int w = 200, h = 8;
    struct Rate {
        double fps;
        Image echo;
    };
    Rate rates[] = {{60.0, {}}, {30.0, {}}, {20.0, {}}};
    for (Rate& r : rates) {
        SCOPED_TRACE(testing::Message() << r.fps << " fps");
        Echo e(w, h);
        e.fx.Set("Decay", 0.95f);
        e.fx.Set("Tint", 0.0f);
        e.fx.Set("Drift_X", 1.0f);
        e.fx.Set("Zoom", 0.5f);
        // A bar at frame 0, then nothing until host time 0.5 s.
        const int frames = static_cast<int>(std::lround(0.5 * r.fps));
        e.ShowAt(0.0, Scene(w, h, kBlack, kWhite, 60, 66, 0, h));
        for (int f = 1; f <= frames; ++f)
            e.ShowAt(f / r.fps, Scene(w, h, kBlack));
        EXPECT_NEAR(e.fx.Effect().EffectInfo().feedbackStep, 1.0 / r.fps, 1e-9);
        r.echo = e.EchoBuffer();
    }
    // 30 steps of 1/60 s: strength 0.95^30; each step moves the bar right by
    // 0.003 of the width and out from the centre by 1 / (1 - 0.006), which
    // also widens it.
    const double strength = std::pow(0.95, 30);
    const double widening = 1.0 / std::pow(1.0 - 0.006, 30);
    double centre = 63.0 / w;
    for (int step = 0; step < 30; ++step)
        centre = (centre - 0.5 + 0.003) / (1.0 - 0.006) + 0.5;
    for (const Rate& r : rates) {
        SCOPED_TRACE(testing::Message() << r.fps << " fps");
        const double sum = 6.0 * strength * widening;
        EXPECT_NEAR(SumRow(r.echo, 4), sum, 0.02 * sum + StoreLoss(sum, 30));
        EXPECT_NEAR(CentroidX(r.echo, 4), centre * w, 0.5);
    }
}

// ---------------------------------------------------------------------------
// The framework around the echo

// With Motion_Mode "Motion" the echo shows only where the picture moves: a
// still orange block keeps its own colour while a moving orange dot is
// tinted (the echo holds the live frame, so Tint reaches it too).
TEST(Echo, MotionModeShowsTheEchoOnlyWhereThePictureMoves)
{
    const int w = 96, h = 24;  // field grid 480 x 120
    const RGBA orange{0.8f, 0.4f, 0.2f, 1};
    const RGBA tinted{0.8f, 0.637146f, 0.637146f, 1};
    for (float mode : {0.0f, 1.0f}) {
        SCOPED_TRACE(testing::Message() << "Motion_Mode " << mode);
        Echo e(w, h);
        e.fx.Set("Motion_Mode", mode);
        e.fx.Set("Tint", 1.0f);
        e.fx.Set("Hue", 0.5f);
        e.fx.Set("Decay", 0.0f);
        auto frame = [&](int dotX) {
            auto p = Scene(w, h, kBlack, orange, 4, 20, 4, 20);
            for (int y = 8; y < 16; ++y)
                for (int x = dotX; x < dotX + 8; ++x)
                    p[static_cast<size_t>(y) * w + x] = orange;
            return p;
        };
        int dotX = 30;
        for (int f = 0; f < 8; ++f, dotX += 6)
            e.Show(frame(dotX));
        const Image out = e.Output();
        const int shownX = dotX - 6;
        ExpectColour(out.At(12, 12), mode > 0.5f ? orange : tinted, 2e-3f, "the still block");
        ExpectColour(out.At(shownX + 5, 12), tinted, 2e-3f, "the moving dot's leading part");
        ExpectColour(out.At(90, 2), kBlack, 1e-4f, "the still background");
    }
}

// A host may keep its own textures on any unit, unit 2 included; every frame
// gives each unit back with the host's texture, whatever the frame ran (the
// harness compares the GL state around each frame).
TEST(Echo, TexturesTheHostLeftOnEveryUnitComeBack)
{
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, float>> params;
    };
    const Case cases[] = {
        {"defaults", {}},
        {"Studio 3D, Person, motion reveal", {{"Studio_3D", 1.0f}, {"Scope", 1.0f}, {"Motion_Mode", 1.0f}}},
        {"50%", {{"Render_Scale", 3.0f}}},
        {"debris", {{"Debris", 1.0f}, {"Material", 1.0f}}},
    };
    qtest::SharedContext();
    constexpr int kUnits = 16;
    GLuint hostTextures[kUnits];
    glGenTextures(kUnits, hostTextures);
    for (GLuint unit = 0; unit < kUnits; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, hostTextures[unit]);
    }
    glActiveTexture(GL_TEXTURE0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Echo e(48, 16);
        for (const auto& p : c.params)
            e.fx.Set(p.first, p.second);
        for (int f = 0; f < 3; ++f)
            e.Show(Scene(48, 16, kBlack, kWhite, 4 + 6 * f, 10 + 6 * f, 4, 12));
    }
    GLint onUnit2 = 0;
    glActiveTexture(GL_TEXTURE2);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &onUnit2);
    EXPECT_EQ(static_cast<GLuint>(onUnit2), hostTextures[2]);
    for (GLuint unit = 0; unit < kUnits; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    glDeleteTextures(kUnits, hostTextures);
}

}  // namespace
