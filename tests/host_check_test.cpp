// `qivi-host check` on plug-ins that behave and on fixtures that break the
// contract: it must pass the first and fail the others for the right reason.
#include "host_test_support.h"

namespace {

using hosttest::Quoted;

// The check's line for `name`, e.g. "FAIL  bad calls: ...".
std::string LineOf(const std::string& out, const std::string& name)
{
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("  " + name) != std::string::npos)
            return line;
    }
    return "(no line for " + name + ")";
}

const char* const kChecks[] = {"description",
                               "parameter table",
                               "GL state, changed parameters only, resize by re-instantiation",
                               "GL state, all parameters every frame, resize by FF_RESIZE(23)",
                               "GL objects after",
                               "two instances in one context",
                               "two threads, two contexts",
                               "bad calls",
                               "non-finite and out-of-range parameter values",
                               "frame cost at"};

TEST(HostCheckTest, PassesWellBehavedPlugins)
{
    const std::string dir = hosttest::TestFolder("host_check_test");
    // Our plug-in compiles its programs for every instance: fewer cycles and
    // a small frame keep this quick; the recording fixture gets the full run.
    const struct {
        std::string plugin, options;
    } plugins[] = {{hosttest::RecordingPluginPath(), ""},
                   {QIVI_PLUGIN_PATH, " --cycles 3 --cost-size 64x36 --cost-frames 1"}};
    for (const auto& p : plugins) {
        const auto r = hosttest::RunHostCli("check " + Quoted(p.plugin) + p.options, dir);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        for (const char* check : kChecks)
            EXPECT_EQ(LineOf(r.out, check).rfind("PASS  ", 0), 0u) << LineOf(r.out, check);
        EXPECT_NE(r.out.find("10 passed, 0 failed, 0 skipped"), std::string::npos) << r.out;
    }
}

TEST(HostCheckTest, FailsTheFixturesForTheRightReasons)
{
    const std::string dir = hosttest::TestFolder("host_check_test");
    const struct {
        const char* plugin;
        const char* check;
        const char* status;
        const char* reason;
    } cases[] = {
        // The leaky fixture's Fault option breaks the contract once swept.
        {hosttest::LeakyPluginPath(), "description", "PASS", "LKY1"},
        {hosttest::LeakyPluginPath(), "GL state, changed parameters only", "FAIL",
         "FF_PROCESS_OPENGL(17): GL_VIEWPORT changed"},
        {hosttest::LeakyPluginPath(), "GL state, all parameters every frame", "FAIL",
         "FF_PROCESS_OPENGL(17): GL_VIEWPORT changed"},
        {hosttest::LeakyPluginPath(), "bad calls", "FAIL", "with a deinstantiated handle"},
        {hosttest::LeakyPluginPath(), "non-finite and out-of-range", "FAIL", "after Gain = nan"},
        // The broken fixture cannot make an instance and has no extended info.
        {hosttest::BrokenPluginPath(), "description", "FAIL", "FF_GET_EXTENDED_INFO(13)"},
        {hosttest::BrokenPluginPath(), "parameter table", "PASS", "2 parameters"},
        {hosttest::BrokenPluginPath(), "GL state, changed parameters only", "FAIL", "FF_INSTANTIATE_GL(18) failed"},
        {hosttest::BrokenPluginPath(), "GL objects after", "FAIL", "FF_INSTANTIATE_GL(18)"},
        {hosttest::BrokenPluginPath(), "two instances in one context", "FAIL", "FF_INSTANTIATE_GL(18) failed"},
        {hosttest::BrokenPluginPath(), "two threads, two contexts", "FAIL", "FF_INSTANTIATE_GL(18) failed"},
        {hosttest::LeakyPluginPath(), "two threads, two contexts", "FAIL", "thread 1 frame "},
        {hosttest::BrokenPluginPath(), "frame cost at", "FAIL", "FF_INSTANTIATE_GL(18) failed"},
    };
    std::map<std::string, hosttest::CliResult> runs;
    for (const char* plugin : {hosttest::LeakyPluginPath(), hosttest::BrokenPluginPath()}) {
        runs[plugin] = hosttest::RunHostCli("check " + Quoted(plugin) + " --cycles 5", dir);
        // 1, not a signal: a plug-in's crash stays inside its check.
        EXPECT_EQ(runs[plugin].exitCode, 1) << runs[plugin].out << runs[plugin].err;
        EXPECT_NE(runs[plugin].out.find("0 skipped"), std::string::npos) << runs[plugin].out;
    }
    for (const auto& c : cases) {
        const std::string line = LineOf(runs[c.plugin].out, c.check);
        EXPECT_EQ(line.rfind(std::string(c.status) + "  ", 0), 0u) << line;
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    }
}

TEST(HostCheckTest, RefusesBadOptions)
{
    const std::string dir = hosttest::TestFolder("host_check_test");
    for (const char* options : {" --cycles 0", " --cost-size 10", " --wobble 1", " --cycles"}) {
        const auto r = hosttest::RunHostCli("check " + Quoted(hosttest::RecordingPluginPath()) + options, dir);
        EXPECT_EQ(r.exitCode, 2) << options;
        EXPECT_EQ(hosttest::HostLines(r.err), 1) << r.err;
    }
}

} // namespace
