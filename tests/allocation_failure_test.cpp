// A driver that refuses a target: the frame fails or the pass that needs the
// target is skipped, and the next frame tries again and recovers.
#include "effects/echo/PRAX_Echo.h"
#include "ffgl/FBO.h"
#include "support/EffectHarness.h"

#include <gtest/gtest.h>

namespace {

using qtest::EffectHarness;
using qtest::HostTarget;
using qtest::RGBA;
using qtest::TestTexture;

using PassThrough = qtest::PassThroughEffect<0>;

using qtest::FailureGuard;

std::vector<RGBA> Solid(int w, int h, RGBA c) { return std::vector<RGBA>(static_cast<size_t>(w) * h, c); }

TEST(AllocationFailure, FieldGridFailsTheFrameAndTheNextFrameRecovers)
{
    FailureGuard guard;
    const int w = 32, h = 16;
    EffectHarness<PassThrough> fx(w, h);
    ASSERT_TRUE(fx.Ok());
    TestTexture input(w, h, Solid(w, h, RGBA{0.2f, 0.4f, 0.6f, 1.0f}));
    const FFGLTextureStruct info = input.Info();
    HostTarget out(w, h);
    out.Clear({1, 0, 0, 1});

    // The fourth target of the grid (the second of the mask pair) is refused.
    ffglex::FFGLFBO::FailAllocationsForTesting("field grid", 3, 1);
    EXPECT_EQ(fx.Render(&info, out), FF_FAIL);
    EXPECT_EQ(fx.Effect().Info().fields.gridHeight, 0) << "a partly allocated grid counts as absent";
    EXPECT_EQ(out.Read()[0].r, 1.0f) << "nothing is drawn in a failed frame";

    ASSERT_EQ(fx.Render(&info, out), FF_SUCCESS);
    EXPECT_EQ(fx.Effect().Info().fields.gridHeight, 240);
    EXPECT_NEAR(out.Read()[0].b, 0.6f, 0.003f);
    EXPECT_EQ(fx.Effect().Info().fields.maskCountdown, 1) << "the new grid starts cold";
}

TEST(AllocationFailure, StabilisedPairSkipsOnlyItsStageForOneFrame)
{
    FailureGuard guard;
    const int w = 32, h = 16;
    EffectHarness<PassThrough> fx(w, h);
    ASSERT_TRUE(fx.Ok());
    fx.Set("Scope", 1.0f);  // "Person" with Edge_Smooth 0.8: the stab stage runs
    TestTexture input(w, h, Solid(w, h, RGBA{0.2f, 0.4f, 0.6f, 1.0f}));
    const FFGLTextureStruct info = input.Info();
    HostTarget out(w, h);
    ASSERT_EQ(fx.Render(&info, out), FF_SUCCESS);  // grid and stab pair exist
    ASSERT_NE(fx.Effect().Info().fields.stabInput, 0u);

    // A new picture size forces the pair to be made again; refuse its second
    // target.
    TestTexture bigger(48, 24, Solid(48, 24, RGBA{0.2f, 0.4f, 0.6f, 1.0f}), GL_RGBA8, 64, 32);
    const FFGLTextureStruct biggerInfo = bigger.Info();
    ffglex::FFGLFBO::FailAllocationsForTesting("stabilised pair", 1, 1);
    ASSERT_EQ(fx.Render(&biggerInfo, out), FF_SUCCESS) << "only the stage is skipped";
    EXPECT_EQ(fx.Effect().Info().fields.stabInput, 0u) << "no half pair is kept";
    EXPECT_EQ(fx.Effect().Info().frame.inputPicture, bigger.Id()) << "the host texture feeds the frame";
    EXPECT_NEAR(out.Read()[0].b, 0.6f, 0.003f);

    ASSERT_EQ(fx.Render(&biggerInfo, out), FF_SUCCESS);
    const auto stages = fx.Effect().Info().fields;
    EXPECT_NE(stages.stabInput, 0u);
    EXPECT_EQ(stages.stabWidth, 48);
    EXPECT_EQ(stages.stabHeight, 24);
    EXPECT_EQ(stages.stabCountdown, 1) << "the new pair starts cold";
}

TEST(AllocationFailure, RevealPairSkipsOnlyTheRevealPass)
{
    FailureGuard guard;
    const int w = 32, h = 16;
    EffectHarness<PassThrough> fx(w, h);
    ASSERT_TRUE(fx.Ok());
    fx.Set("Motion_Mode", 1.0f);
    TestTexture input(w, h, Solid(w, h, RGBA{0.2f, 0.4f, 0.6f, 1.0f}));
    const FFGLTextureStruct info = input.Info();
    HostTarget out(w, h);
    // The reveal pair's second target is refused.
    ffglex::FFGLFBO::FailAllocationsForTesting("reveal pair", 1, 1);
    ASSERT_EQ(fx.Render(&info, out), FF_SUCCESS);
    auto stages = fx.Effect().Info().fields;
    EXPECT_EQ(stages.revealField, 0u);
    EXPECT_NE(stages.stabInput, 0u) << "the stabilisation still ran";
    EXPECT_EQ(stages.revealCountdown, 2);
    ASSERT_EQ(fx.Render(&info, out), FF_SUCCESS);
    stages = fx.Effect().Info().fields;
    EXPECT_NE(stages.revealField, 0u);
    EXPECT_EQ(stages.revealCountdown, 1);
}

// A body that paints blue everywhere: wherever the reveal block reads any
// motion, blue shows through the input.
class BlueEverywhere : public FXBase {
public:
    BlueEverywhere()
    {
        fx::EffectDescription d;
        d.body = "void main() { fragColor = vec4(0.0, 0.0, 1.0, 1.0); }";
        BuildEffect(d);
    }
};

class BlueWithBrokenReveal : public BlueEverywhere {
public:
    BlueWithBrokenReveal() { OverrideProgramForTesting("reveal", "#version 410 core\nthis does not compile\n"); }
};

// With its field missing the reveal reads zero: the still input shows
// everywhere. Reading the input picture instead (unit 0) would show blue
// wherever the input is red.
template <typename Effect>
void ExpectNoRevealAnywhere(bool refusePair)
{
    FailureGuard guard;
    const int w = 32, h = 16;
    EffectHarness<Effect> fx(w, h);
    ASSERT_TRUE(fx.Ok());
    fx.Set("Motion_Mode", 1.0f);
    fx.Set("Motion", 1.0f);
    fx.Set("Inertia", 0.0f);
    const RGBA red{0.9f, 0.1f, 0.1f, 1.0f};
    TestTexture input(w, h, Solid(w, h, red));
    const FFGLTextureStruct info = input.Info();
    HostTarget out(w, h);
    if (refusePair)
        ffglex::FFGLFBO::FailAllocationsForTesting("reveal pair", 0, 1000);
    for (int frame = 0; frame < 3; ++frame) {
        fx.SetTime(1.0 + frame / 60.0);
        ASSERT_EQ(fx.Render(&info, out), FF_SUCCESS);
        EXPECT_EQ(fx.Effect().Info().fields.revealField, 0u) << "no reveal pair, frame " << frame;
        if (refusePair) {
            EXPECT_NE(fx.Effect().Info().fields.stabInput, 0u) << "the stabilised pair is made, frame " << frame;
        }
        const auto px = out.Read();
        for (size_t i = 0; i < px.size(); ++i) {
            ASSERT_NEAR(px[i].r, red.r, 3e-3f) << "pixel " << i << ", frame " << frame;
            ASSERT_NEAR(px[i].b, red.b, 3e-3f) << "pixel " << i << ", frame " << frame;
        }
    }
}

TEST(AllocationFailure, AMissingRevealFieldShowsNoRevealAnywhere)
{
    {
        SCOPED_TRACE("the reveal pair is refused");
        ExpectNoRevealAnywhere<BlueEverywhere>(true);
    }
    {
        SCOPED_TRACE("the reveal program does not build");
        ExpectNoRevealAnywhere<BlueWithBrokenReveal>(false);
    }
}

TEST(AllocationFailure, ScaleTargetFallsBackToFullSizeForThatFrame)
{
    FailureGuard guard;
    const int w = 32, h = 16;
    EffectHarness<PassThrough> fx(w, h);
    ASSERT_TRUE(fx.Ok());
    fx.Set("Render_Scale", 3.0f);
    fx.Set("Scope", 0.0f);  // no stabilisation pair, whose size would follow the scale too
    TestTexture input(w, h, Solid(w, h, RGBA{0.2f, 0.4f, 0.6f, 1.0f}));
    const FFGLTextureStruct info = input.Info();
    HostTarget out(w, h);
    ASSERT_EQ(fx.Render(&info, out), FF_SUCCESS);  // allocates the grid first
    fx.Set("Render_Scale", 2.0f);                   // a new size needs a new pool entry
    ffglex::FFGLFBO::FailAllocationsForTesting("scale target", 0, 1);
    ASSERT_EQ(fx.Render(&info, out), FF_SUCCESS);
    EXPECT_FALSE(fx.Effect().Info().scaleTargetHeld);
    EXPECT_NEAR(out.Read()[0].b, 0.6f, 0.003f) << "drawn at full size instead";
    ASSERT_EQ(fx.Render(&info, out), FF_SUCCESS);
    ASSERT_TRUE(fx.Effect().Info().scaleTargetHeld);
    EXPECT_EQ(fx.Effect().Info().scaleTargetWidth, 24);
}

TEST(AllocationFailure, EchoBuffersFailTheFrameTogetherAndRecover)
{
    FailureGuard guard;
    const int w = 32, h = 16;
    EffectHarness<PRAX_Echo> fx(w, h);
    ASSERT_TRUE(fx.Ok());
    TestTexture input(w, h, Solid(w, h, RGBA{0.2f, 0.4f, 0.6f, 1.0f}));
    const FFGLTextureStruct info = input.Info();
    HostTarget out(w, h);
    ffglex::FFGLFBO::FailAllocationsForTesting("echo buffers", 1, 1);  // the second
    EXPECT_EQ(fx.Render(&info, out), FF_FAIL);
    EXPECT_FALSE(fx.Effect().EffectInfo().echoTextures[0] != 0u) << "the buffers exist together or not at all";
    EXPECT_FALSE(fx.Effect().EffectInfo().echoTextures[1] != 0u);
    EXPECT_EQ(fx.Render(&info, out), FF_SUCCESS);
    EXPECT_TRUE(fx.Effect().EffectInfo().echoTextures[0] != 0u);
    EXPECT_TRUE(fx.Effect().EffectInfo().echoTextures[1] != 0u);
}

// The host may have an error pending that is its own to read; allocating,
// and refusing a size no driver makes, leave it there and add none.
TEST(AllocationFailure, AllocationLeavesTheHostsPendingErrorAlone)
{
    qtest::SharedContext();
    glBindVertexArray(987654u);  // never generated: GL_INVALID_OPERATION, the host's
    ffglex::FFGLFBO made, tooLarge;
    EXPECT_TRUE(made.Initialise(8, 8, GL_RGBA16F));
    EXPECT_FALSE(tooLarge.Initialise(100000, 8));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_OPERATION)) << "the host's error is still there";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "and none of ours";
    made.Release();
}

// A host may leave a pixel-unpack buffer bound (too small for any target, as
// here): new targets still read no data from it, the first frame draws, and
// the binding is the host's again afterwards (the harness checks the state).
TEST(AllocationFailure, AHostsPixelUnpackBufferIsNotReadByNewTargets)
{
    qtest::SharedContext();
    const int w = 32, h = 18;
    TestTexture input(w, h, std::vector<RGBA>(size_t(w) * h, RGBA{0.5f, 0.25f, 0.0f, 1.0f}));
    HostTarget out(w, h);
    EffectHarness<PRAX_Echo> fx(w, h);
    ASSERT_TRUE(fx.Ok());
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, 16, nullptr, GL_STREAM_DRAW);
    const FFGLTextureStruct info = input.Info();
    EXPECT_EQ(fx.Render(&info, out), FF_SUCCESS);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glDeleteBuffers(1, &buffer);
    EXPECT_NEAR(out.Read()[0].a, 1.0f, 1.0f / 255.0f) << "the picture is drawn";
}

}  // namespace
