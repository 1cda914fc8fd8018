// The frame pipeline: frame arithmetic, render scale with the blit, the
// shared framebuffer pool, and frames that allocate nothing once warm.
#include "fx/FXBase.h"
#include "fx/FramebufferPool.h"
#include "support/EffectHarness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using qtest::EffectHarness;
using qtest::HostTarget;
using qtest::RGBA;
using qtest::TestTexture;

using PassThrough = qtest::PassThroughEffect<2>;

// Pass-through effect whose "blit" program is replaced by source that cannot compile, so any
// reduced render scale must manage without a working blit.
class BrokenBlit : public PassThrough {
public:
    BrokenBlit() { OverrideProgramForTesting("blit", "#version 410 core\nthis does not compile\n"); }
};

std::vector<RGBA> Gradient(int w, int h)
{
    // Needs w and h of at least 2, since the ramps divide by w - 1 and h - 1.
    std::vector<RGBA> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Alpha ramps left to right from 0.25 to 1; with w = 40, x = 0 gives 0.25 and x = 39
            // gives 0.25 + 0.75 * 39 / 39 = 1.0.
            const float a = 0.25f + 0.75f * static_cast<float>(x) / static_cast<float>(w - 1);
            // Every colour channel is alpha times a factor of at most 1, so the pixels are valid
            // premultiplied colour; red also ramps top to bottom, which makes rows and columns
            // distinguishable.
            px[static_cast<size_t>(y) * w + x] = {a * static_cast<float>(y) / static_cast<float>(h - 1), 0.5f * a,
                                                   0.2f * a, a};
        }
    return px;
}

// Quantises like an RGBA8 texture does.
float Q8(float v) { return std::round(v * 255.0f) / 255.0f; }

// The expected heights fit a grid 480 columns wide with height 480 * h / w truncated, e.g. 480 *
// 1920 / 1080 = 853.3 gives 853.
TEST(FrameArithmetic, FieldHeight)
{
    EXPECT_EQ(FXBase::FieldHeight(1920, 1080), 270);
    EXPECT_EQ(FXBase::FieldHeight(1080, 1920), 853);
    // 480 * 1 / 100 = 4.8, yet 16 is expected: short outputs are held at 16 rows.
    EXPECT_EQ(FXBase::FieldHeight(100, 1), 16);
    // A zero-sized output yields 480 rather than a division by zero.
    EXPECT_EQ(FXBase::FieldHeight(0, 0), 480);
    // Tall outputs keep 480 columns with taller texels: the grid stops at
    // 1080 rows, so a 32 x 1024 LED strip costs no more than 480 x 1080 and
    // outputs over 34 times taller than wide still fit a texture.
    EXPECT_EQ(FXBase::FieldHeight(480, 1080), 1080);
    // 480 * 1081 / 480 = 1081 is cut to the 1080-row limit.
    EXPECT_EQ(FXBase::FieldHeight(480, 1081), 1080);
    EXPECT_EQ(FXBase::FieldHeight(32, 1024), 1080);
    EXPECT_EQ(FXBase::FieldHeight(1, 16384), 1080);
}

TEST(FrameArithmetic, RenderScaleAndSize)
{
    // One row per case: parameter value, output size, expected scale and the render size it
    // yields.
    struct Case {
        float param;
        int w, h;
        float scale;
        int rw, rh;
    };
    // Auto (0) brings each large output to 3840 x 2160, and 1 is Full even at 7680 x 4320. 2 and 3
    // give 75% and 50%, 2.6 gives 50% like 3, and 9.0, outside the labels, gives full size. At 40
    // x 20, half height would be 10, but 16 is expected, a lower bound.
    const Case cases[] = {
        {0.0f, 3840, 2160, 1.0f, 3840, 2160}, {0.0f, 5120, 2880, 0.75f, 3840, 2160},
        {0.0f, 7680, 4320, 0.5f, 3840, 2160}, {3.0f, 40, 20, 0.5f, 20, 16},
        {1.0f, 7680, 4320, 1.0f, 7680, 4320}, {2.0f, 1920, 1080, 0.75f, 1440, 810},
        {2.6f, 1920, 1080, 0.5f, 960, 540},   {9.0f, 640, 480, 1.0f, 640, 480},
    };
    for (const Case& c : cases) {
        // The second argument says the parameter is present.
        const float s = FXBase::RenderScaleFor(c.param, true, c.w, c.h);
        EXPECT_NEAR(s, c.scale, 1e-6) << c.w << "x" << c.h << " param " << c.param;
        int rw = 0, rh = 0;
        // The size comes back through the two pointers; 1920 * 0.75 = 1440 and 1080 * 0.75 = 810.
        FXBase::RenderSize(c.w, c.h, s, &rw, &rh);
        EXPECT_EQ(rw, c.rw);
        EXPECT_EQ(rh, c.rh);
    }
    // At 1920 x 1080 Auto is full size, unlike the 50% the value would pick.
    EXPECT_EQ(FXBase::RenderScaleFor(3.0f, false, 1920, 1080), 1.0f) << "absent parameter means Auto";
}

