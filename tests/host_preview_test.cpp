// `qivi-host preview` driven by scripted sessions on a virtual X display (Xvfb):
// what the window shows must be what `render` writes, through parameter
// changes, looks and reloads of the plug-in's file.
#include "host_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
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

// The window shows premultiplied colour over a checkerboard of 16-pixel
// squares (0.4 and 0.6 grey, counted from the framebuffer's lower left); the
// frame file keeps straight alpha.
int OverCheckerboard(const uint8_t* straight, int channel, int column, int rowFromBottom)
{
    const int grey = ((column / 16 + rowFromBottom / 16) & 1) == 0 ? 102 : 153;
    const int alpha = straight[3];
    return (straight[channel] * alpha + 127) / 255 + ((255 - alpha) * grey + 127) / 255;
}

// Columns [from, to) of the top `rows` rows; -1: to the end.
struct Part {
    int from = 0, to = -1, rows = -1;
};

// The largest channel difference between the screenshot's output region (or
// a part of it) and a rendered frame. -1 when they cannot be compared.
int WorstDifference(const std::string& screenshot, const Shot& shot, const std::string& frame, Part part = {})
{
    int sw = 0, sh = 0, fw = 0, fh = 0;
    const std::vector<uint8_t> window = hosttest::ReadPngWithLibpng(screenshot, &sw, &sh);
    const std::vector<uint8_t> file = hosttest::ReadPngWithLibpng(frame, &fw, &fh);
    if (window.empty() || file.empty() || fw != shot.width || fh != shot.height || shot.x + fw > sw ||
        shot.y + fh > sh)
        return -1;
    int worst = 0;
    for (int y = part.rows < 0 ? 0 : fh - part.rows; y < fh; ++y) {
        const int windowRow = sh - 1 - (shot.y + (fh - 1 - y)); // both bottom-up
        for (int x = part.from; x < (part.to < 0 ? fw : part.to); ++x) {
            const uint8_t* f = &file[(size_t(y) * fw + x) * 4];
            const uint8_t* w = &window[(size_t(windowRow) * sw + shot.x + x) * 4];
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(OverCheckerboard(f, c, shot.x + x, windowRow) - int(w[c])));
        }
    }
    return worst;
}

// For a picture shown larger than the frame: the share of the frame's pixels
// that the screenshot shows within 8 levels at the centre of each pixel's
// block (filtering blurs the edges between pixels, not their centres).
double ShareNearScaled(const std::string& screenshot, const Shot& shot, const std::string& frame)
{
    int sw = 0, sh = 0, fw = 0, fh = 0;
    const std::vector<uint8_t> window = hosttest::ReadPngWithLibpng(screenshot, &sw, &sh);
    const std::vector<uint8_t> file = hosttest::ReadPngWithLibpng(frame, &fw, &fh);
    if (window.empty() || file.empty() || shot.width <= 0)
        return -1.0;
    int near = 0;
    for (int y = 0; y < fh; ++y) {
        const int fromTop = shot.y + int((fh - 1 - y + 0.5) * shot.height / fh);
        const int windowRow = sh - 1 - fromTop;
        for (int x = 0; x < fw; ++x) {
            const int column = shot.x + int((x + 0.5) * shot.width / fw);
            const uint8_t* f = &file[(size_t(y) * fw + x) * 4];
            const uint8_t* w = &window[(size_t(windowRow) * sw + column) * 4];
            int worst = 0;
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(OverCheckerboard(f, c, column, windowRow) - int(w[c])));
            near += worst <= 8;
        }
    }
    return double(near) / double(fw * fh);
}

