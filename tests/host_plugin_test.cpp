/*
 * Loads small fixture plug-ins through qhost::Plugin and checks what the host reads from them: the
 * description, the parameter list and lookup by name. One fixture is well formed. A second one
 * exercises the ABI corner cases and fails to instantiate, so the Instance wrapper must refuse
 * further calls. The last two tests check that each failed load leaves a one-line reason. Each
 * test that reads the plug-in calls Load, then Initialise, before Describe or Params.
 */
#include "host/core/Instance.h"
#include "host/core/Plugin.h"

#include "host_test_support.h"

namespace {

using hosttest::BrokenPluginPath;
using hosttest::LeakyPluginPath;

TEST(HostPluginTest, DescribesTheFixtureAndItsParameters)
{
    std::string error;
    auto plugin = qhost::Plugin::Load(LeakyPluginPath(), &error);
    ASSERT_TRUE(plugin) << error;
    EXPECT_TRUE(plugin->HasLogCallback());
    // ASSERT rather than EXPECT: without a successful Initialise, the Describe and Params checks
    // below would mean nothing.
    ASSERT_TRUE(plugin->Initialise());

    const qhost::PluginDescription d = plugin->Describe();
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.id, "LKY1");
    EXPECT_EQ(d.name, "Leaky Fixture");
    EXPECT_EQ(d.type, FF_EFFECT);
    EXPECT_EQ(d.apiMajor, 2u);
    EXPECT_EQ(d.apiMinor, 1u);
    EXPECT_EQ(d.versionMajor, 1u);
    EXPECT_EQ(d.versionMinor, 2u);
    EXPECT_EQ(d.description, "GL contract test fixture");
    EXPECT_EQ(d.minInputs, 1u);
    EXPECT_EQ(d.maxInputs, 1u);
    EXPECT_TRUE(d.supportsSetTime);

    const auto& params = plugin->Params();
    ASSERT_EQ(params.size(), 2u);
    const qhost::ParamInfo& fault = params[0];
    EXPECT_EQ(fault.name, "Fault");
    EXPECT_EQ(fault.displayName, "Fault") << "an empty display name falls back to the name";
    EXPECT_EQ(fault.type, FF_TYPE_OPTION);
    ASSERT_EQ(fault.elements.size(), 7u);
    EXPECT_EQ(fault.elements[1].name, "Viewport");
    EXPECT_EQ(fault.elements[1].value, 1.0f);
    const qhost::ParamInfo& gain = params[1];
    EXPECT_EQ(gain.displayName, "Gain Amount");
    EXPECT_EQ(gain.group, "Look");
    EXPECT_EQ(gain.type, FF_TYPE_STANDARD);
    EXPECT_EQ(gain.defaultValue, 1.0f);
    EXPECT_EQ(gain.min, 0.0f);
    EXPECT_EQ(gain.max, 2.0f);
    EXPECT_TRUE(gain.visible);
    EXPECT_TRUE(gain.elements.empty());

    // Lookup accepts either the parameter's own name or its display name; both resolve to index 1
    // here, and an unknown name gives -1 rather than failing.
    EXPECT_EQ(plugin->FindParam("Gain"), 1);
    EXPECT_EQ(plugin->FindParam("Gain Amount"), 1);
    EXPECT_EQ(plugin->FindParam("Nope"), -1);
}

// Dirty upper register halves, an unterminated 16-character name, a missing
// extended record and a non-null instantiate failure must all be read right.
TEST(HostPluginTest, CopesWithAbiCornerCases)
{
    std::string error;
    auto plugin = qhost::Plugin::Load(BrokenPluginPath(), &error);
    ASSERT_TRUE(plugin) << error;
    EXPECT_FALSE(plugin->HasLogCallback());
    EXPECT_TRUE(plugin->Initialise());

    const qhost::PluginDescription d = plugin->Describe();
    EXPECT_EQ(d.name, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(d.id, "BRK1");
    EXPECT_EQ(d.type, FF_SOURCE);
    EXPECT_EQ(d.versionMajor, 0u);
    EXPECT_EQ(d.description, "");

    const auto& params = plugin->Params();
    ASSERT_EQ(params.size(), 2u);
    // Unlike the plug-in name above, which is cut at sixteen characters, a parameter name longer
    // than sixteen characters is expected to come back whole.
    EXPECT_EQ(params[0].name, "A parameter name longer than sixteen");
    EXPECT_EQ(params[0].type, FF_TYPE_STANDARD);
    EXPECT_EQ(params[0].defaultValue, 0.25f);
    EXPECT_EQ(params[1].defaultValue, 0.75f);
    EXPECT_EQ(params[1].min, 0.0f);
    EXPECT_EQ(params[1].max, 1.0f);
    EXPECT_EQ(params[1].displayName, "Amount");

    // The context is created and made current before the Instance is built; if that fails, the
    // test stops and shows the error text.
    auto context = qhost::GLContext::Create(&error);
    ASSERT_TRUE(context && context->MakeCurrent()) << error;
    qhost::Instance instance(*plugin, FFGLViewportStruct{0, 0, 16, 16});
    // The fixture's instantiate reports failure with a non-null value, and the wrapper must still
    // report not Ok and keep a null Id.
    EXPECT_FALSE(instance.Ok());
    EXPECT_EQ(instance.Id(), nullptr);
    EXPECT_EQ(instance.SetParam(0, 0.5f), FF_FAIL) << "no calls into a failed instance";
}

TEST(HostPluginTest, LoadFailuresExplainThemselves)
{
    struct Case {
        const char* path;
        const char* mentions;
    };
    // The cases are a missing path, a source file that is not a library, and a bare library name
    // that is not resolved through the search path.
    const Case cases[] = {
        {"/nonexistent/plugin.so", "/nonexistent/plugin.so"},
        {QIVI_SOURCE_DIR "/tests/fixtures/leaky_plugin.cpp", "cannot load"},
        {"libpng16.so.16", "cannot load"}, // bare names are never searched for
    };
    // Every failure must name its cause and fit on one line, so the error is checked both for the
    // expected text and for having no newline.
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(qhost::Plugin::Load(c.path, &error)) << c.path;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST(HostPluginTest, LibraryWithoutPlugMainIsRejected)
{
    std::string error;
    // The test loads a shared library that lacks the plugMain entry point, and the error has to
    // say so by name.
    EXPECT_FALSE(qhost::Plugin::Load(QIVI_NON_PLUGIN_LIBRARY, &error));
    EXPECT_NE(error.find("no plugMain"), std::string::npos) << error;
}

} // namespace