// The expected steps fit the elapsed time clamped to [1/240, 1/15]: 1.0 s and 0.5 s give 1/15,
// 0.001 s gives 1/240, 0.02 s passes through. A negative last time, an equal time or time going
// backwards gives 1/60.
TEST(FrameArithmetic, FrameStep)
{
    EXPECT_FLOAT_EQ(FXBase::FrameStep(5.0, -1.0), 1.0f / 60.0f);
    EXPECT_FLOAT_EQ(FXBase::FrameStep(5.0, 5.0), 1.0f / 60.0f);
    EXPECT_FLOAT_EQ(FXBase::FrameStep(4.0, 5.0), 1.0f / 60.0f);
    EXPECT_FLOAT_EQ(FXBase::FrameStep(6.0, 5.0), 0.06666667f);
    EXPECT_FLOAT_EQ(FXBase::FrameStep(5.5, 5.0), 0.06666667f);
    EXPECT_FLOAT_EQ(FXBase::FrameStep(5.001, 5.0), 0.004166667f);
    EXPECT_FLOAT_EQ(FXBase::FrameStep(5.02, 5.0), 0.02f);
}

// Phases in [0, 1) add up to a bar count plus phase: the fall from 0.9 to 0.1 adds a bar (1.1),
// and so does 0.95 to 0.05 (2.05).
TEST(FrameArithmetic, BeatClockCountsWrappedBars)
{
    PassThrough effect;
    EXPECT_FLOAT_EQ(effect.AdvanceBeatClock(0.9f), 0.9f);
    EXPECT_FLOAT_EQ(effect.AdvanceBeatClock(0.1f), 1.1f);
    EXPECT_FLOAT_EQ(effect.AdvanceBeatClock(0.6f), 1.6f);
    // The fall from 0.6 to 0.2 stays in the same bar, so small backward steps do not inflate the
    // count.
    EXPECT_FLOAT_EQ(effect.AdvanceBeatClock(0.2f), 1.2f) << "a drop of 0.4 is not a new bar";
    EXPECT_FLOAT_EQ(effect.AdvanceBeatClock(0.95f), 1.95f);
    EXPECT_FLOAT_EQ(effect.AdvanceBeatClock(0.05f), 2.05f);
}

TEST(Pipeline, FullScaleReproducesInputInsideALargerTexture)
{
    const int w = 40, h = 24;
    EffectHarness<PassThrough> fx(w, h);
    ASSERT_TRUE(fx.Ok());
    fx.Set("Render_Scale", 1.0f);
    // The 40 x 24 picture sits inside a 64 x 64 hardware texture, so sampling must stop at the
    // used corner.
    TestTexture input(w, h, Gradient(w, h), GL_RGBA8, 64, 64);
    HostTarget out(w, h);
    const FFGLTextureStruct info = input.Info();
    // Several frames are drawn and only the last is checked, so the match holds past the first
    // frame.
    for (int frame = 0; frame < 3; ++frame)
        ASSERT_EQ(fx.Render(&info, out), FF_SUCCESS);
    const auto px = out.Read();
    const auto src = Gradient(w, h);
    // Expected values go through Q8 because the RGBA8 input stored each channel to the nearest
    // 1/255.
    for (size_t i = 0; i < px.size(); ++i) {
        ASSERT_NEAR(px[i].r, Q8(src[i].r), 1e-4) << i;
        ASSERT_NEAR(px[i].g, Q8(src[i].g), 1e-4) << i;
        ASSERT_NEAR(px[i].a, Q8(src[i].a), 1e-4) << i;
    }
    // maxUV is the used fraction of the hardware texture: 40 / 64 and 24 / 64.
    EXPECT_FLOAT_EQ(fx.Effect().Info().frame.maxUV[0], 40.0f / 64.0f);
    EXPECT_FLOAT_EQ(fx.Effect().Info().frame.maxUV[1], 24.0f / 64.0f);
}