// The share of the screenshot's top `rows` rows of the output region that
// show the status line's red.
double StatusShare(const std::string& screenshot, const Shot& shot, int rows)
{
    int sw = 0, sh = 0;
    const std::vector<uint8_t> window = hosttest::ReadPngWithLibpng(screenshot, &sw, &sh);
    if (window.empty() || shot.width <= 0)
        return -1.0;
    int red = 0;
    for (int y = shot.y; y < shot.y + rows; ++y) {
        for (int x = shot.x; x < shot.x + shot.width; ++x) {
            const uint8_t* w = &window[(size_t(sh - 1 - y) * sw + x) * 4];
            red += std::abs(w[0] - 140) <= 3 && w[1] <= 24 && w[2] <= 24;
        }
    }
    return double(red) / double(rows * shot.width);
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

    EXPECT_LE(WorstDifference(Path("before.png"), before, FrameFile(Path("changed"), 3)), 1);
    EXPECT_LE(WorstDifference(Path("after.png"), after, FrameFile(Path("changed"), 6)), 1);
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
    EXPECT_LE(WorstDifference(Path("third.png"), third, FrameFile(Path("offline"), 2)), 1);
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
    EXPECT_LE(WorstDifference(Path("live.png"), live, FrameFile(Path("offline"), 4)), 1);

    const CliResult again = Preview(kEcho, common + " --params " + Quoted(look) + " " +
                                               Script("wait 5\nscreenshot " + Path("again.png") + "\nquit\n"),
                                    dir_);
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_LE(WorstDifference(Path("again.png"), ShotLine(again.out, Path("again.png")), FrameFile(Path("offline"), 4)),
              1);
}

// As a build leaves a library it is still writing: cut inside its code.
void WriteTruncated(const std::string& from, const std::string& to)
{
    const std::string bytes = hosttest::ReadAll(from);
    WriteText(to, bytes.substr(0, bytes.size() / 8));
}

// While the session runs, the plug-in's file is touched or replaced. The
// fixture's output is its input times Gain with no history, so the picture
// after the reload shows whether Gain survived, whichever library draws it.
// A failed reload is a status line over the picture until dismissed; a half
// written library (a build in progress) is one of them, never a crash.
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
        {"truncated", [](const std::string& plugin) { WriteTruncated(hosttest::LeakyPluginPath(), plugin); },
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
                                        "\nwait reload\nscreenshot " + Path("status.png") + "\nkey x\nwait 2\n"
                                        "screenshot " + Path("later.png") + "\nquit\n");
        CliResult p;
        std::thread session([&] { p = Preview(plugin, args, dir_); });
        const bool started = WaitForFile(Path("first.png"), 60);
        if (started)
            c.change(plugin);
        session.join();
        ASSERT_TRUE(started) << p.out << p.err;
        EXPECT_EQ(p.exitCode, 0) << p.out << p.err;
        EXPECT_NE(p.out.find(c.says), std::string::npos) << p.out;
        const bool failed = std::string(c.name) != "touched";
        if (!failed) {
            EXPECT_NE(p.out.find("parameters Fault=0 Gain=0.5"), std::string::npos) << p.out;
        }
        const double status = StatusShare(Path("status.png"), ShotLine(p.out, Path("status.png")), 8);
        EXPECT_EQ(status > 0.5, failed) << "share of the status line's red over the picture: " << status;

        const Shot later = ShotLine(p.out, Path("later.png"));
        ASSERT_GT(later.frame, 3) << p.out;
        const std::string offline = Path("offline_" + std::to_string(&c - cases));
        const CliResult r = Render(hosttest::LeakyPluginPath(),
                                   "--scene disc --size 96x64 --set Gain=0.5 --frames " +
                                       std::to_string(later.frame + 1),
                                   offline, dir_);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_LE(WorstDifference(Path("later.png"), later, FrameFile(offline, later.frame)), 1)
            << "dismissed, the status line leaves the picture whole";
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

