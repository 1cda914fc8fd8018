// Diagnostics: the user folder list, the performance log's switch, window
// and line, and its GL objects. The log runs on a clock the tests set, so
// its 3-second checks and 5-second windows pass in milliseconds.
#include "diag/Clock.h"
#include "diag/PerfLog.h"
#include "diag/UserFolders.h"
#include "platform/Platform.h"
#include "support/EffectHarness.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qtest::EffectHarness;
using qtest::HostTarget;
using qtest::RGBA;
using qtest::TestTexture;
using PassThrough = qtest::PassThroughEffect<2>;

// Sets or removes an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// ---- The user folder list ----------------------------------------------------

TEST(UserFolders, LinuxListIsTheDocumentsFolderWithQivFX)
{
    struct Case {
        const char* xdg;  // nullptr: unset
        const char* home;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"/data/My Docs", "/home/vj", {"/data/My Docs/QivFX/"}},
        {nullptr, "/home/vj", {"/home/vj/Documents/QivFX/"}},
        {"", "/home/vj", {"/home/vj/Documents/QivFX/"}},  // empty means unset, as XDG has it
        {nullptr, "", {"/Documents/QivFX/"}},             // an empty HOME still names the root
        {nullptr, nullptr, {}},
        {"/media/\xc3\xa9t\xc3\xa9", nullptr, {"/media/\xc3\xa9t\xc3\xa9/QivFX/"}},
    };
    // The Windows profile variables mean nothing here.
    ScopedEnv oneDrive("OneDrive", "/mnt/onedrive");
    ScopedEnv profile("USERPROFILE", "/mnt/profile");
    ScopedEnv pub("PUBLIC", "/mnt/public");
    for (const Case& c : cases) {
        ScopedEnv xdg("XDG_DOCUMENTS_DIR", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(diag::BuildUserFolderList(platform::DocumentsFolder()), c.expected)
            << "XDG_DOCUMENTS_DIR=" << (c.xdg ? c.xdg : "(unset)") << " HOME=" << (c.home ? c.home : "(unset)");
    }
}

TEST(UserFolders, ProcessListIsKeptOnceItHasEntries)
{
    std::vector<std::string> first;
    {
        ScopedEnv xdg("XDG_DOCUMENTS_DIR", "/first");
        first = diag::UserFolderList();
    }
    ASSERT_FALSE(first.empty()) << "HOME or XDG_DOCUMENTS_DIR gives at least one entry";
    ScopedEnv xdg("XDG_DOCUMENTS_DIR", "/second");
    EXPECT_EQ(diag::UserFolderList(), first);
    EXPECT_EQ(&diag::UserFolderList(), &diag::UserFolderList());

    const std::vector<std::string> replaced = {"/a/", "/b/"};
    diag::OverrideUserFolderList(&replaced);
    EXPECT_EQ(diag::UserFolderList(), replaced);
    diag::OverrideUserFolderList(nullptr);
    EXPECT_EQ(diag::UserFolderList(), first);
}

// ---- The log line --------------------------------------------------------------

struct ParsedLine {
    std::string date, name;
    int width = 0, height = 0, scale = 0;
    double fps = 0, gpu = 0, gpuMax = 0, cpu = 0, cpuMax = 0;
};

// Reads one line back field by field, column widths included.
std::optional<ParsedLine> ParsePerfLine(const std::string& line)
{
    static const std::regex pattern(
        R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)  (.{16,}?)  ( *\d+)x(\d+ *) scale ( *\d+)%  ( *[\d.]+) fps  )"
        R"(gpu ( *-?[\d.]+) ms \(max ( *[\d.]+)\)  cpu ( *[\d.]+) ms \(max ( *[\d.]+)\)$)");
    std::smatch m;
    if (!std::regex_match(line, m, pattern))
        return std::nullopt;
    ParsedLine p;
    p.date = m[1];
    p.name = m[2];
    // The minimum widths of the format: 5, 5, 3, 5, 6, 6, 5, 5 columns.
    const int widths[] = {5, 5, 3, 5, 6, 6, 5, 5};
    for (int i = 0; i < 8; ++i)
        if (m[3 + i].length() < widths[i])
            return std::nullopt;
    p.width = std::stoi(m[3]);
    p.height = std::stoi(m[4]);
    p.scale = std::stoi(m[5]);
    p.fps = std::stod(m[6]);
    p.gpu = std::stod(m[7]);
    p.gpuMax = std::stod(m[8]);
    p.cpu = std::stod(m[9]);
    p.cpuMax = std::stod(m[10]);
    return p;
}