TEST(Pipeline, HalfScaleRendersSmallAndBlitsIntoTheHostViewportOnly)
{
    const int w = 64, h = 32;
    EffectHarness<PassThrough> fx(w, h);
    ASSERT_TRUE(fx.Ok());
    fx.Set("Render_Scale", 3.0f);  // "50%"
    // Columns alternating black and white: a half-size render averages them.
    std::vector<RGBA> stripes(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            stripes[static_cast<size_t>(y) * w + x] = (x % 2) ? RGBA{1, 1, 1, 1} : RGBA{0, 0, 0, 1};
    TestTexture input(w, h, stripes);
    const FFGLTextureStruct info = input.Info();

    // The host draws into a larger framebuffer, at an offset viewport; what
    // lies outside the viewport must survive (nothing is cleared there).
    HostTarget out(w + 8, h + 8);
    out.Clear({1, 0, 0, 1});
    // The effect must draw only into this 64 x 32 rectangle, offset by 4 in both axes.
    const GLint viewport[4] = {4, 4, w, h};
    ASSERT_EQ(fx.Render(&info, out, viewport), FF_SUCCESS);
    // 50% of 64 x 32 gives a 32 x 16 render.
    EXPECT_EQ(fx.Effect().Info().frame.renderWidth, 32);
    EXPECT_EQ(fx.Effect().Info().frame.renderHeight, 16);
    const auto px = out.Read();
    // Two columns at each side of the viewport are left out of the check; the row checked is the
    // middle one.
    for (int x = 4 + 2; x < 4 + w - 2; ++x) {
        const RGBA p = out.At(px, x, 4 + h / 2);
        // Each black and white column pair collapses to about 0.5 in the small render and stays
        // there after the blit back.
        EXPECT_NEAR(p.r, 0.5f, 0.03f) << x;
        EXPECT_NEAR(p.a, 1.0f, 1e-3f) << x;
    }
    // Pixel (1, 1) is outside the viewport and must keep the red from Clear.
    EXPECT_EQ(out.At(px, 1, 1).r, 1.0f);
    EXPECT_EQ(out.At(px, 1, 1).g, 0.0f);
    // The opposite corner, also outside the viewport, keeps its red too.
    EXPECT_EQ(out.At(px, w + 6, h + 6).r, 1.0f);
}

TEST(Pipeline, FailedBlitFallsBackToFullSizeForGood)
{
    const int w = 32, h = 16;
    EffectHarness<BrokenBlit> fx(w, h);
    ASSERT_TRUE(fx.Ok());
    // 75% asks for the blit, which cannot compile here.
    fx.Set("Render_Scale", 2.0f);  // "75%"
    TestTexture input(w, h, Gradient(w, h));
    const FFGLTextureStruct info = input.Info();
    HostTarget out(w, h);
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_EQ(fx.Render(&info, out), FF_SUCCESS);
        // The failure flag is set on every frame, not just the first, and no reduced-size target
        // is held.
        EXPECT_TRUE(fx.Effect().Info().blitFailed);
        EXPECT_FALSE(fx.Effect().Info().scaleTargetHeld);
    }
    const auto px = out.Read();
    const auto src = Gradient(w, h);
    // Output matches the input as at full scale, so the frame was drawn without the blit.
    for (size_t i = 0; i < px.size(); ++i)
        ASSERT_NEAR(px[i].g, Q8(src[i].g), 1e-4) << i;
}

