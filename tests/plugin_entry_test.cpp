// The plug-in as a host meets it: the shared library loaded by path, its
// description, parameters and entry-point behaviour, bad input included.
#include "host/core/GLContext.h"
#include "host/core/GLState.h"
#include "host/core/Frames.h"
#include "host/core/Instance.h"
#include "host/core/Plugin.h"
#include "host/core/Runner.h"
#include "support/EffectHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using qhost::MixedPointer;
using qhost::MixedUInt;

// Loads the plug-in library once for the whole suite and keeps it in a static pointer that every
// test in the suite calls through.
class PluginEntry : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The shared context exists before the library is loaded and initialised.
        qtest::SharedContext();
        std::string error;
        // release() hands ownership to the static pointer, which TearDownTestSuite deletes.
        s_plugin = qhost::Plugin::Load(QIVI_PLUGIN_PATH, &error).release();
        ASSERT_NE(s_plugin, nullptr) << error;
        ASSERT_TRUE(s_plugin->Initialise());
    }
    static void TearDownTestSuite()
    {
        delete s_plugin;
        s_plugin = nullptr;
    }
    // The instance id defaults to null, which is what global calls pass.
    static FFMixed Call(FFUInt32 code, FFMixed in, FFInstanceID id = nullptr) { return s_plugin->Call(code, in, id); }
    static FFUInt32 CallU(FFUInt32 code, FFMixed in, FFInstanceID id = nullptr)
    {
        // Reads the integer result held in the FFMixed.
        return qhost::LowBits(Call(code, in, id));
    }

    static qhost::Plugin* s_plugin;
};

qhost::Plugin* PluginEntry::s_plugin = nullptr;

TEST_F(PluginEntry, DescribesItself)
{
    // FF_GET_INFO returns a pointer to the plug-in's info struct.
    const auto* info = static_cast<const PluginInfoStruct*>(Call(FF_GET_INFO, MixedUInt(0)).PointerValue);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->APIMajorVersion, 2u);
    EXPECT_EQ(info->APIMinorVersion, 1u);
    EXPECT_EQ(std::memcmp(info->PluginUniqueID, "ZQ49", 4), 0);
    // The name field is compared as all 16 bytes, so the padding after the text must be zero.
    const char expectedName[16] = {'Q', 'i', 'v', 'i', ' ', 'E', 'c', 'h', 'o', 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(info->PluginName, expectedName, 16), 0);
    EXPECT_EQ(info->PluginType, FF_EFFECT);

    const auto* ext = static_cast<const PluginExtendedInfoStruct*>(Call(FF_GET_EXTENDED_INFO, MixedUInt(0)).PointerValue);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->PluginMajorVersion, 1u);
    EXPECT_EQ(ext->PluginMinorVersion, 0u);
    EXPECT_STREQ(ext->Description, "");
    EXPECT_STREQ(ext->About, "");
    EXPECT_EQ(ext->FreeFrameExtendedDataSize, 0u);
    EXPECT_EQ(ext->FreeFrameExtendedDataBlock, nullptr);

    // The plug-in takes time from the host, takes exactly one input, and does not ask for top-left
    // texture orientation.
    EXPECT_EQ(CallU(FF_GET_PLUGIN_CAPS, MixedUInt(FF_CAP_SET_TIME)), FF_TRUE);
    EXPECT_EQ(CallU(FF_GET_PLUGIN_CAPS, MixedUInt(FF_CAP_MINIMUM_INPUT_FRAMES)), 1u);
    EXPECT_EQ(CallU(FF_GET_PLUGIN_CAPS, MixedUInt(FF_CAP_MAXIMUM_INPUT_FRAMES)), 1u);
    EXPECT_EQ(CallU(FF_GET_PLUGIN_CAPS, MixedUInt(FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION)), FF_FALSE);
}