std::vector<std::string> ReadLines(const fs::path& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The last line of a log that must hold `count` lines, parsed; a failure
// says what was found instead.
std::optional<ParsedLine> LastLineOf(const fs::path& log, size_t count)
{
    const std::vector<std::string> lines = ReadLines(log);
    if (lines.size() != count) {
        ADD_FAILURE() << log << " holds " << lines.size() << " lines, not " << count;
        return std::nullopt;
    }
    auto parsed = ParsePerfLine(lines.back());
    if (!parsed)
        ADD_FAILURE() << "not a log line: " << lines.back();
    return parsed;
}

// The calendar clock of the tests: 2026-01-01 00:00:00 UTC, read in UTC.
constexpr int64_t kWallNanos = 1767225600LL * 1000000000LL;
int64_t FakeWall() { return kWallNanos; }

class UtcZone {
public:
    UtcZone()
    {
        m_tz.emplace("TZ", "UTC0");
        tzset();
    }
    ~UtcZone()
    {
        m_tz.reset();
        tzset();
    }

private:
    std::optional<ScopedEnv> m_tz;
};

TEST(PerfLine, FieldsAndEdgeValues)
{
    UtcZone utc;
    diag::PerfWindow sampled;
    sampled.AddCpu(2.0);
    sampled.AddCpu(4.0);
    sampled.AddGpu(1000000, 4000000);   // 3 ms
    sampled.AddGpu(5000000, 5000000);   // equal: no sample
    sampled.AddGpu(9000000, 2000000);   // backwards: no sample
    sampled.AddGpu(10000000, 11000000); // 1 ms
    diag::PerfWindow noGpu;
    noGpu.AddCpu(12.5);

    struct Case {
        const char* what;
        std::string name;
        int w, h;
        float scale;
        double seconds;
        diag::PerfWindow window;
        ParsedLine expected;
    };
    const Case cases[] = {
        {"sampled window", "Qivi Echo", 1920, 1080, 1.0f, 2.0, sampled,
         {"2026-01-01 00:00:00", "Qivi Echo       ", 1920, 1080, 100, 1.0, 2.0, 3.0, 3.0, 4.0}},
        {"no GPU sample, 75%", "Sixteen chars!!!", 5120, 2880, 0.75f, 5.0, noGpu,
         {"2026-01-01 00:00:00", "Sixteen chars!!!", 5120, 2880, 75, 0.2, -1.0, 0.0, 12.5, 12.5}},
        {"empty window and name", "", 16, 16, 0.5f, 0.0, diag::PerfWindow{},
         {"2026-01-01 00:00:00", std::string(16, ' '), 16, 16, 50, 0.0, -1.0, 0.0, 0.0, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = diag::FormatPerfLine(kWallNanos, c.name, c.w, c.h, c.scale, c.seconds, c.window);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        const auto p = ParsePerfLine(text.substr(0, text.size() - 1));
        ASSERT_TRUE(p) << text;
        EXPECT_EQ(p->date, c.expected.date);
        EXPECT_EQ(p->name, c.expected.name);
        EXPECT_EQ(p->width, c.expected.width);
        EXPECT_EQ(p->height, c.expected.height);
        EXPECT_EQ(p->scale, c.expected.scale);
        EXPECT_DOUBLE_EQ(p->fps, c.expected.fps);
        EXPECT_DOUBLE_EQ(p->gpu, c.expected.gpu);
        EXPECT_DOUBLE_EQ(p->gpuMax, c.expected.gpuMax);
        EXPECT_DOUBLE_EQ(p->cpu, c.expected.cpu);
        EXPECT_DOUBLE_EQ(p->cpuMax, c.expected.cpuMax);
    }
    EXPECT_NE(diag::FormatPerfLine(kWallNanos, "", 1, 1, 0.75f, 1.0, noGpu).find(" scale  75%  "), std::string::npos)
        << "75 sits right-aligned in three columns";
}

// ---- The log in frames ---------------------------------------------------------

// The monotonic clock of the tests. Every read moves it on by 2 ms, so a
// frame that reads it at its start and its end costs 2 ms of CPU time.
int64_t g_nowNs = 0;
constexpr int64_t kReadStepNs = 2000000;
int64_t FakeMonotonic()
{
    const int64_t now = g_nowNs;
    g_nowNs += kReadStepNs;
    return now;
}

// One instance with the log's clocks, folders and switch under the test's
// control; two candidate folders, "first" and "second".
class PerfLogFrames : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = fs::path(QIVI_BINARY_DIR) / "diag_test" /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(m_root);
        fs::create_directories(First());
        fs::create_directories(Second());
        m_folders = {First().string() + "/", Second().string() + "/"};
        diag::OverrideUserFolderList(&m_folders);
        diag::SetClocks(&FakeMonotonic, &FakeWall);
        diag::ResetPerfSwitch();
        m_fx.emplace(kW, kH);
        ASSERT_TRUE(m_fx->Ok());
        m_input.emplace(kW, kH, std::vector<RGBA>(kW * kH, RGBA{0.2f, 0.4f, 0.1f, 1.0f}));
        m_out.emplace(kW, kH);
    }
    void TearDown() override
    {
        m_out.reset();
        m_input.reset();
        m_fx.reset();
        diag::ResetPerfSwitch();
        diag::SetClocks(nullptr, nullptr);
        diag::OverrideUserFolderList(nullptr);
    }

    fs::path First() const { return m_root / "first" / "QivFX"; }
    fs::path Second() const { return m_root / "second" / "QivFX"; }
    static void Touch(const fs::path& file) { std::ofstream(file) << ""; }

    // One frame whose diagnostics start at `seconds`.
    void FrameAt(double seconds)
    {
        g_nowNs = std::llround(seconds * 1e9);
        const FFGLTextureStruct info = m_input->Info();
        ASSERT_EQ(m_fx->Render(&info, *m_out), FF_SUCCESS);
        // Lets the timestamps land, as a host's buffer swap would.
        glFinish();
    }
    // Frames every second from `from` up to and including `to`.
    void FramesFromTo(double from, double to)
    {
        for (double t = from; t <= to + 1e-9; t += 1.0)
            FrameAt(t);
    }

    static constexpr int kW = 32, kH = 24;
    UtcZone m_utc;
    ScopedEnv m_noPerfEnv{"FX_PERF", nullptr};
    fs::path m_root;
    std::vector<std::string> m_folders;
    std::optional<EffectHarness<PassThrough>> m_fx;
    std::optional<TestTexture> m_input;
    std::optional<HostTarget> m_out;
};

TEST_F(PerfLogFrames, SwitchFileInTheSecondFolderStartsTheLogThere)
{
    FrameAt(100.0);  // checks: no switch anywhere
    EXPECT_FALSE(m_fx->Effect().Info().perfLog.active);
    Touch(Second() / "perf_on");
    FrameAt(101.0);
    FrameAt(102.9);
    EXPECT_FALSE(m_fx->Effect().Info().perfLog.active) << "the switch is looked at every 3 seconds only";
    FrameAt(103.0);
    ASSERT_TRUE(m_fx->Effect().Info().perfLog.active) << "on within one check";
    EXPECT_EQ(m_fx->Effect().Info().perfLog.folder, m_folders[1]);

    FramesFromTo(104.0, 107.0);
    EXPECT_FALSE(fs::exists(Second() / "perf.log")) << "nothing before the window is full";
    FrameAt(108.0);  // ends at 108.002: five seconds after the switch was found
    EXPECT_FALSE(fs::exists(First() / "perf.log"));
    const auto p = LastLineOf(Second() / "perf.log", 1);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->date, "2026-01-01 00:00:00");
    EXPECT_EQ(p->width, kW);
    EXPECT_EQ(p->height, kH);
    EXPECT_EQ(p->scale, 100);
    // Six frames, 103.0 to 108.0, over 5.002 seconds.
    EXPECT_NEAR(p->fps, 6.0 / 5.002, 0.05);
    EXPECT_DOUBLE_EQ(p->cpu, 2.0);
    EXPECT_DOUBLE_EQ(p->cpuMax, 2.0);
    EXPECT_GT(p->gpu, 0.0) << "timestamps arrive without the log waiting for them";
    EXPECT_GE(p->gpuMax, p->gpu);
    EXPECT_TRUE(m_fx->Effect().Info().perfLog.queriesCreated);
}