TEST(Pipeline, PoolSharesOneTargetPerContextAndSize)
{
    // Uses the shared test context; the pool must start empty, so no earlier test may leave
    // entries behind.
    qtest::SharedContext();
    const int w = 64, h = 32;
    TestTexture input(w, h, Gradient(w, h));
    const FFGLTextureStruct info = input.Info();
    HostTarget out(w, h);
    ASSERT_TRUE(fx::PoolSnapshot().empty());
    {
        EffectHarness<PassThrough> a(w, h), b(w, h);
        a.Set("Render_Scale", 3.0f);
        b.Set("Render_Scale", 3.0f);
        ASSERT_EQ(a.Render(&info, out), FF_SUCCESS);
        ASSERT_EQ(b.Render(&info, out), FF_SUCCESS);
        auto pool = fx::PoolSnapshot();
        // Two effects at the same size in one context hold one 32 x 16 entry (half of 64 x 32)
        // with two references.
        ASSERT_EQ(pool.size(), 1u);
        EXPECT_EQ(pool[0].refCount, 2);
        EXPECT_EQ(pool[0].width, 32);
        EXPECT_EQ(pool[0].height, 16);

        // At 75% b needs 48 x 24; the switch drops its hold on the 32 x 16 entry, which falls to
        // one reference, and adds a new entry.
        b.Set("Render_Scale", 2.0f);
        ASSERT_EQ(b.Render(&info, out), FF_SUCCESS);
        pool = fx::PoolSnapshot();
        ASSERT_EQ(pool.size(), 2u);
        EXPECT_EQ(pool[0].refCount, 1);
        EXPECT_EQ(pool[1].width, 48);
        EXPECT_EQ(pool[1].height, 24);

        // A second context never shares the first one's targets.
        std::unique_ptr<qhost::GLContext> other = qhost::GLContext::Create();
        ASSERT_TRUE(other && other->MakeCurrent());
        {
            {
                // Build and render inside the other context.
                TestTexture input2(w, h, Gradient(w, h));
                const FFGLTextureStruct info2 = input2.Info();
                HostTarget out2(w, h);
                // Drives the effect as a host would, without the harness: InitGL, a parameter set
                // by index, then a frame with one input into a bound framebuffer and viewport.
                FFGLViewportStruct vp{0, 0, static_cast<FFUInt32>(w), static_cast<FFUInt32>(h)};
                PassThrough effect;
                ASSERT_EQ(effect.InitGL(&vp), FF_SUCCESS);
                effect.SetFloatParameter(static_cast<FFUInt32>(effect.FindParamIndex("Render_Scale")), 3.0f);
                // The frame needs non-const input pointers, so a local copy of the info is pointed
                // to.
                FFGLTextureStruct copy = info2;
                FFGLTextureStruct* inputs[1] = {&copy};
                ProcessOpenGLStruct frame{1, inputs, out2.Fbo()};
                glBindFramebuffer(GL_FRAMEBUFFER, out2.Fbo());
                glViewport(0, 0, w, h);
                ASSERT_EQ(effect.ProcessOpenGL(&frame), FF_SUCCESS);
                glBindFramebuffer(GL_FRAMEBUFFER, 0);
                pool = fx::PoolSnapshot();
                // Same 32 x 16 size as entry 0, yet a separate entry, because the context differs.
                ASSERT_EQ(pool.size(), 3u);
                EXPECT_NE(pool[2].context, pool[0].context);
                EXPECT_EQ(pool[2].refCount, 1);
                // Releasing the only holder removes the entry from the pool at once.
                effect.DeInitGL();
                EXPECT_EQ(fx::PoolSnapshot().size(), 2u);
            }
        }
        // The other context is destroyed and the shared one is used again before the harnesses go
        // out of scope.
        other.reset();
        qtest::SharedContext();
    }
    // Leaving the block destroys both harnesses, which drop the last references.
    EXPECT_TRUE(fx::PoolSnapshot().empty()) << "releasing the last holders empties the pool";
}

TEST(Pipeline, SteadyFramesCreateNoGLObjects)
{
    const int w = 48, h = 32;
    EffectHarness<PassThrough> fx(w, h);
    ASSERT_TRUE(fx.Ok());
    fx.Set("Render_Scale", 3.0f);
    fx.Set("Scope", 1.0f);  // "Person": the stabilisation stage runs too
    TestTexture input(w, h, Gradient(w, h));
    const FFGLTextureStruct info = input.Info();
    HostTarget out(w, h);
    // Two warm-up frames let every lazily made GL object exist before counting.
    for (int frame = 0; frame < 2; ++frame)
        ASSERT_EQ(fx.Render(&info, out), FF_SUCCESS);
    const int live = qhost::CountLiveGLObjects();
    for (int frame = 0; frame < 10; ++frame) {
        // Time advances each frame, so time-driven work runs during the measured frames too.
        fx.SetTime(frame / 60.0);
        ASSERT_EQ(fx.Render(&info, out), FF_SUCCESS);
    }
    EXPECT_EQ(qhost::CountLiveGLObjects(), live);
}

