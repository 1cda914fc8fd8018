// The command lines of qivi-host and qivi-bench: one size rule, one option
// walk and one form of usage error for both tools.
#include "host/core/Options.h"
#include "host_test_support.h"

#include <gtest/gtest.h>

namespace {

// ParseSize takes only lower-case-x decimal "WxH" with each side from 1 to 16384, with no sign or
// space anywhere, and it limits how many digits a side may have.
TEST(HostOptionsTest, OneSizeRule)
{
    const struct {
        const char* text;
        bool ok;
        int w, h;
    } cases[] = {
        {"64x48", true, 64, 48},
        {"1x1", true, 1, 1},
        {"16384x16384", true, 16384, 16384},
        {"64x48x", false, 0, 0},
        {"0x5", false, 0, 0},
        {"5x0", false, 0, 0},
        {"16385x1", false, 0, 0},
        {"1x16385", false, 0, 0},
        {" 64x48", false, 0, 0},
        {"64x48 ", false, 0, 0},
        {"64 x48", false, 0, 0},
        {"+64x48", false, 0, 0},
        {"-5x10", false, 0, 0},
        {"64X48", false, 0, 0},
        {"64", false, 0, 0},
        {"x48", false, 0, 0},
        {"64x", false, 0, 0},
        {"", false, 0, 0},
        {"0000000000064x48", false, 0, 0}, // more digits than any side needs
        {"4294967360x48", false, 0, 0},    // 64 to a parser that wraps at 32 bits
    };
    for (const auto& c : cases) {
        // The -1 sentinels show whether a refused size wrote anything to its targets.
        int w = -1, h = -1;
        EXPECT_EQ(qhost::ParseSize(c.text, &w, &h), c.ok) << "'" << c.text << "'";
        if (c.ok) {
            EXPECT_EQ(w, c.w) << c.text;
            EXPECT_EQ(h, c.h) << c.text;
        } else {
            EXPECT_EQ(w, -1) << "a refused size leaves its target alone: " << c.text;
            EXPECT_EQ(h, -1) << c.text;
        }
    }
}

// Frame rates as ffmpeg writes them.
TEST(HostOptionsTest, RatesAsNumbersRatiosAndNames)
{
    // ParseRate takes plain numbers, "N/D" ratios and a few lower-case names, bounded here by 1e-3
    // and 1e6.
    const struct {
        const char* text;
        bool ok;
        double rate;
    } cases[] = {
        {"30", true, 30.0},          {"29.97", true, 29.97},       {"30000/1001", true, 30000.0 / 1001.0},
        {"ntsc", true, 30000.0 / 1001.0}, {"pal", true, 25.0},    {"film", true, 24.0},
        {"ntsc-film", true, 24000.0 / 1001.0}, {"30/0", false, 0}, {"/1001", false, 0},
        {"30000/", false, 0},       {"NTSC", false, 0},           {"0/1", false, 0},
        {"abc", false, 0},
    };
    for (const auto& c : cases) {
        double rate = -1.0;
        // "0/1" gives a rate of 0, below the lower bound of 1e-3, so it is refused. "30/0" and
        // "NTSC" are refused as a zero denominator and an unknown name.
        EXPECT_EQ(qhost::ParseRate(c.text, 1e-3, 1e6, &rate), c.ok) << "'" << c.text << "'";
        if (c.ok)
            EXPECT_DOUBLE_EQ(rate, c.rate) << c.text;
        else
            EXPECT_EQ(rate, -1.0) << "a refused rate leaves its target alone: " << c.text;
    }
}

TEST(HostOptionsTest, WalkStopsAtTheFirstErrorInOrder)
{
    int frames = 0, w = 0, h = 0;
    bool flag = false, sized = false;
    std::vector<std::string> positional;
    // An int option limited to 1..10, a size option that also sets sized, and a flag with two
    // spellings. The callback takes positional arguments and returns an empty string to accept
    // them. The trailing text is appended to each unknown-option error.
    const qhost::OptionTable table{
        {qhost::IntOption("--frames", 1, 10, &frames), qhost::SizeOption("--size", &w, &h, &sized),
         qhost::FlagOption({"-f", "--flag"}, &flag)},
        [&](const std::string& a) {
            positional.push_back(a);
            return std::string();
        },
        " (--help lists them)",
    };
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"a", "--frames", "3", "-f", "b", "--size", "8x6"}, ""},
        {{"--frames", "11"}, "bad --frames '11' (want 1..10)"},
        {{"--size", "64x48x"}, "bad --size '64x48x' (want WxH, 1..16384)"},
        {{"--size"}, "missing value after --size"},
        {{"--colour", "red"}, "unknown option '--colour' (--help lists them)"},
        {{"-q"}, "unknown option '-q' (--help lists them)"},
        {{"--frames", "0", "--colour"}, "bad --frames '0' (want 1..10)"},
        {{"--frames=12"}, "bad --frames '12' (want 1..10)"},
        {{"--flag=1"}, "--flag takes no value"},
        {{"--colour=red"}, "unknown option '--colour=red' (--help lists them)"},
    };
    // Only the first case succeeds. Each other case must stop at its first bad argument, as the
    // third-from-last case shows: its later "--colour" goes unreported.
    for (const auto& c : cases) {
        bool help = true;
        EXPECT_EQ(qhost::ParseOptions(c.args, table, &help), c.error) << c.args.front();
        // ParseOptions clears help when no --help appears, so the true set above must not survive.
        EXPECT_FALSE(help);
    }
    // Still 3 from the first case: no refused case stored its out-of-range frame count.
    EXPECT_EQ(frames, 3);
    EXPECT_TRUE(flag);
    EXPECT_TRUE(sized);
    // Checks w == 8 and h == 6 in one comparison.
    EXPECT_EQ(w * 100 + h, 806);
    EXPECT_EQ(positional, (std::vector<std::string>{"a", "b"}));
    // "--opt=value" as ffmpeg and GNU tools take it.
    bool help = true;
    EXPECT_EQ(qhost::ParseOptions({"--frames=7", "--size=4x2"}, table, &help), "");
    EXPECT_EQ(frames, 7);
    EXPECT_EQ(w * 100 + h, 402);

    help = false;
    // --help is met first, so the walk returns success and sets help, and the unknown --colour
    // after it is never examined.
    EXPECT_EQ(qhost::ParseOptions({"--help", "--colour"}, table, &help), "");
    EXPECT_TRUE(help) << "help is answered before later mistakes";
}