TEST_F(PerfLogFrames, DeletingTheSwitchStopsAndANewOneStartsAFreshWindow)
{
    const fs::path log = First() / "perf.log";
    Touch(First() / "perf_on");
    FrameAt(10.0);
    ASSERT_TRUE(m_fx->Effect().Info().perfLog.active);
    FramesFromTo(11.0, 15.0);
    ASSERT_EQ(ReadLines(log).size(), 1u);

    fs::remove(First() / "perf_on");
    FrameAt(16.0);  // the check at 16.0 finds the file gone
    EXPECT_FALSE(m_fx->Effect().Info().perfLog.active);
    FrameAt(19.0);
    FrameAt(22.0);
    EXPECT_EQ(ReadLines(log).size(), 1u) << "no lines while switched off";

    Touch(First() / "perf_on");
    FrameAt(25.0);  // the next check
    ASSERT_TRUE(m_fx->Effect().Info().perfLog.active);
    FramesFromTo(26.0, 29.0);
    EXPECT_EQ(ReadLines(log).size(), 1u) << "the fresh window is five seconds long";
    FrameAt(30.0);
    const auto p = LastLineOf(log, 2);
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->fps, 6.0 / 5.002, 0.05) << "only the frames since switching on again";
}

TEST_F(PerfLogFrames, UnwritableLogLosesTheLineAndRestartsTheWindow)
{
    // FX_PERF alone (an empty value counts) writes into the first folder.
    ScopedEnv perf("FX_PERF", "");
    const fs::path log = First() / "perf.log";
    fs::create_directory(log);  // a folder where the file should be
    FrameAt(50.0);
    ASSERT_TRUE(m_fx->Effect().Info().perfLog.active);
    EXPECT_EQ(m_fx->Effect().Info().perfLog.folder, m_folders[0]);
    FramesFromTo(51.0, 55.0);  // the line at 55.0 is lost; frames still succeed
    EXPECT_TRUE(fs::is_directory(log));

    fs::remove(log);
    FramesFromTo(56.0, 59.0);
    EXPECT_FALSE(fs::exists(log)) << "the window restarted when the line was lost, at 55.002";
    FrameAt(60.25);
    const auto p = LastLineOf(log, 1);
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->fps, 5.0 / 5.25, 0.05) << "frames 56.0 to 60.25 only";

    // A log folder that cannot hold a file, for root as well: its parent is a
    // plain file. The next scan hands it to the instance; the line due at
    // 65.25 is lost and no file appears anywhere.
    const fs::path plain = m_root / "plain";
    Touch(plain);
    m_folders[0] = (plain / "QivFX").string() + "/";
    FramesFromTo(61.0, 67.0);
    EXPECT_EQ(m_fx->Effect().Info().perfLog.folder, m_folders[0]);
    EXPECT_TRUE(m_fx->Effect().Info().perfLog.active);
    EXPECT_EQ(ReadLines(log).size(), 1u) << "no line went to the old folder";
    EXPECT_TRUE(fs::is_regular_file(plain));
    FrameAt(70.5);
    EXPECT_EQ(ReadLines(log).size(), 1u);
}

