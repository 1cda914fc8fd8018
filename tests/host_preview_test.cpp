// `qivi-host preview` driven by scripted sessions on a virtual X display (Xvfb):
// what the window shows must be what `render` writes, through parameter
// changes, looks and reloads of the plug-in's file.
#include "host_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

namespace {

using hosttest::CliResult;
using hosttest::HostLines;
using hosttest::Quoted;

const std::string kEcho = QIVI_PLUGIN_PATH;

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// One virtual X display for the whole suite; Xvfb picks a free display
// number itself (-displayfd) and says it once it accepts clients.
class VirtualDisplay {
public:
    bool Start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            dup2(quiet, 2);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c = 0;
        while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty())
            return false;
        name_ = ":" + number;
        return true;
    }
    void Stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    const std::string& Name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

VirtualDisplay g_display;

std::string UnderXvfb()
{
    return "DISPLAY=" + g_display.Name() + " ";
}

CliResult RunShell(const std::string& command, const std::string& dir)
{
    const std::string out = dir + "/stdout.txt", err = dir + "/stderr.txt";
    const int status = std::system((command + " >'" + out + "' 2>'" + err + "'").c_str());
    CliResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = hosttest::ReadAll(out);
    r.err = hosttest::ReadAll(err);
    return r;
}

CliResult Preview(const std::string& plugin, const std::string& args, const std::string& dir)
{
    return RunShell(UnderXvfb() + Quoted(QIVI_HOST_CLI_PATH) + " preview " + Quoted(plugin) + " " + args, dir);
}

CliResult Render(const std::string& plugin, const std::string& args, const std::string& out, const std::string& dir)
{
    return RunShell(Quoted(QIVI_HOST_CLI_PATH) + " render " + Quoted(plugin) + " " + args + " --out " + Quoted(out),
                    dir);
}

struct Shot {
    int frame = -1;
    int x = 0, y = 0, width = 0, height = 0; // output region, from the top left
};

// From "screenshot FILE: frame 9, output at 360,0 size 160x96 in 1000x600".
Shot ShotLine(const std::string& out, const std::string& file)
{
    const std::regex line("screenshot " + file + ": frame ([0-9]+), output at ([0-9]+),([0-9]+) size ([0-9]+)x([0-9]+)");
    std::smatch m;
    Shot s;
    if (std::regex_search(out, m, line)) {
        s.frame = std::stoi(m[1]);
        s.x = std::stoi(m[2]);
        s.y = std::stoi(m[3]);
        s.width = std::stoi(m[4]);
        s.height = std::stoi(m[5]);
    }
    return s;
}

// The largest channel difference between the screenshot's output region and
// a rendered frame: the window shows the premultiplied picture over black,
// the frame file keeps straight alpha. -1 when they cannot be compared.
int WorstDifference(const std::string& screenshot, const Shot& shot, const std::string& frame)
{
    int sw = 0, sh = 0, fw = 0, fh = 0;
    const std::vector<uint8_t> window = hosttest::ReadPngWithLibpng(screenshot, &sw, &sh);
    const std::vector<uint8_t> file = hosttest::ReadPngWithLibpng(frame, &fw, &fh);
    if (window.empty() || file.empty() || fw != shot.width || fh != shot.height || shot.x + fw > sw ||
        shot.y + fh > sh)
        return -1;
    int worst = 0;
    for (int y = 0; y < fh; ++y) {
        const int windowRow = sh - 1 - (shot.y + (fh - 1 - y)); // both bottom-up
        for (int x = 0; x < fw; ++x) {
            const uint8_t* f = &file[(size_t(y) * fw + x) * 4];
            const uint8_t* w = &window[(size_t(windowRow) * sw + shot.x + x) * 4];
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs((f[c] * f[3] + 127) / 255 - int(w[c])));
        }
    }
    return worst;
}

std::string FrameFile(const std::string& dir, int frame)
{
    char name[32];
    std::snprintf(name, sizeof name, "/frame_%04d.png", frame);
    return dir + name;
}

