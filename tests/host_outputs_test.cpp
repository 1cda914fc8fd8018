// An output appears only when it is whole: a run that fails, crashes or
// hangs leaves every existing file as it was, and one rule tells which paths
// are the same file.
#include "host/core/Outputs.h"

#include "host_test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;
using hosttest::Quoted;
using hosttest::RunHostCli;
using qhost::PathRelation;

// Every file under `dir` with a hash of its bytes, the test's own logs left out.
std::map<std::string, std::string> Snapshot(const std::string& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name != "stdout.txt" && name != "stderr.txt")
            files[entry.path().lexically_relative(dir).string()] =
                std::to_string(std::hash<std::string>()(hosttest::ReadAll(entry.path().string())));
        else if (entry.is_directory())
            files[entry.path().lexically_relative(dir).string() + "/"] = "";
    }
    return files;
}

std::string Render(const std::string& plugin)
{
    return "render " + Quoted(plugin) + " --size 16x16 ";
}

TEST(HostOutputsTest, OneRuleForSameAndInside)
{
    const std::string dir = hosttest::TestFolder("host_outputs_test");
    fs::create_directories(dir + "/in/sub");
    std::ofstream(dir + "/in/a.png") << "a";
    fs::create_symlink(dir + "/in", dir + "/link");
    fs::create_hard_link(dir + "/in/a.png", dir + "/hard.png");
    const struct {
        std::string a, b;
        PathRelation relation;
    } cases[] = {
        {"/in", "/in/", PathRelation::Same},
        {"/in//", "/in/sub/..", PathRelation::Same},
        {"/in/./a.png", "/in/a.png", PathRelation::Same},
        {"/link", "/in", PathRelation::Same},
        {"/hard.png", "/in/a.png", PathRelation::Same},
        {"/link/a.png", "/in", PathRelation::Inside},
        {"/in/not/yet/made.png", "/link/", PathRelation::Inside},
        {"/in", "/link/sub/x.png", PathRelation::Holds},
        {"/in2", "/in", PathRelation::Apart},
        {"/in/sub/../a.png", "/in/b.png", PathRelation::Apart},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qhost::RelatePaths(dir + c.a, dir + c.b), c.relation) << c.a << " vs " << c.b;
    EXPECT_EQ(qhost::RelatePaths("", dir), PathRelation::Apart);
    EXPECT_EQ(qhost::WithoutTrailingSeparators("out//"), "out");
    EXPECT_EQ(qhost::WithoutTrailingSeparators("/"), "/");
}

// Whatever ends a run before its output is whole (a missing plug-in, a
// typo, a bad label, a sheet in a missing folder, a plug-in that crashes or
// hangs mid-clip) leaves the earlier outputs as they were, -y or not, and
// nothing of its own behind.
// In the sanitizer build AddressSanitizer would catch the fixture's crash and
// exit with a report of its own; a host sees the signal, so the child must too.
struct CrashesReachTheHost {
    std::string before;
    bool had = false;
    CrashesReachTheHost()
    {
        if (const char* options = std::getenv("ASAN_OPTIONS")) {
            had = true;
            before = options;
            setenv("ASAN_OPTIONS", (before + ":handle_segv=0").c_str(), 1);
        }
    }
    ~CrashesReachTheHost()
    {
        if (had)
            setenv("ASAN_OPTIONS", before.c_str(), 1);
    }
};

