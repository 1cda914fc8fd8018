// One rule for a valid output pixel, for `render` and `check` alike.
#include "host/core/Frames.h"
#include "host/core/PixelRules.h"
#include "host_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr float kTol = qhost::kColourOverAlphaTolerance;

TEST(HostPixelRulesTest, ColourAboveAlphaOnlyByRounding)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        float rgba[4];
        bool valid;
    } cases[] = {
        {"opaque white", {1, 1, 1, 1}, true},
        {"transparent black", {0, 0, 0, 0}, true},
        {"colour equal to alpha", {0.5f, 0.25f, 0.5f, 0.5f}, true},
        {"colour above alpha by rounding", {0.5f + 0.5f * kTol, 0.5f, 0.5f, 0.5f}, true},
        {"blue above alpha by more than rounding", {0.5f, 0.5f, 0.5f + 2.0f * kTol, 0.5f}, false},
        {"colour on transparent", {3 * kTol, 0, 0, 0}, false},
        {"one 8-bit step above alpha", {129 / 255.0f, 0, 0, 128 / 255.0f}, false},
        {"alpha past 1, however little", {1, 1, 1, std::nextafter(1.0f, 2.0f)}, false},
        {"negative colour, however little", {-1e-7f, 0, 0, 0.5f}, false},
        {"NaN", {nan, 0, 0, 1}, false},
        {"NaN alpha", {0, 0, 0, nan}, false},
        {"infinite colour", {inf, 0, 0, 1}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qhost::IsValidOutputPixel(c.rgba), c.valid) << c.what;

    const std::vector<float> rows = {0, 0, 0, 0, 0.5f, 0.5f, 0.5f, 0.5f, 0, 0, 0, 0, 0.75f, 0, 0, 0.5f};
    EXPECT_EQ(qhost::FindInvalidPixel(rows, 2), "(1, 1) = (0.75, 0, 0, 0.5)");
    EXPECT_EQ(qhost::FindInvalidPixel(std::vector<float>(rows.begin(), rows.begin() + 8), 2), "");
}

// Render checks every frame and check its bad-value frames through the same
// read-back of a float target (OutputTarget::FirstInvalidPixel), so a frame
// on the border gets one verdict. On RGBA8 the tolerance is below one step:
// any colour the target keeps above alpha is refused.
class HostPixelReadTest : public hosttest::WithGLContext {};

TEST_F(HostPixelReadTest, RenderAndCheckJudgeABorderlineFrameAlike)
{
    const float kA = 100 / 255.0f; // exact in RGBA8 too
    const struct {
        const char* what;
        float rgba[4];
        bool validFloat, validRgba8;
    } cases[] = {
        {"colour equal to alpha", {kA, kA, kA, kA}, true, true},
        {"within the tolerance", {kA + 0.5f * kTol, kA, kA, kA}, true, true},
        {"past the tolerance, same byte", {kA, kA + 4.0f * kTol, kA, kA}, false, true},
        {"one byte above alpha", {kA, kA, 101 / 255.0f, kA}, false, false},
        {"alpha past 1", {kA, kA, kA, 1.25f}, false, true},
    };
    for (bool floatTarget : {true, false}) {
        qhost::OutputTarget target(8, 4, floatTarget);
        ASSERT_TRUE(target.Ok());
        for (const auto& c : cases) {
            target.Clear(c.rgba[0], c.rgba[1], c.rgba[2], c.rgba[3]);
            const std::string invalid = target.FirstInvalidPixel();
            const bool expected = floatTarget ? c.validFloat : c.validRgba8;
            EXPECT_EQ(invalid.empty(), expected) << c.what << (floatTarget ? " (float)" : " (RGBA8)") << ": " << invalid;
            if (!expected) {
                EXPECT_EQ(invalid.rfind("(0, 0) = (", 0), 0u) << invalid;
            }
        }
    }
}

} // namespace
