// The `stab` and `fields` stages through whole frames: the mask field, the
// stabilised input, the field time step, the physics field and the inertia
// low-pass, read back from the framework's own textures.
#include "fx/FXBase.h"
#include "support/EffectHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <vector>

namespace {

using qtest::EffectHarness;
using qtest::HostTarget;
using qtest::RGBA;
using qtest::TestTexture;

// Samples its input at the (possibly inertia-shifted) coordinate, so the
// output shows exactly what the generic inertia block does to the picture.
// maskKind 0: `Scope` "Person", `Mask_Source` "Alpha (QivAlpha)".
using FieldProbe = qtest::PassThroughEffect<0>;

using qtest::Image;
using qtest::ReadTexture;

Image ReadTarget(const HostTarget& target)
{
    return Image{target.Width(), target.Height(), target.Read()};
}

// Fills a texture with one value through a temporary framebuffer.
void FillTexture(GLuint id, RGBA value)
{
    GLint draw = 0, read = 0;
    GLfloat clear[4];
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, id, 0);
    glClearColor(value.r, value.g, value.b, value.a);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
    glDeleteFramebuffers(1, &fbo);
}

using PixelFn = std::function<RGBA(float u, float v)>;

// A picture from a function of pixel-centre uv.
std::vector<RGBA> Picture(int w, int h, const PixelFn& f)
{
    std::vector<RGBA> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[static_cast<size_t>(y) * w + x] = f((x + 0.5f) / w, (y + 0.5f) / h);
    return px;
}

std::vector<RGBA> Flat(int w, int h, RGBA c)
{
    return std::vector<RGBA>(static_cast<size_t>(w) * h, c);
}

// Opaque white disc, antialiased over about one pixel, on transparent black.
std::vector<RGBA> Disc(int w, int h, float cx, float cy, float radiusPx)
{
    return Picture(w, h, [&](float u, float v) {
        const float dx = (u - cx) * w, dy = (v - cy) * h;
        const float cover = std::min(std::max(radiusPx - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.0f), 1.0f);
        return RGBA{cover, cover, cover, cover};
    });
}

bool Finite(const RGBA& c)
{
    return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a);
}

// One frame at host time t.
void Frame(EffectHarness<FieldProbe>& fx, const TestTexture& input, HostTarget& out, double t,
           const GLint* viewport = nullptr)
{
    fx.SetTime(t);
    const FFGLTextureStruct info = input.Info();
    ASSERT_EQ(fx.Render(&info, out, viewport), FF_SUCCESS);
}

constexpr double kFrame60 = 1.0 / 60.0;