// Paused means the clip holds still, not the plug-in: a change goes through
// it with the held frame at once.
TEST_F(PreviewTest, ChangesWhilePausedShowOnTheHeldFrame)
{
    const CliResult p = Preview(hosttest::LeakyPluginPath(),
                                "--scene disc --size 64x48 " +
                                    Script("wait 3\nkey space\nwait 2\nset Gain 0.25\nwait 1\nscreenshot " +
                                           Path("paused.png") + "\nquit\n"),
                                dir_);
    ASSERT_EQ(p.exitCode, 0) << p.out << p.err;
    const Shot paused = ShotLine(p.out, Path("paused.png"));
    EXPECT_EQ(paused.frame, 2) << p.out;
    const CliResult r = Render(hosttest::LeakyPluginPath(), "--scene disc --size 64x48 --frames 3 --set Gain=0.25",
                               Path("offline"), dir_);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_LE(WorstDifference(Path("paused.png"), paused, FrameFile(Path("offline"), 2)), 1);
}

// A look file this session did not write is replaced only when s comes twice,
// and then whole; script values take labels with spaces and are kept within
// their range with render's warning.
TEST_F(PreviewTest, LooksAreReplacedOnlyWhenAskedTwice)
{
    const std::string look = Path("mine.params");
    WriteText(look, "# mine\n");
    const std::string common = "--scene disc --size 64x36 --look " + Quoted(look) + " ";
    const std::string sets = "set Material Leaf Paper\nset Decay 5\n";
    const CliResult once = Preview(kEcho, common + Script(sets + "key s\nwait 1\nquit\n"), dir_);
    EXPECT_EQ(once.exitCode, 0) << once.out << once.err;
    EXPECT_EQ(hosttest::ReadAll(look), "# mine\n");
    EXPECT_NE(once.out.find(look + " exists: press s again to replace it"), std::string::npos) << once.out;
    EXPECT_NE(once.err.find("qivi-host: warning: Decay is kept within its range 0 .. 0.99"), std::string::npos)
        << once.err;

    const CliResult twice = Preview(kEcho, common + Script(sets + "key s\nkey s\nwait 1\nquit\n"), dir_);
    EXPECT_EQ(twice.exitCode, 0) << twice.out << twice.err;
    const std::string text = hosttest::ReadAll(look);
    EXPECT_NE(text.find("set Material=4\n"), std::string::npos) << text;
    EXPECT_NE(text.find("set Decay=0.99000001\n"), std::string::npos) << text;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
}

