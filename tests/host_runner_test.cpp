/*
 * Runs the headless render runner against fixture plug-ins and checks what it reports. The
 * deterministic TestScene is the reference image. Each test fills RenderOptions, calls RunRender
 * and inspects the RenderReport's frames, violations, failures, written files or error text.
 * Pass-through frames are compared with TestScene::Render at the same frame index and size, scaled
 * by the gain in force, with a tolerance of one level.
 */
#include "host/core/Frames.h"
#include "host/core/Runner.h"

#include "host_test_support.h"


#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

using hosttest::LeakyPluginPath;

// Returns the largest byte gap between a and b after scaling each byte of b by scaleB and
// rounding. For example, a=128 and b=255 at scale 0.5 give lround(127.5)=128, a gap of 0. A size
// mismatch returns 256, which is above any gap two byte buffers can have at scale 1, so every
// tolerance check fails.
int WorstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, float scaleB = 1.0f)
{
    if (a.size() != b.size())
        return 256;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(std::lround(b[i] * scaleB))));
    return worst;
}

// Checks that the reference scene is deterministic for a frame index, changes over time and is
// premultiplied. The pixel counts ask for an opaque disc, a soft edge and a mostly transparent
// background.
TEST(TestSceneTest, MovingPremultipliedDiscOnTransparency)
{
    const int w = 96, h = 64;
    std::vector<uint8_t> a, again, later;
    qhost::TestScene::Render(3, w, h, a);
    qhost::TestScene::Render(3, w, h, again);
    qhost::TestScene::Render(20, w, h, later);
    ASSERT_EQ(a.size(), size_t(w * h * 4));
    EXPECT_EQ(a, again);
    EXPECT_NE(a, later);

    int opaque = 0, partial = 0, clear = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
        const uint8_t alpha = a[i + 3];
        // Premultiplied colour means no channel may exceed its pixel's alpha.
        EXPECT_LE(std::max({a[i], a[i + 1], a[i + 2]}), alpha) << "premultiplied at pixel " << i / 4;
        opaque += alpha == 255;
        partial += alpha > 0 && alpha < 255;
        clear += alpha == 0;
    }
    EXPECT_GT(opaque, 100);
    EXPECT_GT(partial, 20);
    EXPECT_GT(clear, w * h / 2);
    // Checks three corners: the first pixel, the end of the first row and the start of the last
    // row.
    for (size_t corner : {size_t(0), size_t(w - 1), size_t((h - 1) * w)})
        EXPECT_EQ(a[corner * 4 + 3], 0) << "background is transparent";
}

// Checks that pass-through output matches the scene across a text set, a scheduled Gain change and
// two resizes.
TEST(HostRunnerTest, PassThroughFramesEqualTheSceneWithSetsAndResizes)
{
    qhost::RenderOptions o;
    o.pluginPath = LeakyPluginPath();
    o.width = 48;
    o.height = 32;
    o.hwWidth = 128;
    o.hwHeight = 64;
    o.frames = 6;
    o.textSets = {{"Fault", "None"}};
    o.scheduledSets = {{2, "Gain", 0.5f}};
    // The second resize, flagged true, is the frame-4 reinstantiation the gain table below relies
    // on.
    o.resizes = {{3, 40, 24, false}, {4, 20, 30, true}};
    o.bpm = 128;

    qhost::RenderReport report;
    std::string error;
    ASSERT_TRUE(qhost::RunRender(o, report, &error)) << error;
    EXPECT_TRUE(report.Clean());
    for (const std::string& v : report.violations)
        ADD_FAILURE() << v;
    for (const std::string& f : report.failures)
        ADD_FAILURE() << f;
    EXPECT_EQ(report.framesRendered, 6);
    EXPECT_EQ(report.description.id, "LKY1");
    EXPECT_EQ(report.leakedGLObjects, 0);
    ASSERT_EQ(report.frames.size(), 6u);

    // The expected sizes follow the resizes: 48×32 until frame 3 switches to 40×24, then 20×30
    // from frame 4 on.
    const int sizes[6][2] = {{48, 32}, {48, 32}, {48, 32}, {40, 24}, {20, 30}, {20, 30}};
    // Gain 0.5 from frame 2 on; the reinstantiation at frame 4 must resend it.
    const float gains[6] = {1, 1, 0.5f, 0.5f, 0.5f, 0.5f};
    for (int f = 0; f < 6; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        const qhost::RenderedFrame& frame = report.frames[size_t(f)];
        ASSERT_EQ(frame.width, sizes[f][0]);
        ASSERT_EQ(frame.height, sizes[f][1]);
        std::vector<uint8_t> scene;
        qhost::TestScene::Render(f, frame.width, frame.height, scene);
        // With gain 0.5, a scene byte of 200 is expected back as 100, plus or minus 1.
        EXPECT_LE(WorstDifference(frame.rgba, scene, gains[f]), 1);
    }
}

