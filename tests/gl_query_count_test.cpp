// How often the plug-in asks the driver for GL state, counted by qivi-bench:
// on drivers that run GL on a worker thread every query waits for it, so a
// frame asks a bounded number of times whatever the features, and calls that
// draw nothing ask nothing.
#include "host_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kMaxQueriesPerFrame = 32;

struct QueryFigures {
    int p50 = -1, max = -1;
    long long withoutGL = -1;
};

QueryFigures BenchQueries(const std::string& sets, const std::string& dir)
{
    const std::string out = dir + "/bench.txt";
    const std::string command = std::string("'") + QIVI_BENCH_CLI_PATH + "' '" + QIVI_PLUGIN_PATH +
                                "' --no-reference --frames 3 --warmup 4 --size 160x90 " + sets + " >'" + out +
                                "' 2>&1";
    QueryFigures q;
    if (std::system(command.c_str()) != 0)
        return q;
    const std::string text = hosttest::ReadAll(out);
    const size_t at = text.find("GL state queries a frame");
    if (at != std::string::npos)
        std::sscanf(text.c_str() + at, "GL state queries a frame p50 %d max %d in calls without GL work %lld", &q.p50,
                    &q.max, &q.withoutGL);
    return q;
}

TEST(GLQueryCount, AFrameAsksAtMost32TimesAndSettingAParameterNever)
{
    const std::string dir = hosttest::TestFolder("gl_query_count_test");
    const struct {
        const char* name;
        const char* sets;
    } cases[] = {
        {"defaults", ""},
        {"debris into the host's framebuffer",
         "--set Scope=Person --set Debris=1 --set Material=Solid --set Studio_3D=1 --set Inertia=2 "
         "--set Motion_Mode=1"},
        {"every feature",
         "--set Scope=Person --set Debris=1 --set Material=Solid --set Studio_3D=1 --set Inertia=2 "
         "--set Motion_Mode=1 --set Render_Scale=50%"},
        // Debris alive (its check of the host's draw buffers before a blit
        // included) with a host that keeps a uniform buffer of its own bound.
        {"debris over a host's uniform buffer",
         "--warmup 40 --host-uniform-buffer --set Scope=Person --set Debris=1 --set Material=Solid --set Inertia=2 "
         "--set Motion_Mode=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QueryFigures q = BenchQueries(c.sets, dir);
        ASSERT_GE(q.max, 0) << hosttest::ReadAll(dir + "/bench.txt");
        EXPECT_LE(q.max, kMaxQueriesPerFrame);
        EXPECT_EQ(q.withoutGL, 0);
    }
}

}  // namespace
