/*
 * Drives the qivi-host program as a child process through the hosttest helpers and checks its exit
 * code, stdout and stderr. RunCli gives each test a working folder of its own, named after the
 * running gtest test. Leaky wraps the leaky fixture's path in quotes for the command line. The
 * tests cover the info output, one-line refusals of bad input, PNG frame rendering and the report
 * of GL state changes, repeatable offline renders, the progress line on a terminal, and every
 * command's help text. Tests that write output clear their folders first, so files from an earlier
 * run cannot satisfy a check.
 */
#include "host_test_support.h"

#include <filesystem>

namespace {

using hosttest::CliResult;
using hosttest::HostLines;

// Builds QIVI_BINARY_DIR/host_cli_test/<test name> and creates it if it is missing. The folder is
// not emptied, so files from an earlier run of the same test stay in it.
CliResult RunCli(const std::string& args)
{
    // One folder per test, so that tests may run in parallel.
    const std::string dir = std::string(QIVI_BINARY_DIR) + "/host_cli_test/" +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir);
    return hosttest::RunHostCli(args, dir);
}

std::string Leaky()
{
    // Single quotes keep the path as one argument when it holds spaces.
    return std::string("'") + hosttest::LeakyPluginPath() + "'";
}

TEST(HostCliTest, InfoPrintsDescriptionAndParameterTable)
{
    const CliResult r = RunCli("info " + Leaky());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // These are substring checks, not layout checks, but the runs of spaces after "API:" and
    // "version:" are part of the expected text, so a change to column alignment breaks them.
    for (const char* expected : {"LKY1", "Leaky Fixture", "effect", "API:         2.1", "version:     1.2",
                                 "Gain Amount", "0 .. 2", "None=0, Viewport=1", "Look"})
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
}

TEST(HostCliTest, RejectsBadInputWithOneLineAndNonZeroExit)
{
    const std::string badOut = std::string(QIVI_BINARY_DIR) + "/host_cli_bad";
    // The folder is removed first so that the final check can show that none of the refused runs
    // created it.
    std::filesystem::remove_all(badOut);
    const std::string render = "render " + Leaky() + " --frames 1 --out '" + badOut + "'";
    struct Case {
        std::string args;
        const char* mentions;
    };
    // Each case pairs the arguments with a substring that must appear on the single stderr line of
    // the refusal.
    const Case cases[] = {
        {render + " --size 0x10", "--size"},
        {render + " --size -5x10", "--size"},
        {render + " --size abcx10", "--size"},
        {render + " --size 64", "--size"},
        {render + " --size 20000x10", "--size"},
        {render + " --size 16x16 --hw 8xq", "--hw"},
        {render + " --size 16x16 --set Nope=1", "unknown parameter: Nope"},
        {render + " --size 16x16 --set Fault=Sideways", "bad value for Fault"},
        {render + " --size 16x16 --set Gain", "--set"},
        {render + " --size 16x16 --colour red", "unknown option"},
        {"render /nonexistent/plugin.so --size 16x16 --frames 1 --out '" + badOut + "'", "/nonexistent/plugin.so"},
        {"info /nonexistent/plugin.so", "/nonexistent/plugin.so"},
        {"info", "info needs a plug-in path"},
        {"info " + Leaky() + " " + Leaky(), "info takes one plug-in, not also"},
        {"info " + Leaky() + " --colour red", "unknown option '--colour' (info --help)"},
        {"render " + Leaky() + " --size 16x16 --frames 1", "--out"},
        {"render " + Leaky() + " --size 16x16 --frames 0 --out '" + badOut + "'", "--frames"},
        {"dance " + Leaky(), "unknown command"},
#ifdef QIVI_HOST_PREVIEW_BUILT
        // The preview reads its options through the same table, before it opens a window.
        {"preview " + Leaky() + " --size 64x4x8", "bad --size '64x4x8'"},
        {"preview " + Leaky() + " --monitor 2.5", "bad --monitor"},
        {"preview " + Leaky() + " --bench --scene", "missing value after --scene"},
#endif
        {"", "usage"},
    };
    for (const Case& c : cases) {
        const CliResult r = RunCli(c.args);
        EXPECT_NE(r.exitCode, 0) << c.args;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.args << "\nstderr: " << r.err;
        // With no arguments the program prints a usage text that may span several lines, so the
        // one-line rule applies only to the cases that pass arguments.
        if (!c.args.empty()) {
            EXPECT_EQ(HostLines(r.err), 1) << c.args << "\nstderr: " << r.err;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(badOut)) << "no output folder for a run that never started";
}

TEST(HostCliTest, RenderWritesFramesAndFailsOnViolations)
{
    const std::string dir = std::string(QIVI_BINARY_DIR) + "/host_cli_render/out";
    // This clears the parent folder, so frame files left by an earlier run cannot pass the
    // is_regular_file checks.
    std::filesystem::remove_all(std::filesystem::path(dir).parent_path());

    const CliResult clean =
        RunCli("render " + Leaky() + " --size 32x24 --hw 64x64 --frames 3 --set Gain=0.5 --out '" + dir + "'");
    EXPECT_EQ(clean.exitCode, 0) << clean.out << clean.err;
    EXPECT_NE(clean.out.find("rendered 3 frames 32x24"), std::string::npos) << clean.out;
    for (const char* name : {"frame_0000.png", "frame_0001.png", "frame_0002.png"})
        EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/" + name)) << name;

    // Fault=Viewport makes the fixture change the viewport, and -y lets this run replace the clean
    // run's frames in the same folder. A completed render that finds violations exits with 1, not
    // with the 2 used for refused input. The expected report shows the viewport halved from 32x24
    // to 16x12, once for each of the 3 frames.
    const CliResult dirty =
        RunCli("render " + Leaky() + " --size 32x24 --frames 3 --set Fault=Viewport -y --out '" + dir + "'");
    EXPECT_EQ(dirty.exitCode, 1) << dirty.out << dirty.err;
    EXPECT_NE(dirty.out.find("FF_PROCESS_OPENGL(17): GL_VIEWPORT changed from 0,0,32,24 to 0,0,16,12 (x3)"),
              std::string::npos)
        << dirty.out;
    std::filesystem::remove_all(std::filesystem::path(dir).parent_path());
}

} // namespace