// Sets every parameter on each of the three frames and expects exactly one violation per Fault
// set. This shows the GL state check runs after each call, not once per frame.
TEST(HostRunnerTest, AllParamsEveryFrameStillChecksEachCall)
{
    qhost::RenderOptions o;
    o.pluginPath = LeakyPluginPath();
    o.width = 16;
    o.height = 16;
    o.frames = 3;
    o.setAllEveryFrame = true;
    o.sets = {{"Fault", 5.0f}}; // every FF_SET_PARAMETER of it leaves a texture bound
    qhost::RenderReport report;
    std::string error;
    ASSERT_TRUE(qhost::RunRender(o, report, &error)) << error;
    int setViolations = 0;
    for (const std::string& v : report.violations)
        setViolations += v.rfind("FF_SET_PARAMETER(8): GL_TEXTURE_BINDING_2D (unit 0)", 0) == 0;
    EXPECT_EQ(setViolations, 3);
    EXPECT_FALSE(report.Clean());
}

// Each case breaks a single option of a valid base. RunRender must then fail with an error
// containing the given text.
TEST(HostRunnerTest, SetupErrorsAreReported)
{
    struct Case {
        const char* what;
        qhost::RenderOptions options;
        const char* mentions;
    };
    qhost::RenderOptions base;
    base.pluginPath = LeakyPluginPath();
    base.width = 16;
    base.height = 16;
    base.frames = 1;
    std::vector<Case> cases;
    cases.push_back({"unknown name", base, "unknown parameter: Nope"});
    cases.back().options.sets = {{"Nope", 1.0f}};
    cases.push_back({"bad label", base, "bad value for Fault: Sideways"});
    cases.back().options.textSets = {{"Fault", "Sideways"}};
    cases.push_back({"zero width", base, "bad output size"});
    cases.back().options.width = 0;
    cases.push_back({"absurd height", base, "bad output size"});
    // An oversized height gets the same message as a zero width.
    cases.back().options.height = 20000;
    cases.push_back({"missing plug-in", base, "cannot load"});
    cases.back().options.pluginPath = "/nonexistent/x.so";
    cases.push_back({"failing instantiate", base, "FF_INSTANTIATE_GL(18) failed"});
    cases.back().options.pluginPath = hosttest::BrokenPluginPath();
    for (const Case& c : cases) {
        qhost::RenderReport report;
        std::string error;
        EXPECT_FALSE(qhost::RunRender(c.options, report, &error)) << c.what;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << c.what << ": " << error;
    }
}

// An exact label match wins and yields that element's value, even when the label looks like a
// number. Text that matches no label is read as a number, so "2" gives 2.0.
TEST(HostRunnerTest, ParseParamValuePrefersLabels)
{
    qhost::ParamInfo option;
    option.type = FF_TYPE_OPTION;
    option.elements = {{"100%", 0.0f}, {"50%", 2.0f}, {"3", 1.0f}};
    float v = -1;
    EXPECT_TRUE(qhost::ParseParamValue(option, "50%", &v));
    EXPECT_EQ(v, 2.0f);
    EXPECT_TRUE(qhost::ParseParamValue(option, "3", &v));
    EXPECT_EQ(v, 1.0f) << "a label that looks like a number is still a label";
    EXPECT_TRUE(qhost::ParseParamValue(option, "2", &v));
    EXPECT_EQ(v, 2.0f);
    for (const char* bad : {"", "75%", "1.5x", "nan", "inf"})
        EXPECT_FALSE(qhost::ParseParamValue(option, bad, &v)) << bad;
}