TEST_F(PerfLogFrames, WithoutTimerQueriesTheGpuColumnIsMinusOne)
{
    // A driver without timer queries, as GLEW would report it.
    struct NoQueryCounter {
        PFNGLQUERYCOUNTERPROC saved = __glewQueryCounter;
        NoQueryCounter() { __glewQueryCounter = nullptr; }
        ~NoQueryCounter() { __glewQueryCounter = saved; }
    };
    Touch(First() / "perf_on");
    {
        NoQueryCounter lacking;
        FramesFromTo(70.0, 75.0);
    }
    EXPECT_FALSE(m_fx->Effect().Info().perfLog.queriesCreated);
    const auto p = LastLineOf(First() / "perf.log", 1);
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->gpu, -1.0);
    EXPECT_DOUBLE_EQ(p->gpuMax, 0.0);
    EXPECT_DOUBLE_EQ(p->cpu, 2.0);
}

TEST_F(PerfLogFrames, GLReleaseDeletesTheLogQueries)
{
    FrameAt(200.0);  // warm, log off
    const int warm = qhost::CountLiveGLObjects();
    Touch(First() / "perf_on");
    FramesFromTo(203.0, 206.0);  // each of the four pairs in use once
    ASSERT_TRUE(m_fx->Effect().Info().perfLog.queriesCreated);
    EXPECT_EQ(qhost::CountLiveGLObjects(), warm + 8) << "four pairs of timestamp queries";
    FrameAt(207.0);
    EXPECT_EQ(qhost::CountLiveGLObjects(), warm + 8) << "steady frames create none";

    m_fx->Effect().DeInitGL();
    EXPECT_FALSE(m_fx->Effect().Info().perfLog.queriesCreated);
    EXPECT_FALSE(m_fx->Effect().Info().perfLog.active);
    const int released = qhost::CountLiveGLObjects();

    // A new GL life logs again from its next check, with new queries that
    // the next release takes back to the same count.
    FFGLViewportStruct vp{0, 0, kW, kH};
    ASSERT_EQ(m_fx->Effect().InitGL(&vp), FF_SUCCESS);
    FrameAt(209.0);  // the instance's next check
    EXPECT_TRUE(m_fx->Effect().Info().perfLog.active);
    EXPECT_TRUE(m_fx->Effect().Info().perfLog.queriesCreated);
    m_fx->Effect().DeInitGL();
    EXPECT_EQ(qhost::CountLiveGLObjects(), released);
    ASSERT_EQ(m_fx->Effect().InitGL(&vp), FF_SUCCESS);  // for the harness's own release
}

TEST_F(PerfLogFrames, PassTimingIsDecidedWhenTheLibraryLoads)
{
    if (std::getenv("FX_PASS_TIMES"))
        GTEST_SKIP() << "this process was started with FX_PASS_TIMES";
    // Setting it after the library was loaded changes nothing.
    ScopedEnv passTimes("FX_PASS_TIMES", "1");
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 30; ++i)
        FrameAt(300.0 + 0.01 * i);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("passes ms:"), std::string::npos) << err;
}

}  // namespace