namespace {

// Studio 3D's rim moves with the plug-in's clock; an offline render makes it
// follow the host's time, so that two runs write the same frames.
TEST(HostCliTest, TwoRendersOfOneClipWriteTheSameFrames)
{
    const std::string base = std::string(QIVI_BINARY_DIR) + "/host_cli_repeat";
    std::filesystem::remove_all(base);
    const std::string render = std::string("render '") + QIVI_PLUGIN_PATH +
                               "' --scene figure --size 96x54 --frames 8 --set Studio_3D=1 --set Scope=Person --out '";
    for (const char* run : {"/a", "/b"}) {
        const CliResult r = RunCli(render + base + run + "'");
        // ASSERT stops the test here, so compare never runs on a folder that a failed render left
        // incomplete.
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    // With --tolerance 0 the test expects exit code 0, meaning frame for frame the two folders
    // match exactly.
    const CliResult same = RunCli("compare '" + base + "/a' '" + base + "/b' --tolerance 0");
    EXPECT_EQ(same.exitCode, 0) << same.out << same.err;
    std::filesystem::remove_all(base);
}

TEST(HostCliTest, ProgressLineOnATerminal)
{
    // script(1) gives the host a terminal for stdout and stderr alike.
    const std::string dir = hosttest::TestFolder("host_cli_test");
    const std::string render = std::string("'") + QIVI_HOST_CLI_PATH + "' render '" + hosttest::RecordingPluginPath() +
                               "' --size 16x16 --frames 3 --out '" + dir + "/out'";
    // script -qec runs the render under a pseudo-terminal, with /dev/null as the typescript file.
    // Its output is redirected to tty.txt, so the host sees a terminal while the test still
    // captures the text.
    const std::string command = "script -qec \"" + render + "\" /dev/null >'" + dir + "/tty.txt' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << hosttest::ReadAll(dir + "/tty.txt");
    const std::string tty = hosttest::ReadAll(dir + "/tty.txt");
    // The leading carriage return shows that the progress line is rewritten in place instead of
    // printed as new lines.
    EXPECT_NE(tty.find("\rframe 3 of 3  "), std::string::npos) << tty;
    EXPECT_NE(tty.find(" fps  0:00 left"), std::string::npos) << tty;
}

} // namespace

namespace {

TEST(HostCliTest, EveryCommandDescribesItsOptions)
{
    const struct {
        std::string args;
        std::vector<const char*> mentions;
    } cases[] = {
        {"--help", {"info PLUGIN", "render PLUGIN", "check PLUGIN", "compare", "COMMAND --help"}},
        {"render --help", {"--out", "--input", "--overwrite", "--no-overwrite", "--no-audio", "--fps", "--sheet",
                           "--params", "SIGTERM"}},
        {"render " + Leaky() + " --size 16x16 --help", {"--overwrite"}},
        {"info --help", {"parameters"}},
        {"info " + Leaky() + " --help", {"parameters"}},
        {"--version", {"qivi-host 1.0"}},
        {"compare --help", {"--tolerance"}},
        {"check --help", {"usage: qivi-host check"}},
#ifdef QIVI_HOST_PREVIEW_BUILT
        {"preview " + Leaky() + " --help", {"--script"}},
#endif
    };
    for (const auto& c : cases) {
        const CliResult r = RunCli(c.args);
        EXPECT_EQ(r.exitCode, 0) << c.args << "\n" << r.err;
        EXPECT_EQ(r.err, "") << c.args;
        for (const char* mention : c.mentions)
            EXPECT_NE(r.out.find(mention), std::string::npos) << c.args << ": " << mention << "\n" << r.out;
    }
}

} // namespace