TEST_F(PluginEntry, ListsTheEchoAndFrameworkParameters)
{
    struct Expected {
        const char* name;
        const char* display;
        FFUInt32 type;
        float def, min, max;
        std::vector<const char*> labels;
    };
    // Declaration order is entry order: the index of an entry is its parameter index, 0 to 21,
    // used by index elsewhere in this file.
    const std::vector<Expected> expected = {
        {"Decay", "Decay", FF_TYPE_STANDARD, 0.9f, 0, 0.99f, {}},
        {"Hue", "Hue", FF_TYPE_STANDARD, 0.5f, 0, 1, {}},
        {"Tint", "Tint", FF_TYPE_STANDARD, 0.7f, 0, 1, {}},
        {"Drift_X", "Drift X", FF_TYPE_STANDARD, 0, -1, 1, {}},
        {"Drift_Y", "Drift Y", FF_TYPE_STANDARD, 0, -1, 1, {}},
        {"Zoom", "Zoom", FF_TYPE_STANDARD, 0, -1, 1, {}},
        {"Mix", "Mix", FF_TYPE_STANDARD, 1, 0, 1, {}},
        {"Motion_Mode", "Motion Mode", FF_TYPE_OPTION, 0, 0, 1, {"No Motion", "Motion"}},
        {"Motion", "Motion", FF_TYPE_STANDARD, 1, 0, 1, {}},
        {"Motion_Sens", "Motion Sens", FF_TYPE_STANDARD, 0.6f, 0, 1, {}},
        {"Motion_Decay", "Motion Decay", FF_TYPE_STANDARD, 0.92f, 0, 0.99f, {}},
        {"Studio_3D", "Studio 3D", FF_TYPE_STANDARD, 0, 0, 1, {}},
        {"Debris", "Debris", FF_TYPE_STANDARD, 0.35f, 0, 1, {}},
        {"Collide", "Collide", FF_TYPE_STANDARD, 1, 0, 1, {}},
        {"Ground", "Ground", FF_TYPE_STANDARD, 1, 0, 1, {}},
        {"Material", "Material", FF_TYPE_OPTION, 0, 0, 11,
         {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire", "Light", "Sparks",
          "Sand Dust", "Digital"}},
        {"Edge_Smooth", "Edge Smooth", FF_TYPE_STANDARD, 0.8f, 0, 1, {}},
        {"Inertia", "Inertia", FF_TYPE_STANDARD, 1, 0, 2, {}},
        {"Scope", "Scope", FF_TYPE_OPTION, 0, 0, 1, {"Full Frame", "Person"}},
        {"Mask_Source", "Mask Source", FF_TYPE_OPTION, 0, 0, 1, {"Alpha (QivAlpha)", "Luma Key"}},
        {"Luma_Key", "Luma Key", FF_TYPE_STANDARD, 0.12f, 0, 1, {}},
        {"Render_Scale", "Render Scale", FF_TYPE_OPTION, 0, 0, 3, {"Auto", "Full", "75%", "50%"}},
    };
    const auto& params = s_plugin->Params();
    ASSERT_EQ(params.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& p = params[i];
        const auto& e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(p.name, e.name);
        EXPECT_EQ(p.displayName, e.display);
        EXPECT_EQ(p.group, "");
        EXPECT_EQ(p.type, e.type);
        EXPECT_FLOAT_EQ(p.defaultValue, e.def);
        // Range is compared only for standard parameters; option ranges are given by their labels.
        if (e.type == FF_TYPE_STANDARD) {
            EXPECT_FLOAT_EQ(p.min, e.min);
            EXPECT_FLOAT_EQ(p.max, e.max);
        }
        ASSERT_EQ(p.elements.size(), e.labels.size());
        for (size_t k = 0; k < e.labels.size(); ++k) {
            EXPECT_EQ(p.elements[k].name, e.labels[k]);
            // Option labels are numbered 0, 1, 2 and so on in order.
            EXPECT_FLOAT_EQ(p.elements[k].value, static_cast<float>(k));
        }
        EXPECT_TRUE(p.visible);
    }
}