float Smoothstep(float e0, float e1, float x)
{
    const float t = std::min(std::max((x - e0) / (e1 - e0), 0.0f), 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Largest |value| of the chosen channels over a whole image.
float MaxAbs(const Image& img, std::initializer_list<int> channels)
{
    float m = 0.0f;
    for (const RGBA& p : img.px) {
        const float c[4] = {p.r, p.g, p.b, p.a};
        for (int ch : channels)
            m = std::max(m, std::abs(c[ch]));
    }
    return m;
}

float MaxDifference(const Image& a, const Image& b)
{
    EXPECT_EQ(a.px.size(), b.px.size());
    float m = 0.0f;
    for (size_t i = 0; i < std::min(a.px.size(), b.px.size()); ++i)
        m = std::max({m, std::abs(a.px[i].r - b.px[i].r), std::abs(a.px[i].g - b.px[i].g),
                      std::abs(a.px[i].b - b.px[i].b), std::abs(a.px[i].a - b.px[i].a)});
    return m;
}

// ---------------------------------------------------------------------------
// Which stages run, and the mask field they leave

TEST(FieldStages, StabStageRunsOnlyWhenItHasWorkAndFullFrameIsSubjectEverywhere)
{
    const int w = 120, h = 16;  // field grid 480 x 64
    const auto picture = Picture(w, h, [](float u, float) {
        return u < 0.5f ? RGBA{0, 0, 0, 0} : RGBA{0.5f, 0.5f, 0.5f, 1.0f};
    });
    struct Case {
        const char* name;
        float scope, edgeSmooth, motionMode;
        bool stab;
        bool fullFrame;
    };
    const Case cases[] = {
        {"Full Frame, reveal off: the host texture feeds every pass", 0, 0.8f, 0, false, true},
        {"Full Frame, reveal on: stab runs, the mask stays full frame", 0, 0.8f, 1, true, true},
        {"Person", 1, 0.8f, 0, true, false},
        {"Person, Edge_Smooth 0, reveal off", 1, 0.0f, 0, false, false},
        {"Person, Edge_Smooth 0, reveal on: stab runs for the reveal", 1, 0.0f, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectHarness<FieldProbe> fx(w, h);
        ASSERT_TRUE(fx.Ok());
        fx.Set("Scope", c.scope);
        fx.Set("Edge_Smooth", c.edgeSmooth);
        fx.Set("Motion_Mode", c.motionMode);
        TestTexture input(w, h, picture);
        HostTarget out(w, h);
        for (int f = 0; f < 3; ++f)
            Frame(fx, input, out, 1.0 + f * kFrame60);

        const auto s = fx.Effect().Info().fields;
        EXPECT_EQ(s.stabRunning, c.stab);
        EXPECT_EQ(fx.Effect().Info().frame.inputPicture, c.stab ? s.stabInput : input.Id());
        if (c.stab) {
            const Image stab = ReadTexture(s.stabInput);
            ASSERT_EQ(stab.w, w);
            for (int x = 0; x < w; x += 7) {
                const RGBA& expect = picture[static_cast<size_t>(8) * w + x];
                EXPECT_NEAR(stab.At(x, 8).a, expect.a, 1e-6f) << "x " << x;
                EXPECT_NEAR(stab.At(x, 8).r, std::round(expect.r * 255.0f) / 255.0f, 1e-6f) << "x " << x;
            }
        }

        const Image mask = ReadTexture(s.maskField);
        ASSERT_EQ(mask.w, 480);
        ASSERT_EQ(mask.h, 64);
        if (c.fullFrame) {
            // Subject everywhere, also in the corners where the blurs reach past the edge.
            float worst = 0.0f;
            for (const RGBA& p : mask.px)
                worst = std::max({worst, std::abs(p.r - 1.0f), std::abs(p.g - 1.0f), std::abs(p.b - 1.0f)});
            EXPECT_LT(worst, 1e-3f) << "r, g, b must be 1 over the whole field";
        } else {
            EXPECT_NEAR(mask.At(10, 32).r, 0.0f, 1e-3f) << "transparent input is background";
            EXPECT_NEAR(mask.At(470, 32).r, 1.0f, 1e-3f) << "opaque input is subject";
        }
        EXPECT_NEAR(mask.At(10, 32).a, 0.0f, 1e-3f);
        EXPECT_NEAR(mask.At(470, 32).a, 128.0f / 255.0f, 2e-3f) << "a carries the luma";
    }
}

TEST(FieldStages, LumaKeyThresholdsStraightLuma)
{
    const int w = 120, h = 16;
    EffectHarness<FieldProbe> fx(w, h);
    ASSERT_TRUE(fx.Ok());
    fx.Set("Scope", 1.0f);        // "Person"
    fx.Set("Mask_Source", 1.0f);  // "Luma Key"
    // No stab stage (float input reaches the mask pass as uploaded) and no
    // temporal smoothing: each frame's field is that frame's key.
    fx.Set("Edge_Smooth", 0.0f);
    TestTexture input(w, h, Flat(w, h, {0, 0, 0, 1}), GL_RGBA32F);
    HostTarget out(w, h);
    struct Case {
        const char* name;
        float key;
        RGBA pm;
        float r, a;
    };
    const Case cases[] = {
        {"luma 0.08 is background", 0.12f, {0.08f, 0.08f, 0.08f, 1}, 0.0f, 0.08f},
        {"luma 0.16 is subject", 0.12f, {0.16f, 0.16f, 0.16f, 1}, 1.0f, 0.16f},
        {"luma at the key is half", 0.12f, {0.12f, 0.12f, 0.12f, 1}, 0.5f, 0.12f},
        {"luma 0.14", 0.12f, {0.14f, 0.14f, 0.14f, 1}, 0.84375f, 0.14f},
        {"straight luma 0.16 at alpha 0.5", 0.12f, {0.08f, 0.08f, 0.08f, 0.5f}, 1.0f, 0.08f},
        {"coloured, key 0.5", 0.5f, {0.2f, 0.7f, 0.4f, 1}, Smoothstep(0.46f, 0.54f, 0.5163f), 0.5163f},
        {"transparent is never subject, even below a key of 0.02", 0.02f, {0, 0, 0, 0}, 0.0f, 0.0f},
        {"opaque black at a key of 0.02", 0.02f, {0, 0, 0, 1}, Smoothstep(-0.02f, 0.06f, 0.0f), 0.0f},
    };
    double t = 1.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fx.Set("Luma_Key", c.key);
        input.Upload(Flat(w, h, c.pm));
        Frame(fx, input, out, t += kFrame60);
        const Image mask = ReadTexture(fx.Effect().Info().fields.maskField);
        for (int y = 0; y < mask.h; y += 9)
            for (int x = 0; x < mask.w; x += 37) {
                EXPECT_NEAR(mask.At(x, y).r, c.r, 2e-3f) << x << "," << y;
                EXPECT_NEAR(mask.At(x, y).a, c.a, 1e-3f) << x << "," << y;
            }
    }
}

TEST(FieldStages, MaskStabilisationFollowsEdgeSmoothAndTheKeptFrameInterval)
{
    const int w = 120, h = 16;
    // Full Frame: no stab stage, the float input reaches the mask pass as
    // uploaded, r, g, b stay 1 and only the luma channel a steps.
    struct Case {
        const char* name;
        float edgeSmooth;
        double interval;
        double gap;       // a frame this much later before the step (0: none)
        bool stepOnGap;   // the step comes on the gap frame itself
        float from, to;
        float moved;      // share of the step that arrives in the step frame
    };
    const float keep60 = 0.72f;  // (0.9 * 0.8)^(60 / 60)
    const Case cases[] = {
        {"a 0.5 step passes at once", 0.8f, 1.0 / 60.0, 0, false, 0.1f, 0.6f, 1.0f},
        {"a 0.03 step at 60 fps moves 28 %", 0.8f, 1.0 / 60.0, 0, false, 0.1f, 0.13f, 1.0f - keep60},
        {"a 0.03 step at 30 fps", 0.8f, 1.0 / 30.0, 0, false, 0.1f, 0.13f, 1.0f - keep60 * keep60},
        {"Edge_Smooth 0.5", 0.5f, 1.0 / 60.0, 0, false, 0.1f, 0.13f, 0.55f},
        {"Edge_Smooth 0 passes at once", 0.0f, 1.0 / 60.0, 0, false, 0.1f, 0.13f, 1.0f},
        {"the frame after a 1 s gap smooths with 1/15 s", 0.8f, 1.0 / 60.0, 1.0, false, 0.1f, 0.13f,
         1.0f - std::pow(keep60, 4.0f)},
        {"the gap frame itself still smooths with 1/60 s", 0.8f, 1.0 / 60.0, 1.0, true, 0.1f, 0.13f, 1.0f - keep60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectHarness<FieldProbe> fx(w, h);
        ASSERT_TRUE(fx.Ok());
        fx.Set("Scope", 0.0f);
        fx.Set("Edge_Smooth", c.edgeSmooth);
        TestTexture input(w, h, Flat(w, h, {c.from, c.from, c.from, 1}), GL_RGBA32F);
        HostTarget out(w, h);
        double t = 2.0;
        for (int f = 0; f < 4; ++f)
            Frame(fx, input, out, t += c.interval);
        if (c.gap > 0 && !c.stepOnGap)
            Frame(fx, input, out, t += c.gap);
        const float before = ReadTexture(fx.Effect().Info().fields.maskField).At(240, 32).a;
        EXPECT_NEAR(before, c.from, 1e-3f);

        input.Upload(Flat(w, h, {c.to, c.to, c.to, 1}));
        Frame(fx, input, out, t += (c.gap > 0 && c.stepOnGap) ? c.gap : c.interval);
        const auto s = fx.Effect().Info().fields;
        const float raw = ReadTexture(s.rawMask).At(240, 32).a;
        const float after = ReadTexture(s.maskField).At(240, 32).a;
        EXPECT_NEAR(raw, c.to, 1e-3f);
        EXPECT_NEAR((after - before) / (raw - before), c.moved, 0.01f) << "before " << before << " after " << after;
    }
}

TEST(FieldStages, FieldTimeStepFollowsTheHostClock)
{
    EffectHarness<FieldProbe> fx(120, 16);
    ASSERT_TRUE(fx.Ok());
    TestTexture input(120, 16, Flat(120, 16, {0.5f, 0.5f, 0.5f, 1}));
    HostTarget out(120, 16);
    struct Step {
        const char* name;
        double t;
        float dt;
        int resizeW = 0, resizeH = 0;
    };
    const Step steps[] = {
        {"first frame", 5.0, 0.016666668f},
        {"repeated time", 5.0, 0.016666668f},
        {"a 1 s gap", 6.0, 0.06666667f},
        {"1 ms", 6.001, 0.004166667f},
        {"time going back", 5.5, 0.016666668f},
        {"20 ms", 5.52, 0.02f},
        {"a new field height forgets the last time", 5.54, 0.016666668f, 120, 32},
        {"a new size with the same field height does not", 5.56, 0.02f, 240, 64},
    };
    for (const Step& s : steps) {
        if (s.resizeW)
            fx.Resize(s.resizeW, s.resizeH);
        Frame(fx, input, out, s.t);
        EXPECT_FLOAT_EQ(fx.Effect().Info().fields.fieldDt, s.dt) << s.name;
    }
}

// ---------------------------------------------------------------------------
// Physics and inertia

TEST(FieldStages, ColdFramesAfterAnAllocationCompareWithNothing)
{
    const int w = 240, h = 40;  // field grid 480 x 80
    EffectHarness<FieldProbe> fx(w, h);
    ASSERT_TRUE(fx.Ok());
    TestTexture input(w, h, Disc(w, h, 0.3f, 0.5f, 14.0f));
    HostTarget out(w, h);
    double t = 1.0;
    float cx = 0.3f;
    // Allocation at the first frame, and again when the field height changes.
    for (int round = 0; round < 2; ++round) {
        if (round == 1)
            fx.Resize(w, 48);  // field grid 480 x 96
        for (int f = 0; f < 3; ++f) {
            SCOPED_TRACE(testing::Message() << "round " << round << " frame " << f);
            cx += 0.01f;  // moving every frame
            input.Upload(Disc(w, h, cx, 0.5f, 14.0f));
            Frame(fx, input, out, t += kFrame60);
            const auto s = fx.Effect().Info().fields;
            const Image phys = ReadTexture(s.physField);
            const Image spring = ReadTexture(s.springField);
            const Image motion = ReadTexture(s.motionField);
            // A 16-bit float texel read through the filter and stored again
            // can come back one step lower (stores may round toward zero,
            // llvmpipe's do), so "equal" allows two steps.
            const float maskChange = MaxDifference(ReadTexture(s.maskField), ReadTexture(s.rawMask));
            if (f < 2) {
                EXPECT_EQ(MaxAbs(phys, {0, 1, 2, 3}), 0.0f) << "no velocity, no displacement";
                EXPECT_EQ(MaxAbs(spring, {0, 1}), 0.0f) << "no spring velocity";
                EXPECT_EQ(MaxAbs(motion, {1}), 0.0f) << "no raw motion";
                EXPECT_LT(maskChange, 2e-3f) << "the stabilised mask is this frame's blurred mask";
            } else {
                EXPECT_GT(MaxAbs(phys, {0}), 0.05f) << "the warm physics sees the disc move";
                EXPECT_GT(MaxAbs(motion, {1}), 0.5f) << "the warm motion pass sees it too";
                EXPECT_GT(maskChange, 0.02f) << "the warm mask is smoothed against the last frame";
            }
        }
    }
}

// A disc that moves right at 0.3 picture widths per second for a third of a
// second and stops. The spring swings against the motion (left), through
// zero after the stop, and rings out; without Inertia it never moves and
// the picture is never shifted.
TEST(FieldStages, MovingFigureSwingsTheSpringAgainstItsMotion)
{
    const int w = 240, h = 40;  // field grid 480 x 80
    const int moveFrom = 4, moveTo = 24;
    for (float inertia : {1.0f, 0.0f}) {
        SCOPED_TRACE(testing::Message() << "Inertia " << inertia);
        // Without Inertia there is no ringing to watch after the stop.
        const int frames = inertia > 0.0f ? 64 : moveTo + 6;
        EffectHarness<FieldProbe> fx(w, h);
        ASSERT_TRUE(fx.Ok());
        fx.Set("Inertia", inertia);
        TestTexture input(w, h, Disc(w, h, 0.3f, 0.5f, 14.0f));
        HostTarget out(w, h);
        std::vector<float> dx, dy;
        float cx = 0.3f, maxVel = 0.0f, maxShift = 0.0f;
        double t = 1.0;
        for (int f = 0; f < frames; ++f) {
            if (f >= moveFrom && f < moveTo)
                cx += 0.3f / 60.0f;
            input.Upload(Disc(w, h, cx, 0.5f, 14.0f));
            Frame(fx, input, out, t += kFrame60);
            const auto s = fx.Effect().Info().fields;
            const Image phys = ReadTexture(s.physField);
            const Image mask = ReadTexture(s.maskField);
            // What the later passes read is the physics texture before its
            // 16-bit rounding, through the swing and the ringing alike.
            const Image mirror = ReadTexture(s.physMirror);
            ASSERT_EQ(mirror.px.size(), phys.px.size());
            for (size_t i = 0; i < phys.px.size(); ++i) {
                const float stored[4] = {phys.px[i].r, phys.px[i].g, phys.px[i].b, phys.px[i].a};
                const float read[4] = {mirror.px[i].r, mirror.px[i].g, mirror.px[i].b, mirror.px[i].a};
                for (int c = 0; c < 4; ++c)
                    ASSERT_LE(std::abs(read[c] - stored[c]), std::abs(stored[c]) / 1024.0f + 6e-8f)
                        << "frame " << f << " texel " << i << " channel " << c;
            }
            double sx = 0, sy = 0;
            int n = 0;
            for (size_t i = 0; i < phys.px.size(); ++i)
                if (mask.px[i].g > 0.5f) {
                    sx += phys.px[i].b;
                    sy += phys.px[i].a;
                    ++n;
                }
            ASSERT_GT(n, 100);
            dx.push_back(static_cast<float>(sx / n));
            dy.push_back(static_cast<float>(sy / n));
            maxVel = std::max(maxVel, MaxAbs(phys, {0}));

            // The pass-through body shows the input picture (here the
            // stabilised copy) wherever the inertia block makes it sample.
            const Image shown = ReadTarget(out);
            const Image stab = ReadTexture(s.stabInput);
            for (size_t i = 0; i < shown.px.size(); ++i)
                maxShift = std::max(maxShift, std::abs(shown.px[i].a - stab.px[i].a));
            if (inertia == 0.0f) {
                EXPECT_EQ(MaxAbs(phys, {2, 3}), 0.0f) << "frame " << f << ": the spring gets no drive";
            }
        }
        EXPECT_GT(maxVel, 0.1f) << "the physics sees the disc move";
        if (inertia == 0.0f) {
            EXPECT_EQ(maxShift, 0.0f) << "Inertia 0 leaves the picture where it is";
            continue;
        }
        const auto minIt = std::min_element(dx.begin(), dx.begin() + moveTo);
        const auto maxIt = std::max_element(dx.begin() + moveTo, dx.end());
        const float peak = std::max(-*minIt, *maxIt);
        EXPECT_LT(*minIt, -0.004f) << "the spring swings left while the disc moves right";
        EXPECT_GT(*maxIt, 0.003f) << "after the stop it swings through to the right";
        for (int f = 0; f < moveTo; ++f)
            EXPECT_LE(dx[static_cast<size_t>(f)], 1e-4f) << "frame " << f << ": no swing with the motion";
        for (int f = frames - 4; f < frames; ++f)
            EXPECT_LT(std::abs(dx[static_cast<size_t>(f)]), 0.3f * peak) << "frame " << f << ": rings out";
        for (float y : dy)
            EXPECT_LT(std::abs(y), 0.05f * peak) << "horizontal motion swings horizontally";
        EXPECT_GT(maxShift, 0.1f) << "the swing shifts the picture";
    }
}

// The inertia prefilter: nine taps per output pixel up to 4,000,000 pixels,
// the low-passed inertia field above. The host viewport (which decides) is
// set large while the framebuffer stays tiny, so the GPU only shades the few
// pixels that land in it; the instance size keeps the field grid small.
TEST(FieldStages, InertiaFieldIsLowPassedOnlyAboveFourMillionPixels)
{
    struct Case {
        const char* name;
        int vw, vh;
        float inertia;
        bool prefilter, lowpass;
    };
    const Case cases[] = {
        {"2000 x 2000 takes the taps in the wrapper", 2000, 2000, 1.0f, false, false},
        {"2001 x 2000 uses the inertia field", 2001, 2000, 1.0f, true, true},
        {"Inertia 0 needs no inertia field", 2001, 2000, 0.0f, true, false},
    };
    std::vector<RGBA> ramp(256 * 4);
    for (int i = 0; i < 256 * 4; ++i) {
        const float u = ((i % 256) + 0.5f) / 256.0f;
        ramp[static_cast<size_t>(i)] = {u, 0, 0, 1};
    }
    const RGBA sentinel{7, 7, 7, 7};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectHarness<FieldProbe> fx(4000, 400);  // field grid 480 x 48
        ASSERT_TRUE(fx.Ok());
        fx.Set("Scope", 0.0f);
        fx.Set("Inertia", c.inertia);
        TestTexture input(256, 4, ramp, GL_RGBA32F);
        HostTarget out(16, 16);
        // The render's centre lands on the framebuffer.
        const GLint viewport[4] = {-(c.vw / 2), -(c.vh / 2), c.vw, c.vh};
        double t = 1.0;
        for (int f = 0; f < 3; ++f)
            Frame(fx, input, out, t += kFrame60, viewport);
        EXPECT_EQ(fx.Effect().Info().frame.inertiaPrefilter, c.prefilter);

        // A uniform displacement of 0.04 to the right in the physics field the
        // next frame reads, and a sentinel in the inertia field.
        auto s = fx.Effect().Info().fields;
        ASSERT_NE(s.inertiaField, 0u);
        FillTexture(s.physField, {0, 0, 0.04f, 0});
        FillTexture(s.inertiaField, sentinel);
        Frame(fx, input, out, t += kFrame60, viewport);
        s = fx.Effect().Info().fields;
        const Image phys = ReadTexture(s.physField);
        const Image inertiaField = ReadTexture(s.inertiaField);
        const float d = phys.At(240, 24).b;
        EXPECT_NEAR(d, 0.04f - 101.0f * 0.04f / 3600.0f, 2e-4f) << "the spring starts back from 0.04";
        for (int y = 0; y < inertiaField.h; y += 5)
            for (int x = 0; x < inertiaField.w; x += 31) {
                const RGBA p = inertiaField.At(x, y);
                if (c.lowpass) {
                    EXPECT_NEAR(p.r, d, 1e-4f) << x << "," << y;
                    EXPECT_NEAR(p.g, 0.0f, 1e-4f) << x << "," << y;
                    EXPECT_EQ(p.b, 0.0f);
                    EXPECT_EQ(p.a, 1.0f);
                } else {
                    EXPECT_EQ(p.r, sentinel.r) << x << "," << y << ": the low-pass must not run";
                    EXPECT_EQ(p.a, sentinel.a) << x << "," << y;
                }
            }

        // Either path samples the picture 0.02 (the clamped shift) further
        // left, so it shows moved right; Inertia 0 leaves it in place.
        const float shift = c.inertia > 0.0f ? 0.02f : 0.0f;
        const Image shown = ReadTarget(out);
        for (int x = 2; x < 14; x += 3) {
            const float u = (x - viewport[0] + 0.5f) / static_cast<float>(c.vw);
            EXPECT_NEAR(shown.At(x, 8).r, u - shift, 2e-4f) << "x " << x;
        }
    }
}

// ---------------------------------------------------------------------------
// The stabilised input copy

// The copy holds the picture alone, whatever the size of the host's texture
// around it, and restarts cold whenever that size changes.
TEST(FieldStages, StabCopyFollowsThePictureAndRestartsColdWhenItChanges)
{
    const int w = 40, h = 24;
    EffectHarness<FieldProbe> fx(w, h);
    ASSERT_TRUE(fx.Ok());
    fx.Set("Scope", 1.0f);  // "Person", Edge_Smooth 0.8: the stab stage runs
    fx.Set("Render_Scale", 1.0f);
    // Straight red ramp at one alpha; steps of 15/255 (below 0.1) are smoothed.
    auto picture = [&](int pw, int ph, int alpha255) {
        const float a = alpha255 / 255.0f;
        return Picture(pw, ph, [a](float u, float) { return RGBA{u * a, 0, 0, a}; });
    };
    TestTexture small(w, h, picture(w, h, 102), GL_RGBA8, 64, 64);
    TestTexture large(48, 30, picture(48, 30, 102), GL_RGBA8, 128, 96);
    HostTarget out(w, h);
    struct Step {
        const char* name;
        TestTexture* input;
        int pw, ph;
        int alpha255;
        float renderScale;
        int stabW, stabH, countdown;
        float alpha;  // expected stabilised alpha
    };
    const float a0 = 102 / 255.0f, a1 = 117 / 255.0f, a2 = 132 / 255.0f, a3 = 147 / 255.0f, a4 = 162 / 255.0f;
    const Step steps[] = {
        {"first frame, cold", &small, w, h, 102, 1, 40, 24, 1, a0},
        {"second cold frame", &small, w, h, 102, 1, 40, 24, 0, a0},
        {"warm", &small, w, h, 102, 1, 40, 24, 0, a0},
        {"warm: a small alpha step is smoothed", &small, w, h, 117, 1, 40, 24, 0, a0 + 0.28f * (a1 - a0)},
        {"a larger picture reallocates and restarts cold", &large, 48, 30, 132, 1, 48, 30, 1, a2},
        {"second cold frame", &large, 48, 30, 147, 1, 48, 30, 0, a3},
        {"warm again", &large, 48, 30, 162, 1, 48, 30, 0, a3 + 0.28f * (a4 - a3)},
        {"75 %: limited to the render size", &large, 48, 30, 162, 2, 30, 18, 1, a4},
    };
    double t = 1.0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        fx.Set("Render_Scale", s.renderScale);
        s.input->Upload(picture(s.pw, s.ph, s.alpha255));
        Frame(fx, *s.input, out, t += kFrame60);
        const auto r = fx.Effect().Info().fields;
        EXPECT_EQ(r.stabWidth, s.stabW);
        EXPECT_EQ(r.stabHeight, s.stabH);
        EXPECT_EQ(r.stabCountdown, s.countdown);

        // The output shows the ramp where it belongs, to both edges.
        const Image shown = ReadTarget(out);
        const bool full = s.renderScale == 1.0f;
        for (int x = 0; x < w; x += 3) {
            const RGBA p = shown.At(x, h / 2);
            EXPECT_NEAR(p.a, s.alpha, 1.5f / 255.0f) << "x " << x;
            EXPECT_NEAR(p.r / std::max(p.a, 1e-3f), (x + 0.5f) / w, full ? 0.02f : 0.04f) << "x " << x;
        }
    }
}

// ---------------------------------------------------------------------------
// Bad input

// Float host textures can carry NaN or infinity. None may reach a field: the
// stabilisation passes feed each field back into the next frame, so one bad
// texel would stay for good and, through the filtered reads, spread.
TEST(FieldStages, NonFiniteInputNeverReachesAField)
{
    const int w = 120, h = 16;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const auto clean = Flat(w, h, {0.5f, 0.5f, 0.5f, 1});
    auto bad = clean;
    bad[static_cast<size_t>(8) * w + 30] = {nan, 0.5f, 0.5f, 1};
    bad[static_cast<size_t>(8) * w + 60] = {0.5f, 0.5f, 0.5f, nan};
    bad[static_cast<size_t>(8) * w + 90] = {inf, inf, inf, 1};
    bad[static_cast<size_t>(4) * w + 100] = {1e6f, 1e6f, 1e6f, 1};  // beyond 16-bit float
    struct Case {
        const char* name;
        float scope;
        GLenum format;
    };
    const Case cases[] = {
        {"Full Frame, RGBA32F straight into the fields", 0, GL_RGBA32F},
        {"Full Frame, RGBA16F straight into the fields", 0, GL_RGBA16F},
        {"Person, through the stabilised copy", 1, GL_RGBA32F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectHarness<FieldProbe> fx(w, h);
        ASSERT_TRUE(fx.Ok());
        fx.Set("Scope", c.scope);
        TestTexture input(w, h, bad, c.format);
        HostTarget out(w, h);
        // Two frames with the bad texels, then six clean ones.
        const char* names[] = {"raw mask", "mask field", "motion field", "physics field", "spring field"};
        long worst[5] = {};
        int worstFrame[5] = {};
        for (int f = 0; f < 8; ++f) {
            if (f == 2)
                input.Upload(clean);
            Frame(fx, input, out, 1.0 + f * kFrame60);
            const auto s = fx.Effect().Info().fields;
            const GLuint ids[] = {s.rawMask, s.maskField, s.motionField, s.physField, s.springField};
            for (int k = 0; k < 5; ++k) {
                const Image img = ReadTexture(ids[k]);
                const long n = std::count_if(img.px.begin(), img.px.end(), [](const RGBA& p) { return !Finite(p); });
                if (n > worst[k]) {
                    worst[k] = n;
                    worstFrame[k] = f;
                }
            }
        }
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(worst[k], 0) << names[k] << ": non-finite texels, most at frame " << worstFrame[k];
    }
}

}  // namespace
