// Two host threads, each with a GL context and an instance of its own, drive
// one loaded plug-in at the same time, as hosts with a preview and an output
// do. This runner is also built with ThreadSanitizer (scripts/test-sanitizers.sh).
#include "host/check/CheckThreads.h"
#include "host/core/Plugin.h"
#include "threads/ThreadTestKit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace {

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

using threadtest::LoadEcho;

int FirstDifference(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b)
{
    for (size_t f = 0; f < std::min(a.size(), b.size()); ++f)
        if (a[f] != b[f])
            return int(f);
    return a.size() == b.size() ? -1 : int(std::min(a.size(), b.size()));
}

// Random parameters every 25 frames (render scales, materials, debris on most
// of the time): no crash, no GL error or state change, no invalid pixel, no GL
// object left, and every frame as the same instance draws it alone.
TEST(Threads, TwoContextsOnTwoThreadsDrawAsEachAlone)
{
    // The picture follows the host's time, not the wall clock.
    setenv("FX_DEMO_CLOCK", "1", 1);
    std::unique_ptr<qhost::Plugin> plugin = LoadEcho();
    ASSERT_TRUE(plugin);
    qhost::ThreadRunOptions run;
    run.frames = 3000;

    qhost::ThreadLaneResult alone[2];
    for (int lane = 0; lane < 2; ++lane) {
        alone[lane] = qhost::RunThreadLane(*plugin, run, lane);
        ASSERT_TRUE(alone[lane].problems.empty()) << Joined(alone[lane].problems);
        ASSERT_EQ(alone[lane].frameHashes.size(), size_t(run.frames));
    }
    // The comparison below means something only when the pictures move and
    // the two lanes differ.
    EXPECT_GT(std::set<uint64_t>(alone[0].frameHashes.begin(), alone[0].frameHashes.end()).size(), 1000u);
    EXPECT_NE(FirstDifference(alone[0].frameHashes, alone[1].frameHashes), -1);

    const std::vector<qhost::ThreadLaneResult> together = qhost::RunThreadLanesTogether(*plugin, run);
    for (int lane = 0; lane < 2; ++lane) {
        SCOPED_TRACE("thread " + std::to_string(lane + 1));
        EXPECT_TRUE(together[size_t(lane)].problems.empty()) << Joined(together[size_t(lane)].problems);
        EXPECT_EQ(FirstDifference(together[size_t(lane)].frameHashes, alone[lane].frameHashes), -1)
            << "first frame that differs from the same frame drawn alone";
    }
}

// The host releases an instance of context 2 with context 1 current (and asks
// it for a frame there first): nothing of context 1 is touched, its other
// instance draws on, and context 2 gets its objects back at its next call.
TEST(Threads, ReleaseWithAnotherContextCurrentWaitsForItsOwnContext)
{
    std::unique_ptr<qhost::Plugin> plugin = LoadEcho();
    ASSERT_TRUE(plugin);
    const std::vector<std::string> problems = qhost::WrongContextReleaseProblems(*plugin);
    EXPECT_TRUE(problems.empty()) << Joined(problems);
}

}  // namespace