bool WaitForFile(const std::string& path, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class PreviewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { g_display.Start(); }
    static void TearDownTestSuite() { g_display.Stop(); }
    void SetUp() override
    {
        ASSERT_FALSE(g_display.Name().empty()) << "no Xvfb (xvfb from scripts/install-deps.sh)";
        dir_ = hosttest::TestFolder("host_preview_test");
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::string Script(const std::string& text)
    {
        WriteText(Path("session.txt"), text);
        return "--script " + Quoted(Path("session.txt"));
    }

    std::string dir_;
};

// The echo keeps a history, so only the same frames in the same order with
// the same values give the same picture: a `set` between frames must reach
// the plug-in before the next frame, as a keyed --set does offline.
TEST_F(PreviewTest, OutputRegionEqualsRenderedFrameThroughScriptedSets)
{
    const std::string common = "--scene figure --size 160x96";
    const CliResult p = Preview(kEcho,
                                common + " " +
                                    Script("set Decay 0.5\n"
                                           "wait 4\n"
                                           "screenshot " + Path("before.png") + "\n"
                                           "set Hue 0.1\n"
                                           "set Motion_Mode Motion\n"
                                           "wait 3\n"
                                           "screenshot " + Path("after.png") + "\n"
                                           "quit\n"),
                                dir_);
    ASSERT_EQ(p.exitCode, 0) << p.out << p.err;
    const Shot before = ShotLine(p.out, Path("before.png"));
    const Shot after = ShotLine(p.out, Path("after.png"));
    EXPECT_EQ(before.frame, 3) << p.out;
    EXPECT_EQ(after.frame, 6) << p.out;

    const CliResult changed = Render(kEcho,
                                     common + " --frames 7 --set Decay=0.5 --key Hue=3:0.5,4:0.1"
                                              " --key Motion_Mode=3:0,4:Motion",
                                     Path("changed"), dir_);
    ASSERT_EQ(changed.exitCode, 0) << changed.out << changed.err;
    const CliResult unchanged = Render(kEcho, common + " --frames 7 --set Decay=0.5", Path("unchanged"), dir_);
    ASSERT_EQ(unchanged.exitCode, 0) << unchanged.out << unchanged.err;

    EXPECT_EQ(WorstDifference(Path("before.png"), before, FrameFile(Path("changed"), 3)), 0);
    EXPECT_EQ(WorstDifference(Path("after.png"), after, FrameFile(Path("changed"), 6)), 0);
    EXPECT_GT(WorstDifference(Path("after.png"), after, FrameFile(Path("unchanged"), 6)), 8)
        << "the script's sets must show in the picture";
}

// A clip plays frame by frame at its own rate and loops at its end; until
// then the window shows what `render` makes of the same clip.
TEST_F(PreviewTest, ClipInputMatchesRenderAndLoops)
{
    const CliResult clip = Render(hosttest::LeakyPluginPath(), "--scene disc --size 80x48 --frames 4 --set Gain=0.8",
                                  Path("clip"), dir_);
    ASSERT_EQ(clip.exitCode, 0) << clip.out << clip.err;
    const std::string input = "--input " + Quoted(Path("clip"));
    const CliResult p = Preview(kEcho,
                                input + " " +
                                    Script("wait 3\nscreenshot " + Path("third.png") + "\nwait 6\nscreenshot " +
                                           Path("looped.png") + "\nquit\n"),
                                dir_);
    ASSERT_EQ(p.exitCode, 0) << p.out << p.err;
    EXPECT_EQ(ShotLine(p.out, Path("looped.png")).frame, 8) << "frames go on past the clip's end\n" << p.out;

    const CliResult r = Render(kEcho, input + " --frames 3", Path("offline"), dir_);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const Shot third = ShotLine(p.out, Path("third.png"));
    ASSERT_EQ(third.frame, 2) << p.out;
    EXPECT_EQ(WorstDifference(Path("third.png"), third, FrameFile(Path("offline"), 2)), 0);
}

// A look saved from the window renders offline into the window's frame, and
// a preview started from it shows that frame again.
TEST_F(PreviewTest, SavedLookReproducesThePreviewOfflineAndInAnotherPreview)
{
    const std::string common = "--scene figure --size 128x80";
    const std::string look = Path("chosen.params");
    const CliResult p = Preview(kEcho,
                                common + " --look " + Quoted(look) + " " +
                                    Script("set Decay 0.3\nset Tint 0.25\nset Render_Scale 50%\nkey s\nwait 5\n"
                                           "screenshot " + Path("live.png") + "\nquit\n"),
                                dir_);
    ASSERT_EQ(p.exitCode, 0) << p.out << p.err;
    const std::string text = hosttest::ReadAll(look);
    EXPECT_NE(text.find("set Decay=0.300000012"), std::string::npos) << text;
    EXPECT_NE(text.find("set Render_Scale=3"), std::string::npos) << text;

    const CliResult r = Render(kEcho, common + " --frames 5 --params " + Quoted(look), Path("offline"), dir_);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const Shot live = ShotLine(p.out, Path("live.png"));
    ASSERT_EQ(live.frame, 4) << p.out;
    EXPECT_EQ(WorstDifference(Path("live.png"), live, FrameFile(Path("offline"), 4)), 0);

    const CliResult again = Preview(kEcho, common + " --params " + Quoted(look) + " " +
                                               Script("wait 5\nscreenshot " + Path("again.png") + "\nquit\n"),
                                    dir_);
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_EQ(WorstDifference(Path("again.png"), ShotLine(again.out, Path("again.png")), FrameFile(Path("offline"), 4)),
              0);
}

// While the session runs, the plug-in's file is touched or replaced. The
// fixture's output is its input times Gain with no history, so the picture
// after the reload shows whether Gain survived, whichever library draws it.
TEST_F(PreviewTest, ReloadKeepsParameterValuesAndABrokenFileKeepsTheOldOne)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& plugin)> change;
        const char* says;
    };
    const Case cases[] = {
        {"touched",
         [](const std::string& plugin) {
             std::filesystem::last_write_time(plugin, std::filesystem::file_time_type::clock::now() +
                                                          std::chrono::seconds(5));
         },
         "reloaded "},
        {"garbage", [](const std::string& plugin) { WriteText(plugin, "not a library\n"); },
         "reload failed, the previous plug-in keeps running: cannot load"},
        {"failing instance",
         [](const std::string& plugin) {
             std::filesystem::copy_file(hosttest::BrokenPluginPath(), plugin,
                                        std::filesystem::copy_options::overwrite_existing);
         },
         "reload failed, the previous plug-in keeps running: FF_INSTANTIATE_GL(18) failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string plugin = Path("plugin.so");
        std::filesystem::copy_file(hosttest::LeakyPluginPath(), plugin,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(Path("first.png"));
        const std::string args = "--scene disc --size 96x64 " +
                                 Script("set Gain 0.5\nwait 3\nscreenshot " + Path("first.png") +
                                        "\nwait reload\nwait 2\nscreenshot " + Path("later.png") + "\nquit\n");
        CliResult p;
        std::thread session([&] { p = Preview(plugin, args, dir_); });
        const bool started = WaitForFile(Path("first.png"), 60);
        if (started)
            c.change(plugin);
        session.join();
        ASSERT_TRUE(started) << p.out << p.err;
        EXPECT_EQ(p.exitCode, 0) << p.out << p.err;
        EXPECT_NE(p.out.find(c.says), std::string::npos) << p.out;
        if (std::string(c.name) == "touched") {
            EXPECT_NE(p.out.find("parameters Fault=0 Gain=0.5"), std::string::npos) << p.out;
        }

        const Shot later = ShotLine(p.out, Path("later.png"));
        ASSERT_GT(later.frame, 3) << p.out;
        const std::string offline = Path("offline_" + std::to_string(&c - cases));
        const CliResult r = Render(hosttest::LeakyPluginPath(),
                                   "--scene disc --size 96x64 --set Gain=0.5 --frames " +
                                       std::to_string(later.frame + 1),
                                   offline, dir_);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(WorstDifference(Path("later.png"), later, FrameFile(offline, later.frame)), 0);
    }
}

// A plug-in that breaks the GL contract is shown, not stopped: the fault is
// one line naming the call, the frames go on, and what it leaks at the end
// is counted when the window closes.
TEST_F(PreviewTest, ContractViolationsAreLinesAndThePreviewGoesOn)
{
    const CliResult p = Preview(hosttest::LeakyPluginPath(),
                                "--size 64x48 " + Script("wait 2\nset Fault Viewport\nwait 3\nset Fault Leak\nwait 2\n"
                                                         "screenshot " + Path("going.png") + "\nquit\n"),
                                dir_);
    EXPECT_EQ(p.exitCode, 1) << p.out << p.err;
    EXPECT_EQ(ShotLine(p.out, Path("going.png")).frame, 6) << p.out;
    EXPECT_NE(p.err.find("violation: FF_PROCESS_OPENGL(17): GL_VIEWPORT changed"), std::string::npos) << p.err;
    EXPECT_NE(p.out.find("GL objects of the plug-in still alive"), std::string::npos) << p.out;
}

TEST_F(PreviewTest, BadInputIsOneLineAndExitTwo)
{
    WriteText(Path("bad_script.txt"), "wait 2\njump 3\n");
    WriteText(Path("not_a_clip.mp4"), "no video here");
    struct Case {
        std::string command;
        const char* mentions;
    };
    const std::string host = Quoted(QIVI_HOST_CLI_PATH) + " preview ";
    const Case cases[] = {
        {UnderXvfb() + host + "/nonexistent/plugin.so", "/nonexistent/plugin.so"},
        {UnderXvfb() + host + Quoted(kEcho) + " --input " + Quoted(Path("not_a_clip.mp4")), "not_a_clip.mp4"},
        {UnderXvfb() + host + Quoted(kEcho) + " --input " + Quoted(Path("missing.mp4")), "missing.mp4"},
        {"env -u DISPLAY -u WAYLAND_DISPLAY " + host + Quoted(kEcho), "display"},
        {UnderXvfb() + host + Quoted(kEcho) + " --script " + Quoted(Path("bad_script.txt")), "bad_script.txt:2"},
        {UnderXvfb() + host + Quoted(hosttest::BrokenPluginPath()), "FF_INSTANTIATE_GL(18) failed"},
    };
    for (const Case& c : cases) {
        const CliResult r = RunShell(c.command, dir_);
        EXPECT_EQ(r.exitCode, 2) << c.command << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.command << "\nstderr: " << r.err;
        EXPECT_EQ(HostLines(r.err), 1) << c.command << "\nstderr: " << r.err;
    }
}

} // namespace