// The views: from the A/B wipe, i shows the input; the wipe shows the input
// left of its divider and the output right of it (1:1 beside the panel); h
// hides the panel and the picture grows to the window at its own aspect; f
// puts the output alone on a fullscreen window (Xvfb's one 1600x1000 screen).
TEST_F(PreviewTest, WipeInputKeyAndFitWithoutThePanel)
{
    const std::string common = "--scene figure --size 160x96";
    const CliResult p = Preview(kEcho,
                                common + " " +
                                    Script("wait 3\nkey v\nwipe 0.25\nscreenshot " + Path("wipe.png") +
                                           "\nkey i\nscreenshot " + Path("input.png") + "\nkey i\nkey h\nscreenshot " +
                                           Path("fit.png") + "\nkey f\nscreenshot-output " + Path("full.png") +
                                           "\nquit\n"),
                                dir_);
    ASSERT_EQ(p.exitCode, 0) << p.out << p.err;
    const CliResult output = Render(kEcho, common + " --frames 3", Path("output"), dir_);
    ASSERT_EQ(output.exitCode, 0) << output.out << output.err;
    const CliResult input =
        Render(hosttest::LeakyPluginPath(), common + " --frames 3", Path("input"), dir_); // Gain 1 passes it through
    ASSERT_EQ(input.exitCode, 0) << input.out << input.err;

    const Shot wipe = ShotLine(p.out, Path("wipe.png"));
    ASSERT_EQ(wipe.width, 160) << p.out;
    const int divider = 40, rows = 56; // the labels sit below
    EXPECT_LE(WorstDifference(Path("wipe.png"), wipe, FrameFile(Path("input"), 2), Part{0, divider - 2, rows}), 1);
    EXPECT_LE(WorstDifference(Path("wipe.png"), wipe, FrameFile(Path("output"), 2), Part{divider + 2, -1, rows}), 1);
    EXPECT_GT(WorstDifference(Path("wipe.png"), wipe, FrameFile(Path("output"), 2), Part{0, divider - 2, rows}), 8)
        << "the echo's trails differ from the input";
    EXPECT_LE(WorstDifference(Path("input.png"), ShotLine(p.out, Path("input.png")), FrameFile(Path("input"), 2)), 1);

    // 160x96 in the 520x600 window: 3.25 times, centred.
    const Shot fit = ShotLine(p.out, Path("fit.png"));
    EXPECT_EQ(fit.x, 0);
    EXPECT_EQ(fit.y, 144);
    EXPECT_EQ(fit.width, 520);
    EXPECT_EQ(fit.height, 312);
    EXPECT_GT(ShareNearScaled(Path("fit.png"), fit, FrameFile(Path("output"), 2)), 0.95);

    const std::regex full("screenshot-output .*: frame 2, output at 0,20 size 1600x960 in 1600x1000");
    ASSERT_TRUE(std::regex_search(p.out, full)) << p.out;
    const Shot fullShot{2, 0, 20, 1600, 960};
    EXPECT_GT(ShareNearScaled(Path("full.png"), fullShot, FrameFile(Path("output"), 2)), 0.95);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Beat information goes out with every frame as render --bpm sends it, and
// taps change it: in a script, taps 30 frames apart are 120 BPM.
TEST_F(PreviewTest, BpmAndTapsReachThePluginAsBeatInformation)
{
    const std::string record = Path("record.txt");
    const CliResult p =
        RunShell("QIVI_RECORD_FILE=" + Quoted(record) + " " + UnderXvfb() + Quoted(QIVI_HOST_CLI_PATH) + " preview " +
                     Quoted(hosttest::RecordingPluginPath()) + " --size 32x24 --bpm 90 " +
                     Script("wait 3\nkey t\nwait 30\nkey t\nwait 30\nkey t\nwait 3\nquit\n"),
                 dir_);
    ASSERT_EQ(p.exitCode, 0) << p.out << p.err;
    EXPECT_NE(p.out.find("tempo 120.0 BPM (tapped)"), std::string::npos) << p.out;
    const std::vector<std::string> lines = Lines(hosttest::ReadAll(record));
    ASSERT_GE(lines.size(), 66u);
    EXPECT_NE(lines[1].find("bpm=90 bar=0.006250"), std::string::npos) << lines[1];
    EXPECT_NE(lines[32].find("bpm=90 "), std::string::npos) << lines[32];
    // The bar starts at the first tap (frame 3).
    EXPECT_NE(lines[40].find("bpm=120 bar=0.308333"), std::string::npos) << lines[40];
}

std::string OscPadded(std::string text)
{
    text.push_back('\0');
    while (text.size() % 4)
        text.push_back('\0');
    return text;
}

std::string OscMessage(const std::string& address, const std::string& tags, const std::string& arguments)
{
    return OscPadded(address) + OscPadded("," + tags) + arguments;
}

std::string OscFloat(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const char bytes[4] = {char(bits >> 24), char(bits >> 16), char(bits >> 8), char(bits)};
    return std::string(bytes, 4);
}

// A UDP socket on the loopback, as a controller would use.
class OscSender {
public:
    OscSender()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&self), sizeof self);
        timeval wait{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~OscSender() { close(fd_); }
    int Port() const
    {
        sockaddr_in self{};
        socklen_t size = sizeof self;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&self), &size);
        return ntohs(self.sin_port);
    }
    void Send(int port, const std::string& packet)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // Datagrams until one holds `last` or none comes for 5 s.
    std::vector<std::string> ReceiveUntil(const std::string& last)
    {
        std::vector<std::string> packets;
        char buffer[2048];
        for (ssize_t n; (n = recv(fd_, buffer, sizeof buffer, 0)) > 0;) {
            packets.emplace_back(buffer, size_t(n));
            if (packets.back().find(last) != std::string::npos)
                break;
        }
        return packets;
    }

