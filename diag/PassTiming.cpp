#include "diag/PassTiming.h"

#include "diag/TimerQueries.h"
#include "platform/Platform.h"

#include <cstdio>

namespace diag {

namespace {

constexpr int kFramesPerLine = 30;

struct PassTiming {
    bool enabled = false;
    bool created = false;
    GLuint queries[kTimingSlots] = {};
    bool pending[kTimingSlots] = {};
    double sumMs[kTimingSlots] = {};
    int open = -1;
    int frames = 0;
    // Query objects belong to one GL context: frames drawn in another are
    // not timed rather than touching names that mean nothing there.
    void* context = nullptr;
    bool frameStarted = false;
    bool frameTimed = false;
};

PassTiming g_timing;

// Read once, when the library is loaded.
[[maybe_unused]] const bool g_switchRead = [] {
    g_timing.enabled = platform::GetEnv("FX_PASS_TIMES", nullptr);
    return true;
}();

bool CanTimeThisFrame()
{
    if (!TimerQueriesAvailable())
        return false;
    void* context = platform::CurrentGLContext();
    if (!g_timing.created) {
        glGenQueries(kTimingSlots, g_timing.queries);
        g_timing.created = true;
        g_timing.context = context;
    }
    if (context != g_timing.context)
        return false;
    // Only one elapsed-time query may run at a time; a host measuring its own
    // frame keeps its query and this frame goes untimed.
    GLint hostQuery = 0;
    glGetQueryiv(GL_TIME_ELAPSED, GL_CURRENT_QUERY, &hostQuery);
    return hostQuery == 0;
}

void EndOpenStage()
{
    if (g_timing.open < 0)
        return;
    glEndQuery(GL_TIME_ELAPSED);
    g_timing.open = -1;
}

void PrintAverages()
{
    const double* s = g_timing.sumMs;
    const double n = kFramesPerLine;
    std::fprintf(stderr,
                 "passes ms: stab %.3f fields %.3f hist %.3f pre %.3f state %.3f main %.3f blit %.3f debris %.3f\n",
                 s[0] / n, s[1] / n, s[2] / n, s[3] / n, s[4] / n, s[5] / n, s[6] / n, s[7] / n);
    std::fflush(stderr);
}

}  // namespace

void OpenTimingSlot(int slot)
{
    if (!g_timing.enabled || slot < 0 || slot >= kTimingSlots)
        return;
    if (!g_timing.frameStarted) {
        g_timing.frameStarted = true;
        g_timing.frameTimed = CanTimeThisFrame();
    }
    if (!g_timing.frameTimed)
        return;
    EndOpenStage();
    glBeginQuery(GL_TIME_ELAPSED, g_timing.queries[slot]);
    g_timing.pending[slot] = true;
    g_timing.open = slot;
}

void CloseTimingFrame()
{
    if (!g_timing.enabled)
        return;
    const bool timed = g_timing.frameStarted && g_timing.frameTimed;
    g_timing.frameStarted = false;
    g_timing.frameTimed = false;
    if (!timed)
        return;
    EndOpenStage();
    for (int k = 0; k < kTimingSlots; ++k) {
        if (!g_timing.pending[k])
            continue;
        GLuint64 elapsed = 0;
        glGetQueryObjectui64v(g_timing.queries[k], GL_QUERY_RESULT, &elapsed);
        g_timing.sumMs[k] += static_cast<double>(elapsed) / 1e6;
        g_timing.pending[k] = false;
    }
    // Only timed frames count, so every line averages 30 measured frames.
    if (++g_timing.frames % kFramesPerLine == 0) {
        PrintAverages();
        for (double& sum : g_timing.sumMs)
            sum = 0.0;
    }
}

void ReleaseTimingQueries()
{
    if (!g_timing.created || platform::CurrentGLContext() != g_timing.context)
        return;
    glDeleteQueries(kTimingSlots, g_timing.queries);
    for (int k = 0; k < kTimingSlots; ++k) {
        g_timing.queries[k] = 0;
        g_timing.pending[k] = false;
    }
    g_timing.created = false;
    g_timing.context = nullptr;
}

}  // namespace diag