// Both tools refuse a size with the same one-line message; before they
// shared the parser, qivi-bench read "64x48x" as 64x48.
TEST(HostOptionsTest, HostAndBenchRefuseASizeAlike)
{
    const std::string dir = hosttest::TestFolder("host_options_test");
    const std::string bad = "--size 64x48x";
    const std::string line = "bad --size '64x48x' (want WxH, 1..16384)\n";
    const hosttest::CliResult host = hosttest::RunHostCli(
        "render '" + std::string(hosttest::LeakyPluginPath()) + "' --frames 1 --out '" + dir + "/out' " + bad, dir);
    // Both tools exit with status 2 for a usage error and print the shared message prefixed with
    // their own name.
    EXPECT_EQ(host.exitCode, 2);
    EXPECT_EQ(host.err, "qivi-host: " + line);

    const std::string err = dir + "/bench_stderr.txt";
    // Paths are single-quoted for the shell, stderr goes to a file that is compared below, and
    // stdout is discarded.
    const std::string command = std::string("'") + QIVI_BENCH_CLI_PATH + "' '" + hosttest::LeakyPluginPath() +
                                "' " + bad + " 2>'" + err + "' >/dev/null";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, which is only read as an exit code after WIFEXITED
    // confirms a normal exit.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(hosttest::ReadAll(err), "qivi-bench: " + line);
}

} // namespace