private:
    int fd_ = -1;
};

int WaitForOscPort(const std::string& stdoutFile)
{
    const std::regex line("listening for OSC on UDP port ([0-9]+)");
    for (int i = 0; i < 600; ++i) {
        std::smatch m;
        const std::string out = hosttest::ReadAll(stdoutFile);
        if (std::regex_search(out, m, line))
            return std::stoi(m[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

// Values by name (raw or label, kept within range), the parameter list to a
// query and taps; packets that are not OSC or fit no command are lines only.
TEST_F(PreviewTest, OscSetsValuesAnswersTheListAndIgnoresMalformedPackets)
{
    const std::string record = Path("record.txt"), look = Path("remote.params");
    const std::string args = "--size 32x24 --osc 0 --look " + Quoted(look) + " " +
                             Script("wait osc 6\nwait 1\nkey s\nwait osc 8\nwait 1\nquit\n");
    CliResult p;
    std::thread session([&] {
        p = RunShell("QIVI_RECORD_FILE=" + Quoted(record) + " " + UnderXvfb() + Quoted(QIVI_HOST_CLI_PATH) +
                         " preview " + Quoted(hosttest::RecordingPluginPath()) + " " + args,
                     dir_);
    });
    const int port = WaitForOscPort(Path("stdout.txt"));
    OscSender sender;
    std::vector<std::string> answer;
    if (port > 0) {
        sender.Send(port, OscMessage("/qivi/Level", "f", OscFloat(25.0f)));
        sender.Send(port, OscMessage("/qivi/Mode", "s", OscPadded("High")));
        sender.Send(port, "not OSC at all");
        sender.Send(port, OscPadded("/qivi/Level") + OscPadded(",f")); // its float is missing
        sender.Send(port, OscMessage("/qivi/Nope", "f", OscFloat(1.0f)));
        sender.Send(port, OscMessage("/qivi/params", "", ""));
        answer = sender.ReceiveUntil("/qivi/params/end");
        // Two taps some frames apart set a tempo.
        sender.Send(port, OscMessage("/qivi/tap", "", ""));
        const size_t frames = Lines(hosttest::ReadAll(record)).size();
        for (int i = 0; i < 600 && Lines(hosttest::ReadAll(record)).size() < frames + 20; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sender.Send(port, OscMessage("/qivi/tap", "", ""));
    }
    session.join();
    ASSERT_GT(port, 0) << p.out << p.err;
    EXPECT_EQ(p.exitCode, 0) << p.out << p.err;
    EXPECT_NE(p.err.find("warning: Level is kept within its range 0 .. 10"), std::string::npos) << p.err;
    EXPECT_NE(p.out.find("osc: /qivi/Nope: unknown parameter: Nope"), std::string::npos) << p.out;
    size_t ignored = 0;
    for (size_t at = 0; (at = p.out.find("osc: ignored", at)) != std::string::npos; ++at)
        ++ignored;
    EXPECT_EQ(ignored, 2u) << p.out;

    const std::string text = hosttest::ReadAll(look);
    EXPECT_NE(text.find("set Level=10\n"), std::string::npos) << text;
    EXPECT_NE(text.find("set Mode=2\n"), std::string::npos) << text;
    const std::vector<std::string> frames = Lines(hosttest::ReadAll(record));
    ASSERT_FALSE(frames.empty());
    EXPECT_NE(frames.back().find("Level=10 Mode=2"), std::string::npos) << frames.back();

    EXPECT_NE(p.out.find(" BPM (tapped)"), std::string::npos) << p.out;
    ASSERT_EQ(answer.size(), 4u) << "one message a parameter and the end";
    EXPECT_EQ(answer[0].rfind(OscPadded("/qivi/param"), 0), 0u);
    EXPECT_NE(answer[0].find(OscPadded("Level")), std::string::npos);
    EXPECT_NE(answer[1].find(OscPadded("High")), std::string::npos) << "an option lists its labels";
    EXPECT_EQ(answer[3].rfind(OscPadded("/qivi/params/end"), 0), 0u);
}

// A clip dropped onto the window becomes the input; a plug-in dropped onto
// it takes the running one's place.
TEST_F(PreviewTest, DroppedClipAndPluginAreShown)
{
    const CliResult clip = Render(hosttest::LeakyPluginPath(), "--scene disc --size 80x48 --frames 4 --set Gain=0.8",
                                  Path("clip"), dir_);
    ASSERT_EQ(clip.exitCode, 0) << clip.out << clip.err;
    const std::string other = Path("other plug-in.so");
    std::filesystem::copy_file(hosttest::RecordingPluginPath(), other);
    const CliResult p = Preview(hosttest::LeakyPluginPath(),
                                "--scene figure --size 80x48 " +
                                    Script("set Gain 0.5\nwait 2\ndrop " + Path("clip") + "\nwait 3\nscreenshot " +
                                           Path("dropped.png") + "\ndrop " + other + "\nwait 2\nquit\n"),
                                dir_);
    ASSERT_EQ(p.exitCode, 0) << p.out << p.err;
    EXPECT_NE(p.out.find("input: clip"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("loaded " + other + ": Recording Pass (REC1)"), std::string::npos) << p.out;
    const CliResult r = Render(hosttest::LeakyPluginPath(),
                               "--input " + Quoted(Path("clip")) + " --frames 3 --set Gain=0.5", Path("offline"), dir_);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_LE(WorstDifference(Path("dropped.png"), ShotLine(p.out, Path("dropped.png")), FrameFile(Path("offline"), 2)),
              1);
}

// A lost X connection ends the process from inside Xlib; the plug-in's
// private copy must not stay behind in the temporary folder.
TEST_F(PreviewTest, ALostDisplayLeavesNoPrivateCopy)
{
    VirtualDisplay own;
    ASSERT_TRUE(own.Start());
    const std::string temporary = Path("tmp");
    std::filesystem::create_directories(temporary);
    CliResult p;
    std::thread session([&] {
        p = RunShell("TMPDIR=" + Quoted(temporary) + " DISPLAY=" + own.Name() + " " + Quoted(QIVI_HOST_CLI_PATH) +
                         " preview " + Quoted(hosttest::LeakyPluginPath()) + " --size 32x24 " +
                         Script("wait 2\nscreenshot " + Path("first.png") + "\nwait 20000\nquit\n"),
                     dir_);
    });
    const bool started = WaitForFile(Path("first.png"), 60);
    own.Stop();
    session.join();
    ASSERT_TRUE(started) << p.out << p.err;
    EXPECT_EQ(p.exitCode, 2) << p.out << p.err;
    EXPECT_NE(p.err.find("qivi-host: lost the connection to the display"), std::string::npos) << p.err;
    EXPECT_TRUE(std::filesystem::is_empty(temporary)) << std::filesystem::directory_iterator(temporary)->path();
}

TEST_F(PreviewTest, BadInputIsOneLineAndExitTwo)
{
    WriteText(Path("bad_script.txt"), "wait 2\njump 3\n");
    WriteText(Path("not_a_clip.mp4"), "no video here");
    const OscSender taken; // holds a UDP port the preview cannot listen on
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
        {UnderXvfb() + host + Quoted(kEcho) + " --osc 70000", "bad --osc '70000'"},
        {UnderXvfb() + host + Quoted(kEcho) + " --osc " + std::to_string(taken.Port()), "cannot listen for OSC"},
    };
    for (const Case& c : cases) {
        const CliResult r = RunShell(c.command, dir_);
        EXPECT_EQ(r.exitCode, 2) << c.command << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.command << "\nstderr: " << r.err;
        EXPECT_EQ(HostLines(r.err), 1) << c.command << "\nstderr: " << r.err;
    }
}

} // namespace