TEST(HostOutputsTest, AFailedRunLeavesEveryOutputAsItWas)
{
    const CrashesReachTheHost crashes;
    const std::string dir = hosttest::TestFolder("host_outputs_test");
    const std::string clip = " --out " + Quoted(dir + "/keep.mp4") + " --sheet " + Quoted(dir + "/sheet.png");
    const std::string frames = " --out " + Quoted(dir + "/frames");
    ASSERT_EQ(RunHostCli(Render(hosttest::RecordingPluginPath()) + "--frames 6" + clip, dir).exitCode, 0);
    ASSERT_EQ(RunHostCli(Render(hosttest::RecordingPluginPath()) + "--frames 6" + frames, dir).exitCode, 0);
    const auto before = Snapshot(dir);

    const struct {
        std::string args;
        const char* says;
    } cases[] = {
        {Render(dir + "/Missing.so") + "-y" + clip, "no such file"},
        {Render(hosttest::RecordingPluginPath()) + "-y --set Gian=1" + clip, "Gian"},
        {Render(hosttest::LeakyPluginPath()) + "-y --set Fault=Nope" + frames, "Nope"},
        {Render(hosttest::RecordingPluginPath()) + "-y --out " + Quoted(dir + "/keep.mp4") + " --sheet " +
             Quoted(dir + "/no/such/sheet.png"),
         "its folder does not exist"},
        {Render(hosttest::CrashingPluginPath()) + "--frames 8 -y" + clip,
         "crashed with signal 11 (Segmentation fault) in FF_PROCESS_OPENGL(17) on instance 1 at frame 4"},
        {Render(hosttest::CrashingPluginPath()) + "--frames 8 -y" + frames, "FF_PROCESS_OPENGL(17)"},
        {Render(hosttest::HangingPluginPath()) + "--frames 8 --timeout 1 -y" + clip,
         "did not finish within 1 s in FF_PROCESS_OPENGL(17) on instance 1 at frame 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = RunHostCli(c.args, dir);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(hosttest::HostLines(r.err), 1) << r.err;
        EXPECT_EQ(Snapshot(dir), before);
    }
}

TEST(HostOutputsTest, TheSheetIsNeverAnInputFrameNorARenderedOne)
{
    const std::string dir = hosttest::TestFolder("host_outputs_test");
    const std::string seq = dir + "/seq";
    ASSERT_EQ(RunHostCli(Render(hosttest::RecordingPluginPath()) + "--frames 4 --out " + Quoted(seq), dir).exitCode,
              0);
    fs::create_directories(dir + "/fs");
    const auto before = Snapshot(dir);
    const std::string render = Render(hosttest::LeakyPluginPath());
    for (const std::string& args : {
             "--input " + Quoted(seq) + " --out " + Quoted(dir + "/out") + " --sheet " +
                 Quoted(seq + "/frame_0003.png") + " -y",
             "--input " + Quoted(seq + "/frame_%04d.png") + " --out " + Quoted(dir + "/out") + " --sheet " +
                 Quoted(seq + "/sheet.png"),
             "--out " + Quoted(seq + "/") + " --sheet " + Quoted(seq + "/frame_0001.png") + " -y",
             "--out " + Quoted(dir + "/fs") + " --sheet " + Quoted(dir + "/fs/../fs/frame_0002.png"),
             "--out " + Quoted(dir + "/clip.mp4") + " --sheet " + Quoted(dir + "/clip.mp4"),
         }) {
        SCOPED_TRACE(args);
        const auto r = RunHostCli(render + args, dir);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(hosttest::HostLines(r.err), 1) << r.err;
        EXPECT_EQ(r.err.find("[plugin log]"), std::string::npos) << "the plug-in was called: " << r.err;
        EXPECT_EQ(Snapshot(dir), before);
    }
    // Beside the frames under a name of its own, a sheet is fine.
    EXPECT_EQ(RunHostCli(render + "--out " + Quoted(dir + "/fs") + " --sheet " + Quoted(dir + "/fs/sheet.png"), dir)
                  .exitCode,
              0);
}

// A hang costs the time limit once: the checks after it are not run.
TEST(HostOutputsTest, CheckSkipsTheChecksAfterAHang)
{
    const std::string dir = hosttest::TestFolder("host_outputs_test");
    const auto r = RunHostCli("check " + Quoted(hosttest::HangingPluginPath()) + " --timeout 1 --cycles 2 --cost-frames 2",
                              dir);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("did not finish within 1 s in FF_PROCESS_OPENGL(17)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("SKIP  frame cost"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("not run: the plug-in hung in"), std::string::npos) << r.out;
}

} // namespace
