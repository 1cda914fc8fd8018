// Parameter automation as it reaches a plug-in: the recording fixture writes
// the values it holds at every frame, one line a frame.
#include "host/core/Runner.h"

#include "host_test_support.h"

#include <cstdio>
#include <cstdlib>

namespace {

using hosttest::Quoted;

// One frame's values as the recording fixture writes them. An option is recorded as its index and
// a boolean as 0 or 1, both as floats.
struct Recorded {
    float level, mode, flag;
};

// Keeps only lines where all four fields parse, so stray output and an empty record give no
// frames. The frame number is read but dropped, so callers index frames by their order in the
// file.
std::vector<Recorded> ReadRecord(const std::string& path)
{
    std::vector<Recorded> frames;
    std::istringstream lines(hosttest::ReadAll(path));
    for (std::string line; std::getline(lines, line);) {
        int frame = 0;
        Recorded r{};
        // sscanf returns 4 only when every field matched; a line cut short or with another layout
        // is skipped, not half filled.
        if (std::sscanf(line.c_str(), "frame=%d Level=%f Mode=%f Flag=%f", &frame, &r.level, &r.mode, &r.flag) == 4)
            frames.push_back(r);
    }
    return frames;
}

// The fixture reads the variable at every frame, in this process too.
class RecordFile {
public:
    // Points the fixture at a fresh record file in the test folder for as long as this object
    // lives.
    explicit RecordFile(const std::string& dir) : path_(dir + "/record.txt")
    {
        // Deleting the old record first keeps lines from an earlier run or loop pass from adding
        // to this one's count.
        std::remove(path_.c_str());
        // The final 1 overwrites any value already set, so each pass records to its own path.
        setenv("QIVI_RECORD_FILE", path_.c_str(), 1);
    }
    // Unsetting stops later renders in this process from recording. The file itself stays for the
    // test to read.
    ~RecordFile() { unsetenv("QIVI_RECORD_FILE"); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Runs the same three automations twice, once sending only changed parameters and once sending all
// of them every frame, and expects identical per-frame values from the recording fixture either
// way.
TEST(HostAutomationTest, RampsAndKeysReachThePluginInBothCallOrders)
{
    const std::string dir = hosttest::TestFolder("host_automation_test");
    // Level is ranged 0..10 (raw values), Mode an option Low/Mid/High = 0/1/2,
    // Flag a boolean.
    std::vector<qhost::Automation> automations;
    // Level ramps over the whole run, Mode is keyed Low at frame 0 and High at frame 5, and Flag
    // is keyed 0 at frame 0 and 1 at frame 6.
    for (const auto& [kind, text] : {std::pair<const char*, const char*>{"ramp", "Level=0:10"},
                                     {"key", "Mode=0:Low,5:High"},
                                     {"key", "Flag=0:0,6:1"}}) {
        qhost::Automation a;
        std::string error;
        // A parse failure ends the test here with the parser's own message.
        ASSERT_TRUE(qhost::ParseAutomation(kind, text, &a, &error)) << error;
        automations.push_back(a);
    }
    // A ramp from 0 to 10 across 11 frames moves (10 - 0) / (11 - 1) = 1 per frame.
    const float level[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Options and switches take the nearest value they have: 0.4 -> Low, 0.8 -> Mid.
    const float mode[] = {0, 0, 1, 1, 2, 2, 2, 2, 2, 2, 2};
    // Flag moves from 0 to 1 over frames 0..6, so frame 2 is at 0.33 and stays 0, and frame 3 is
    // at 0.5 and already reads 1.
    const float flag[] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
    for (bool everyFrame : {false, true}) {
        SCOPED_TRACE(everyFrame ? "all parameters every frame" : "changed parameters only");
        // Made inside the loop so each call order starts from an empty record.
        RecordFile record(dir);
        qhost::RenderOptions o;
        o.pluginPath = hosttest::RecordingPluginPath();
        o.width = 16;
        o.height = 16;
        // Must match the 11 entries of each expected array above.
        o.frames = 11;
        o.setAllEveryFrame = everyFrame;
        o.automations = automations;
        qhost::RenderReport report;
        std::string error;
        ASSERT_TRUE(qhost::RunRender(o, report, &error)) << error;
        EXPECT_TRUE(report.Clean());
        const std::vector<Recorded> got = ReadRecord(record.Path());
        ASSERT_EQ(got.size(), 11u);
        for (size_t f = 0; f < got.size(); ++f) {
            EXPECT_FLOAT_EQ(got[f].level, level[f]) << "frame " << f;
            // Exact comparison, because an option or switch must arrive as a whole value and never
            // as an in-between float.
            EXPECT_EQ(got[f].mode, mode[f]) << "frame " << f;
            EXPECT_EQ(got[f].flag, flag[f]) << "frame " << f;
        }
    }
}

TEST(HostAutomationTest, ParameterFileReadsLikeTheCommandLine)
{
    const std::string dir = hosttest::TestFolder("host_automation_test");
    // As editors save one: a byte order mark, spaces around '=', names in any case.
    std::ofstream(dir + "/look.txt") << "\xEF\xBB\xBF# a kept look\n"
                                        "ramp level = 10:0\n"
                                        "\n"
                                        "--key Mode=0:2,3:0\n"
                                        "  FLAG = 1  \n";
    RecordFile record(dir);
    // The file carries Level, Mode and Flag, so none of them comes from the command line here.
    const auto r = hosttest::RunHostCli("render " + Quoted(hosttest::RecordingPluginPath()) +
                                            " --size 24x16 --frames 5 --params " + Quoted(dir + "/look.txt") +
                                            " --sheet " + Quoted(dir + "/sheet.png") + " --out " + Quoted(dir + "/out"),
                                        dir);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // stderr is captured to a file, so the progress line the CLI would show must not appear.
    EXPECT_EQ(r.err.find("frame 1 of"), std::string::npos) << "no progress line when stderr is a file";
    const std::vector<Recorded> got = ReadRecord(record.Path());
    ASSERT_EQ(got.size(), 5u);
    // Ramp 10:0 over 5 frames steps by -10 / 4 = -2.5 per frame.
    const float level[] = {10, 7.5f, 5, 2.5f, 0};
    // Mode keyed 2 at frame 0 and 0 at frame 3 gives 1.33 and 0.67 on frames 1 and 2, and both
    // round to Mid (1).
    const float mode[] = {2, 1, 1, 0, 0};
    for (size_t f = 0; f < got.size(); ++f) {
        EXPECT_FLOAT_EQ(got[f].level, level[f]) << "frame " << f;
        EXPECT_EQ(got[f].mode, mode[f]) << "frame " << f;
        // The file's bare "FLAG = 1" line, with no verb, holds Flag at 1 on every frame.
        EXPECT_EQ(got[f].flag, 1.0f) << "frame " << f;
    }
    // Five frames: every one is a column, the inputs above the outputs.
    int w = 0, h = 0;
    const std::vector<uint8_t> sheet = hosttest::ReadPngWithLibpng(dir + "/sheet.png", &w, &h);
    ASSERT_FALSE(sheet.empty());
    // Each frame is a 24-pixel column plus a 4-pixel gap, with one more 4-pixel border: 5 * 28 + 4
    // = 144.
    EXPECT_EQ(w, 5 * (24 + 4) + 4);
    // Two rows, inputs and outputs, each 16 pixels plus a gap, with a final border: 2 * 20 + 4 =
    // 44.
    EXPECT_EQ(h, 2 * (16 + 4) + 4);
}

// Display names and option labels with spaces, as the effect has them: the
// look renders exactly as the same values given by number.
TEST(HostAutomationTest, ALookFileTakesNamesAndLabelsWithSpaces)
{
    const std::string dir = hosttest::TestFolder("host_automation_test");
    // Names and labels here carry spaces and odd case, with extra padding and a trailing comment,
    // all of which the parser must accept.
    std::ofstream(dir + "/look.txt") << "\xEF\xBB\xBFMotion Mode = Motion\n"
                                        "set Material =  Leaf Paper   # drifts down\n"
                                        "Scope=Full Frame\n"
                                        "render scale = 50%\n";
    // Both renders share this prefix, so Debris is on in each and only the look differs.
    const std::string render = "render " + Quoted(QIVI_PLUGIN_PATH) + " --size 48x27 --frames 4 --set Debris=1 ";
    const auto byLabel = hosttest::RunHostCli(render + "--params " + Quoted(dir + "/look.txt") + " --out " +
                                                  Quoted(dir + "/label"),
                                              dir);
    ASSERT_EQ(byLabel.exitCode, 0) << byLabel.err;
    // The look must apply without a single warning.
    EXPECT_EQ(byLabel.err, "");
    // These numbers are what the test holds the labels above to: Motion is 1, Leaf Paper 4, Full
    // Frame 0 and 50% 3.
    const auto byNumber = hosttest::RunHostCli(render +
                                                   "--set Motion_Mode=1 --set Material=4 --set Scope=0 "
                                                   "--set Render_Scale=3 --out " + Quoted(dir + "/number"),
                                               dir);
    ASSERT_EQ(byNumber.exitCode, 0) << byNumber.err;
    // Tolerance 0 means exit 0 only when every pixel of the two renders matches.
    const auto same = hosttest::RunHostCli(
        "compare " + Quoted(dir + "/label") + " " + Quoted(dir + "/number") + " --tolerance 0", dir);
    EXPECT_EQ(same.exitCode, 0) << same.out;
}

TEST(HostAutomationTest, ValuesReachThePluginWithinItsRangeAndOptionsByTheirLabels)
{
    const std::string dir = hosttest::TestFolder("host_automation_test");
    // The file's values lose to the command line's; '#' comments out the rest of a line.
    std::ofstream(dir + "/look.txt") << "set Level=1  # the file's level\nMode=Mid#High\n";
    const std::string look = " --params " + Quoted(dir + "/look.txt");
    // Level rests at 2.5 and Mode at Low when nothing sets them, as the "hIGh" case shows.
    const struct {
        std::string options;
        std::vector<float> level, mode; // three frames
        const char* warning;            // the one line on stderr, or none
    } cases[] = {
        {"--set Level=15", {10, 10, 10}, {0, 0, 0}, "Level is kept within its range 0 .. 10"},
        {"--ramp Level=-10:10", {0, 0, 10}, {0, 0, 0}, "Level is kept within its range 0 .. 10"},
        {"--set Mode=hIGh", {2.5f, 2.5f, 2.5f}, {2, 2, 2}, nullptr},
        {look, {1, 1, 1}, {1, 1, 1}, nullptr},
        {look + " --set Level=7 --set Mode=Low", {7, 7, 7}, {0, 0, 0}, nullptr},
        {"--set Level=7" + look, {7, 7, 7}, {1, 1, 1}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        RecordFile record(dir);
        const auto r = hosttest::RunHostCli("render " + Quoted(hosttest::RecordingPluginPath()) +
                                                " --size 16x16 --frames 3 -y --out " + Quoted(dir + "/out") + " " + c.options,
                                            dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::vector<Recorded> got = ReadRecord(record.Path());
        ASSERT_EQ(got.size(), 3u);
        for (size_t f = 0; f < got.size(); ++f) {
            EXPECT_FLOAT_EQ(got[f].level, c.level[f]) << "frame " << f;
            EXPECT_EQ(got[f].mode, c.mode[f]) << "frame " << f;
        }
        // A clamp warns once. Cases with no warning must leave stderr entirely empty.
        if (c.warning) {
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
            EXPECT_EQ(hosttest::HostLines(r.err), 1) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
    }
    // An option takes nothing but its own labels and values.
    for (const char* bad : {"Mode=5", "Mode=1.5", "Mode=Loud"}) {
        const auto r = hosttest::RunHostCli("render " + Quoted(hosttest::RecordingPluginPath()) +
                                                " --size 16x16 --frames 3 -y --out " + Quoted(dir + "/out") +
                                                " --set " + bad,
                                            dir);
        EXPECT_EQ(r.exitCode, 2) << bad;
        EXPECT_NE(r.err.find("(one of Low, Mid, High)"), std::string::npos) << r.err;
        EXPECT_EQ(hosttest::HostLines(r.err), 1) << r.err;
    }
}

// Parsing alone, with no plug-in: each malformed text is rejected, and the message shows the form
// that was expected.
TEST(HostAutomationTest, MalformedAutomationIsRefusedWithItsForm)
{
    const struct {
        const char* kind;
        const char* text;
        const char* mentions;
    } cases[] = {
        {"set", "Level", "want Name=Value"},
        {"set", "=1", "want Name=Value"},
        {"ramp", "Level=1", "want Name=A:B"},
        {"ramp", "Level=:1", "want Name=A:B"},
        {"key", "Level=1", "FRAME:V"},
        {"key", "Level=x:1", "FRAME:V"},
        {"key", "Level=0:1,", "FRAME:V"},
        {"key", "Level=-2:1", "FRAME:V"},
        {"wobble", "Level=1", "unknown automation"},
    };
    for (const auto& c : cases) {
        qhost::Automation a;
        std::string error;
        EXPECT_FALSE(qhost::ParseAutomation(c.kind, c.text, &a, &error)) << c.kind << " " << c.text;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    }
}

TEST(HostAutomationTest, UnknownNamesListTheParametersAndBadKeysAreNamed)
{
    const std::string dir = hosttest::TestFolder("host_automation_test");
    std::ofstream(dir + "/bad.txt") << "set Gain=1\nramp Nope=0:1\n";
    std::ofstream(dir + "/malformed.txt") << "set Gain=1\nramp Gain\n";
    // The messages below show that the leaky fixture's parameters are Fault and Gain.
    const std::string render = "render " + Quoted(hosttest::LeakyPluginPath()) + " --size 16x16 --frames 3 --out " +
                               Quoted(dir + "/out") + " ";
    const struct {
        std::string args;
        const char* mentions;
    } cases[] = {
        {"--set Nope=1", "unknown parameter: Nope (parameters: Fault, Gain)"},
        {"--ramp Nope=0:1", "unknown parameter: Nope (parameters: Fault, Gain)"},
        {"--key Nope=0:1,2:0", "unknown parameter: Nope (parameters: Fault, Gain)"},
        {"--params " + Quoted(dir + "/bad.txt"), "unknown parameter: Nope (parameters: Fault, Gain)"},
        {"--params " + Quoted(dir + "/malformed.txt"), "malformed.txt:2"},
        {"--params " + Quoted(dir + "/missing.txt"), "cannot read parameter file"},
        {"--key Gain=2:1,1:0", "must rise"},
        {"--key Fault=0:None,1:Sideways", "bad value for Fault: Sideways"},
    };
    // Every case is refused before rendering, with exit 2 and a single line on stderr.
    for (const auto& c : cases) {
        const auto r = hosttest::RunHostCli(render + c.args, dir);
        EXPECT_EQ(r.exitCode, 2) << c.args;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ(hosttest::HostLines(r.err), 1) << r.err;
    }
    // All cases share this output path, so its absence after the loop shows that no refused run
    // wrote frames.
    EXPECT_FALSE(std::filesystem::exists(dir + "/out"));
}

} // namespace