TEST_F(PluginEntry, RetiredUnknownAndNullInstanceCallsFail)
{
    // Retired and unknown function codes return FF_FAIL.
    for (FFUInt32 code : {1u, 3u, 11u, 12u, 14u, 24u, 30u, 52u, 1000u})
        EXPECT_EQ(CallU(code, MixedUInt(0)), FF_FAIL) << "code " << code;
    // Codes that need an instance refuse a null id, either as a fail pointer or as FF_FAIL.
    for (FFUInt32 code : {7u, 8u, 9u, 16u, 17u, 19u, 20u, 21u, 22u, 23u, 38u, 39u, 46u})
        EXPECT_TRUE(qhost::IsFailPointer(Call(code, MixedUInt(0), nullptr).PointerValue) ||
                    CallU(code, MixedUInt(0), nullptr) == FF_FAIL)
            << "code " << code;
    // A handle that was never handed out is refused, not dereferenced.
    int notAnInstance = 0;
    // The address of a local int was never returned by instantiation, so both calls must be
    // refused.
    EXPECT_EQ(CallU(FF_PROCESS_OPENGL, MixedPointer(nullptr), &notAnInstance), FF_FAIL);
    EXPECT_EQ(CallU(FF_DEINSTANTIATE_GL, MixedUInt(0), &notAnInstance), FF_FAIL);
}

TEST_F(PluginEntry, GlobalQueriesRejectNullStructsAndBadIndices)
{
    // Each query taking a struct refuses a null one; the element name query signals it with a null
    // pointer.
    EXPECT_EQ(CallU(FF_GET_RANGE, MixedPointer(nullptr)), FF_FAIL);
    EXPECT_EQ(CallU(FF_GET_PARAM_GROUP, MixedPointer(nullptr)), FF_FAIL);
    EXPECT_EQ(CallU(FF_GET_PARAM_DISPLAY_NAME, MixedPointer(nullptr)), FF_FAIL);
    EXPECT_EQ(Call(FF_GET_PARAMETER_ELEMENT_NAME, MixedPointer(nullptr)).PointerValue, nullptr);
    EXPECT_EQ(CallU(FF_GET_PARAMETER_ELEMENT_VALUE, MixedPointer(nullptr)), FF_FAIL);

    // 22 is one past the last of the 22 parameters.
    EXPECT_EQ(Call(FF_GET_PARAMETER_NAME, MixedUInt(22)).PointerValue, nullptr);
    EXPECT_EQ(CallU(FF_GET_PARAMETER_DEFAULT, MixedUInt(22)), FF_FAIL);
    EXPECT_EQ(CallU(FF_GET_PARAMETER_TYPE, MixedUInt(0xFFFFFFFFu)), FF_FAIL);
    // Range query for parameter 99, which does not exist.
    GetRangeStruct range{99, {0, 0}};
    EXPECT_EQ(CallU(FF_GET_RANGE, MixedPointer(&range)), FF_FAIL);
    GetParameterElementNameStruct element{7, 2};  // Motion_Mode has two labels
    EXPECT_EQ(Call(FF_GET_PARAMETER_ELEMENT_NAME, MixedPointer(&element)).PointerValue, nullptr);
    char buffer[8] = {};
    // maxToWrite of 0 leaves no room, so the call fails.
    GetStringStruct noRoom{0, {buffer, 0}};
    EXPECT_EQ(CallU(FF_GET_PARAM_DISPLAY_NAME, MixedPointer(&noRoom)), FF_FAIL);

    // Copies stop at maxToWrite, without a terminator.
    char small[5] = {'x', 'x', 'x', 'x', 0};
    // Index 16 is Edge_Smooth; only 4 bytes are copied, and small[4] was zeroed beforehand so the
    // result reads as a string.
    GetStringStruct cut{16, {small, 4}};  // "Edge Smooth"
    EXPECT_EQ(CallU(FF_GET_PARAM_DISPLAY_NAME, MixedPointer(&cut)), FF_SUCCESS);
    EXPECT_STREQ(small, "Edge");
}