TEST(Pipeline, BadFramesFailAndTheNextGoodFrameContinues)
{
    const int w = 32, h = 16;
    EffectHarness<PassThrough> fx(w, h);
    ASSERT_TRUE(fx.Ok());
    TestTexture input(w, h, Gradient(w, h));
    const FFGLTextureStruct info = input.Info();
    HostTarget out(w, h);
    ASSERT_EQ(fx.Render(&info, out), FF_SUCCESS);
    // A null input fails the frame without touching kept state.
    EXPECT_EQ(fx.Render(nullptr, out), FF_FAIL);
    EXPECT_EQ(fx.Render(nullptr, out), FF_FAIL);
    // 240 rows is 480 * 16 / 32, the grid built by the first good frame.
    EXPECT_EQ(fx.Effect().Info().fields.gridHeight, 240) << "the kept state survives failed frames";
    EXPECT_EQ(fx.Render(&info, out), FF_SUCCESS);

    // Degenerate host viewports draw, never crash.
    for (GLint side : {0, 1}) {
        const GLint viewport[4] = {0, 0, side, side};
        EXPECT_EQ(fx.Render(&info, out, viewport), FF_SUCCESS);
    }
}

}  // namespace

namespace {

TEST(Pipeline, GLReleaseReturnsToTheStateBeforeTheFirstFrame)
{
    const int w = 48, h = 32;
    qtest::SharedContext();
    TestTexture input(w, h, Gradient(w, h));
    const FFGLTextureStruct info = input.Info();
    HostTarget out(w, h);
    // Counted after the input and output exist but before the effect, so the difference is only
    // the effect's own objects.
    const int start = qhost::CountLiveGLObjects();
    EffectHarness<PassThrough> fx(w, h);
    ASSERT_TRUE(fx.Ok());
    fx.Set("Scope", 1.0f);  // the stabilisation stage runs and holds its pair
    fx.Set("Render_Scale", 3.0f);
    for (int frame = 0; frame < 4; ++frame)
        ASSERT_EQ(fx.Render(&info, out), FF_SUCCESS);
    // After four frames the mask countdown has reached zero and the 50% target is held from the
    // pool.
    ASSERT_EQ(fx.Effect().Info().fields.maskCountdown, 0);
    ASSERT_TRUE(fx.Effect().Info().scaleTargetHeld);

    ASSERT_GT(qhost::CountLiveGLObjects(), start);
    // DeInitGL alone, with the harness still alive, must free everything the effect made.
    fx.Effect().DeInitGL();
    EXPECT_EQ(qhost::CountLiveGLObjects(), start) << "every program, texture and framebuffer is gone";
    // A copy of the field state after release, checked field by field.
    const auto released = fx.Effect().Info().fields;
    EXPECT_EQ(fx.Effect().Info().fields.gridHeight, 0);
    EXPECT_EQ(released.stabWidth, 0);
    EXPECT_EQ(released.stabHeight, 0);
    EXPECT_FALSE(released.stabRunning);
    EXPECT_FALSE(fx.Effect().Info().scaleTargetHeld);
    // Its hold was the only one, so the pool entry is gone too.
    EXPECT_TRUE(fx::PoolSnapshot().empty());

    // A new GL life at the same size allocates afresh and starts cold.
    FFGLViewportStruct vp{0, 0, static_cast<FFUInt32>(w), static_cast<FFUInt32>(h)};
    ASSERT_EQ(fx.Effect().InitGL(&vp), FF_SUCCESS);
    ASSERT_EQ(fx.Render(&info, out), FF_SUCCESS);
    const auto again = fx.Effect().Info().fields;
    EXPECT_EQ(again.maskCountdown, 1) << "the grid was allocated again and is on its first cold frame";
    EXPECT_EQ(again.stabCountdown, 1);
    // 480 * 32 / 48 = 320 rows, rebuilt at the same size.
    EXPECT_EQ(fx.Effect().Info().fields.gridHeight, 320);
}

}  // namespace