// When outDir is given, frames go to PNG files inside a nested folder and report.frames stays
// empty.
TEST(HostRunnerTest, WritesPngFramesTopDown)
{
    const std::string dir = std::string(QIVI_BINARY_DIR) + "/host_runner_png";
    std::filesystem::remove_all(dir);
    qhost::RenderOptions o;
    o.pluginPath = LeakyPluginPath();
    o.width = 24;
    o.height = 18;
    o.frames = 2;
    o.outDir = dir + "/nested";
    qhost::RenderReport report;
    std::string error;
    ASSERT_TRUE(qhost::RunRender(o, report, &error)) << error;
    EXPECT_TRUE(report.frames.empty()) << "pixels go to files when a folder is given";
    ASSERT_EQ(report.writtenFiles.size(), 2u);
    // Files are named by zero-padded frame index, so frame 1 becomes frame_0001.png.
    EXPECT_EQ(std::filesystem::path(report.writtenFiles[1]).filename(), "frame_0001.png");

    int w = 0, h = 0;
    // The reader flips rows to bottom-up, the same order as TestScene, so the buffers compare
    // directly.
    const std::vector<uint8_t> file = hosttest::ReadPngWithLibpng(report.writtenFiles[1], &w, &h);
    ASSERT_EQ(w, 24);
    ASSERT_EQ(h, 18);
    std::vector<uint8_t> scene;
    qhost::TestScene::Render(1, w, h, scene);
    // Files hold straight alpha, as PNG readers expect.
    for (size_t i = 0; i < scene.size(); i += 4) {
        const double a = scene[i + 3];
        for (size_t c = 0; c < 3; ++c)
            scene[i + c] = a > 0 ? static_cast<uint8_t>(std::min(255.0, std::round(scene[i + c] * 255.0 / a))) : 0;
    }
    EXPECT_LE(WorstDifference(file, scene), 1);
    std::filesystem::remove_all(dir);
}

} // namespace

namespace {

// A float target keeps what RGBA8 clamps away: the pass-through at Gain 2
// doubles alpha past 1, which only the float target shows, and the host
// names the frame and the pixel.
TEST(HostRunnerTest, FloatTargetShowsOutputThatRGBA8WouldClamp)
{
    // Runs the same Gain 2 render into an RGBA8 target and into a float target.
    for (bool floatTarget : {false, true}) {
        SCOPED_TRACE(floatTarget ? "float target" : "RGBA8 target");
        qhost::RenderOptions o;
        o.pluginPath = LeakyPluginPath();
        o.width = 48;
        o.height = 32;
        o.frames = 2;
        o.sets = {{"Gain", 2.0f}};
        o.floatTarget = floatTarget;
        qhost::RenderReport report;
        std::string error;
        ASSERT_TRUE(qhost::RunRender(o, report, &error)) << error;
        if (!floatTarget) {
            // RGBA8 clamps the doubled values, so this target reports nothing.
            EXPECT_TRUE(report.violations.empty()) << report.violations.front();
            continue;
        }
        // Two violations are expected, the first naming frame 1 and a pixel position.
        ASSERT_EQ(report.violations.size(), 2u);
        EXPECT_EQ(report.violations[0].rfind("frame 1: output is not valid premultiplied colour at (", 0), 0u)
            << report.violations[0];
        ASSERT_EQ(report.frames.size(), 2u);
        // Pixels handed back are still 8-bit RGBA whichever target was used.
        EXPECT_EQ(report.frames[0].rgba.size(), size_t(48 * 32 * 4)) << "frames still come back as RGBA8";
    }
}

} // namespace