TEST_F(PluginEntry, InstanceSurvivesBadInputAndKeepsWorking)
{
    FFGLViewportStruct viewport{0, 0, 64, 48};
    qhost::Instance instance(*s_plugin, viewport);
    ASSERT_TRUE(instance.Ok());
    const FFInstanceID id = instance.Id();

    // NaN and infinity are refused for any parameter.
    EXPECT_EQ(instance.SetParam(0, std::numeric_limits<float>::quiet_NaN()), FF_FAIL);
    EXPECT_EQ(instance.SetParam(0, std::numeric_limits<float>::infinity()), FF_FAIL);
    // 0.9 is Decay's default, still in place after both refusals.
    EXPECT_FLOAT_EQ(instance.GetParam(0), 0.9f) << "a rejected value leaves the old one";
    // Index 22 is out of range.
    EXPECT_EQ(instance.SetParam(22, 0.5f), FF_FAIL);
    // 7.0 is above Decay's maximum of 0.99 and is stored as 0.99.
    EXPECT_EQ(instance.SetParam(0, 7.0f), FF_SUCCESS);
    EXPECT_FLOAT_EQ(instance.GetParam(0), 0.99f) << "values are kept within their range";
    // Index 15 is Material; 1.4 is stored as given, not rounded to a label.
    EXPECT_EQ(instance.SetParam(15, 1.4f), FF_SUCCESS);
    EXPECT_FLOAT_EQ(instance.GetParam(15), 1.4f) << "raw option values are kept; readers round them";

    EXPECT_EQ(CallU(FF_SET_PARAMETER, MixedPointer(nullptr), id), FF_FAIL);
    EXPECT_EQ(CallU(FF_SET_TIME, MixedPointer(nullptr), id), FF_FAIL);
    EXPECT_EQ(CallU(FF_SET_BEATINFO, MixedPointer(nullptr), id), FF_FAIL);
    EXPECT_EQ(CallU(FF_RESIZE, MixedPointer(nullptr), id), FF_FAIL);
    EXPECT_EQ(CallU(FF_PROCESS_OPENGL, MixedPointer(nullptr), id), FF_FAIL);
    EXPECT_EQ(CallU(FF_GET_PARAMETER_EVENTS, MixedPointer(nullptr), id), FF_FAIL);
    // A valid struct whose event array is null succeeds and reports zero events.
    GetParamEventsStruct events{5, nullptr};
    EXPECT_EQ(CallU(FF_GET_PARAMETER_EVENTS, MixedPointer(&events), id), FF_SUCCESS);
    EXPECT_EQ(events.numEvents, 0u);
    EXPECT_EQ(instance.SetTime(std::numeric_limits<double>::quiet_NaN()), FF_FAIL);

    // Frames without an input, or with a null first input, fail and draw nothing.
    GLuint fbo = 0, tex = 0;
    // Builds a 64 x 48 RGBA8 texture with its own framebuffer, used as input and as output target
    // below.
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 48, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // No inputs and a null first input both fail.
    EXPECT_EQ(instance.Process({}, fbo), FF_FAIL);
    EXPECT_EQ(instance.Process({nullptr}, fbo), FF_FAIL);
    // One input announced but no input array given.
    ProcessOpenGLStruct noArray{1, nullptr, fbo};
    EXPECT_EQ(CallU(FF_PROCESS_OPENGL, MixedPointer(&noArray), id), FF_FAIL);

    // Zero and huge viewports are survived. A zero size counts as 1 x 1 and
    // draws. A size no render target can have is refused, as at
    // instantiation, and the instance keeps drawing at the size it had.
    EXPECT_EQ(instance.Resize({0, 0, 0, 0}), FF_SUCCESS);
    // Width and height, then hardware width and height, then the texture name.
    FFGLTextureStruct input{64, 48, 64, 48, tex};
    EXPECT_EQ(instance.Process({&input}, fbo), FF_SUCCESS);
    // Each size here is refused and the instance then draws at its previous size.
    for (const FFGLViewportStruct huge : {FFGLViewportStruct{0, 0, 100000, 100000}, FFGLViewportStruct{0, 0, 100000, 1},
                                          FFGLViewportStruct{0, 0, 0xFFFFFFFFu, 16}}) {
        EXPECT_EQ(instance.Resize(huge), FF_FAIL);
        EXPECT_EQ(instance.Process({&input}, fbo), FF_SUCCESS);
    }
    // 16384 on a side is accepted even with a height of 1.
    EXPECT_EQ(instance.Resize({0, 0, 16384, 1}), FF_SUCCESS) << "the largest side a target takes";
    // In gtest the streamed message is built only on failure, so front() is reached only when the
    // list is not empty.
    EXPECT_TRUE(instance.Violations().empty()) << instance.Violations().front();

    // And it still works afterwards.
    EXPECT_EQ(instance.Resize(viewport), FF_SUCCESS);
    EXPECT_EQ(instance.Process({&input}, fbo), FF_SUCCESS);
    EXPECT_TRUE(instance.Violations().empty()) << instance.Violations().front();
    // The test made these objects itself and frees them itself.
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
}

// Frames built broken on purpose, as a fuzzer makes them: each fails before
// anything is drawn and leaves no GL error in the host's context, and the
// next good frame draws.
TEST_F(PluginEntry, BrokenFramesFailWithoutLeavingAGLError)
{
    FFGLViewportStruct viewport{0, 0, 32, 16};
    qhost::Instance instance(*s_plugin, viewport);
    ASSERT_TRUE(instance.Ok());
    qhost::OutputTarget out(32, 16);
    qhost::InputTexture good(32, 16);
    ASSERT_TRUE(out.Ok() && good.Ok());

    GLuint deleted = 0, volume = 0, emptyFbo = 0;
    // The name is made, bound once so it is a real texture, then deleted, leaving a name that was
    // valid but is now gone.
    glGenTextures(1, &deleted);
    glBindTexture(GL_TEXTURE_2D, deleted);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &deleted);
    glGenTextures(1, &volume);
    // A 4 x 4 x 4 volume texture, the wrong target for a 2D input.
    glBindTexture(GL_TEXTURE_3D, volume);
    glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, 4, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_3D, 0);
    glGenFramebuffers(1, &emptyFbo);  // no attachment: incomplete
    // Binding it once makes the name a framebuffer object, but it has no attachment.
    glBindFramebuffer(GL_FRAMEBUFFER, emptyFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    struct Case {
        const char* name;
        GLuint texture;
        GLuint fbo;
    };
    // Each case breaks one thing: the input texture or the host framebuffer; the other half is
    // sound.
    const Case cases[] = {
        {"a deleted input", deleted, out.Fbo()},
        {"an input name never made", 987654u, out.Fbo()},
        {"a 3D texture as input", volume, out.Fbo()},
        {"an incomplete host framebuffer", good.Handle(), emptyFbo},
        {"framebuffer 0 in a context without a default framebuffer", good.Handle(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FFGLTextureStruct input{32, 16, 32, 16, c.texture};
        EXPECT_EQ(instance.Process({&input}, c.fbo), FF_FAIL);
        // An empty violation list also means no GL error was left pending in the host's context.
        EXPECT_TRUE(instance.Violations().empty()) << instance.Violations().front();
        // Cleared so each case is judged only by its own frame.
        instance.ClearViolations();
    }
    // The good frame after all broken ones still succeeds.
    EXPECT_EQ(instance.Process({&good.Texture()}, out.Fbo()), FF_SUCCESS);
    EXPECT_TRUE(instance.Violations().empty()) << instance.Violations().front();
    glDeleteFramebuffers(1, &emptyFbo);
    glDeleteTextures(1, &volume);
}

TEST_F(PluginEntry, ViewportsBeyondAnyTargetAreRefusedAtInstantiation)
{
    // 16385 on either side is one over the largest accepted size, and instantiation returns a fail
    // pointer.
    for (FFGLViewportStruct vp : {FFGLViewportStruct{0, 0, 16385, 16}, FFGLViewportStruct{0, 0, 16, 16385}}) {
        const FFMixed result = Call(FF_INSTANTIATE_GL, MixedPointer(&vp));
        EXPECT_TRUE(qhost::IsFailPointer(result.PointerValue)) << vp.width << " x " << vp.height;
    }
    FFGLViewportStruct largest{0, 0, 16384, 16};
    qhost::Instance instance(*s_plugin, largest);
    EXPECT_TRUE(instance.Ok()) << "16384 on a side is still a picture";
}

TEST_F(PluginEntry, NoThumbnailZeroesTheSizeItWasGiven)
{
    // Asks for a 160 x 120 thumbnail with no buffer.
    GetThumbnailStruct request{160, 120, nullptr};
    EXPECT_EQ(CallU(FF_GET_THUMBNAIL, MixedPointer(&request)), FF_FAIL);
    // The refusal still zeroes the size it was given.
    EXPECT_EQ(request.width, 0u);
    EXPECT_EQ(request.height, 0u);
    EXPECT_EQ(CallU(FF_GET_THUMBNAIL, MixedPointer(nullptr)), FF_FAIL);
}

TEST_F(PluginEntry, TwoHundredInstanceCyclesLeaveNoGLObjects)
{
    FFGLViewportStruct viewport{0, 0, 32, 24};
    {
        // The warm instance runs one-time loads before the baseline count, so only per-instance
        // objects are measured.
        qhost::Instance warm(*s_plugin, viewport);  // the one-time loads happen here
        ASSERT_TRUE(warm.Ok());
    }
    const int before = qhost::CountLiveGLObjects();
    // Each cycle creates and destroys one instance; 200 cycles make a small per-cycle leak show.
    for (int i = 0; i < 200; ++i) {
        qhost::Instance instance(*s_plugin, viewport);
        ASSERT_TRUE(instance.Ok()) << "cycle " << i;
        ASSERT_TRUE(instance.Violations().empty()) << instance.Violations().front();
    }
    EXPECT_EQ(qhost::CountLiveGLObjects(), before);
}

TEST(PluginRender, EchoAtMixZeroReproducesTheInputWithNoStateChange)
{
    qtest::SharedContext();
    qhost::RenderOptions options;
    options.pluginPath = QIVI_PLUGIN_PATH;
    options.width = 64;
    options.height = 48;
    // The 64 x 48 input lives inside a 128 x 64 hardware texture.
    options.hwWidth = 128;
    options.hwHeight = 64;
    options.frames = 6;
    // Mix 0 and Inertia 0, so the output should be the input exactly.
    options.sets = {{"Mix", 0.0f}, {"Inertia", 0.0f}};
    qhost::RenderReport withEcho;
    std::string error;
    ASSERT_TRUE(qhost::RunRender(options, withEcho, &error)) << error;
    EXPECT_TRUE(withEcho.violations.empty()) << withEcho.violations.front();
    EXPECT_TRUE(withEcho.failures.empty());
    ASSERT_EQ(withEcho.frames.size(), 6u);

    for (int f = 0; f < 6; ++f) {
        std::vector<uint8_t> scene;
        // The scene for frame f is built again here to compare against.
        qhost::TestScene::Render(f, options.width, options.height, scene);
        const auto& out = withEcho.frames[static_cast<size_t>(f)].rgba;
        ASSERT_EQ(out.size(), scene.size());
        int worst = 0;
        for (size_t i = 0; i < out.size(); ++i)
            worst = std::max(worst, std::abs(int(out[i]) - int(scene[i])));
        // Any difference of one 8-bit step fails the frame.
        EXPECT_EQ(worst, 0) << "frame " << f;
    }
}

}  // namespace

namespace {

// Mean and worst absolute difference per channel, in 8-bit steps.
void CompareWithScene(const qhost::RenderReport& report, int width, int height, double* mean, int* worst)
{
    // The sum runs over every byte of every frame; with no frames the mean comes out as 1e9, so a
    // mean check fails.
    double sum = 0.0;
    *worst = 0;
    size_t count = 0;
    for (size_t f = 0; f < report.frames.size(); ++f) {
        std::vector<uint8_t> scene;
        qhost::TestScene::Render(static_cast<int>(f), width, height, scene);
        const auto& out = report.frames[f].rgba;
        for (size_t i = 0; i < out.size(); ++i) {
            const int d = std::abs(int(out[i]) - int(scene[i]));
            sum += d;
            *worst = std::max(*worst, d);
            ++count;
        }
    }
    *mean = count ? sum / static_cast<double>(count) : 1e9;
}

// A Person subject keyed by luma and lit by Studio 3D: every frame is valid
// premultiplied colour, in the host's usual RGBA8 target and in a float
// target, which would show colour above 1 or NaN as it is.
TEST(PluginRender, PersonLumaKeyStudio3DGivesValidOutputInBothTargets)
{
    qtest::SharedContext();
    // The same render runs twice, into an RGBA8 target and into a float target.
    for (bool floatTarget : {false, true}) {
        SCOPED_TRACE(floatTarget ? "float target" : "RGBA8 target");
        qhost::RenderOptions options;
        options.pluginPath = QIVI_PLUGIN_PATH;
        options.width = 64;
        options.height = 48;
        options.frames = 6;
        // Set by label text rather than by number.
        options.textSets = {{"Scope", "Person"}, {"Mask_Source", "Luma Key"}, {"Studio_3D", "1"}};
        options.floatTarget = floatTarget;
        qhost::RenderReport report;
        std::string error;
        ASSERT_TRUE(qhost::RunRender(options, report, &error)) << error;
        // Each violation is reported as its own failure.
        for (const std::string& v : report.violations)
            ADD_FAILURE() << v;
        EXPECT_TRUE(report.failures.empty());
        EXPECT_EQ(report.framesRendered, 6);
    }
}

TEST(PluginRender, ReducedRenderScalesBlitTheInputBackClosely)
{
    qtest::SharedContext();
    struct Case {
        const char* scale;
        int width, height;
    };
    // 50% at 320 x 180, and Auto at 5120 x 2880, which picks 75%.
    for (const Case& c : {Case{"50%", 320, 180}, Case{"Auto", 5120, 2880}}) {
        SCOPED_TRACE(c.scale);
        qhost::RenderOptions options;
        options.pluginPath = QIVI_PLUGIN_PATH;
        options.width = c.width;
        options.height = c.height;
        options.frames = 2;
        options.sets = {{"Mix", 0.0f}, {"Inertia", 0.0f}};
        options.textSets = {{"Render_Scale", c.scale}};
        qhost::RenderReport report;
        std::string error;
        ASSERT_TRUE(qhost::RunRender(options, report, &error)) << error;
        EXPECT_TRUE(report.violations.empty()) << report.violations.front();
        EXPECT_TRUE(report.failures.empty());
        double mean = 0.0;
        int worst = 0;
        CompareWithScene(report, c.width, c.height, &mean, &worst);
        // A smooth scene survives the round trip through a smaller target;
        // only its edges soften.
        EXPECT_LT(mean, 1.0) << "worst " << worst;
        // A nonzero worst difference shows that a reduced size was actually used, not full size.
        EXPECT_GT(worst, 0) << "the picture was not rendered at a reduced size";
    }
}

}  // namespace

namespace {

// Two instances of the plug-in in one context, at different sizes and render
// scales, drawn in turn: each keeps its own picture, and shared programs and
// pooled targets never leak one instance's frame into the other.
TEST(PluginRender, TwoInstancesInOneContextKeepTheirOwnPictures)
{
    qtest::SharedContext();
    std::string error;
    // Loads its own handle on the library rather than using the suite's.
    auto plugin = qhost::Plugin::Load(QIVI_PLUGIN_PATH, &error);
    ASSERT_TRUE(plugin && plugin->Initialise()) << error;
    struct Side {
        int w, h;
        float renderScale;
    };
    // One instance at full scale, the other at 3.0 (50%), with different sizes.
    const Side sides[2] = {{64, 48, 1.0f}, {40, 30, 3.0f}};
    std::vector<std::unique_ptr<qhost::Instance>> instances;
    std::vector<std::unique_ptr<qhost::InputTexture>> inputs;
    std::vector<std::unique_ptr<qhost::OutputTarget>> outputs;
    for (const Side& s : sides) {
        instances.push_back(std::make_unique<qhost::Instance>(
            *plugin, FFGLViewportStruct{0, 0, static_cast<FFUInt32>(s.w), static_cast<FFUInt32>(s.h)}));
        ASSERT_TRUE(instances.back()->Ok());
        instances.back()->SetParam(plugin->FindParam("Mix"), 0.0f);
        instances.back()->SetParam(plugin->FindParam("Inertia"), 0.0f);
        instances.back()->SetParam(plugin->FindParam("Render_Scale"), s.renderScale);
        // Both inputs use a 128 x 128 hardware texture, larger than either picture.
        inputs.push_back(std::make_unique<qhost::InputTexture>(s.w, s.h, 128, 128));
        outputs.push_back(std::make_unique<qhost::OutputTarget>(s.w, s.h));
    }
    for (int frame = 0; frame < 4; ++frame) {
        for (size_t i = 0; i < 2; ++i) {
            std::vector<uint8_t> scene;
            // Adding 7 * i gives each instance a different scene, so a frame from the other
            // instance would show in the comparison.
            qhost::TestScene::Render(frame + 7 * static_cast<int>(i), sides[i].w, sides[i].h, scene);
            inputs[i]->Upload(scene);
            instances[i]->SetTime(frame / 60.0);
            // The two instances draw one after another in the same context before either output is
            // read.
            ASSERT_EQ(instances[i]->Process({&inputs[i]->Texture()}, outputs[i]->Fbo()), FF_SUCCESS);
        }
        for (size_t i = 0; i < 2; ++i) {
            std::vector<uint8_t> scene;
            qhost::TestScene::Render(frame + 7 * static_cast<int>(i), sides[i].w, sides[i].h, scene);
            const std::vector<uint8_t> out = outputs[i]->ReadPixels();
            ASSERT_EQ(out.size(), scene.size());
            double sum = 0.0;
            for (size_t k = 0; k < out.size(); ++k)
                sum += std::abs(int(out[k]) - int(scene[k]));
            const double mean = sum / static_cast<double>(out.size());
            // The full-scale instance must match exactly; the half-scale one may differ slightly.
            if (sides[i].renderScale == 1.0f)
                EXPECT_EQ(mean, 0.0) << "instance " << i << " frame " << frame;
            else  // a small picture loses its edges at half size, nothing more
                EXPECT_LT(mean, 4.0) << "instance " << i << " frame " << frame;
        }
    }
    for (auto& instance : instances)
        EXPECT_TRUE(instance->Violations().empty()) << instance->Violations().front();
    // Instances end here, before the inputs and outputs they drew with and the library are
    // destroyed.
    instances.clear();
}

}  // namespace
