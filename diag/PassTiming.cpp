#include "diag/PassTiming.h"

#include "ffgl/ContextIdentity.h"
#include "diag/TimerQueries.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>

namespace diag {

namespace {

constexpr int kFramesPerLine = 30;

// Process-wide: the eight query objects and the sums of the stage times.
// Query objects belong to one GL context, the first that times a frame:
// frames drawn in another are not timed rather than touching names that mean
// nothing there. Hosts may render from several threads, each in its own
// context, so this is locked; the lock covers the bookkeeping only, never a
// GL call (reading a result waits for the GPU).
struct SharedTiming {
    std::mutex mutex;
    ffglex::ContextKey owner = nullptr;  // the context that made the queries
    bool created = false;
    GLuint queries[kTimingSlots] = {};
    double sumMs[kTimingSlots] = {};
    const char* names[kTimingSlots] = {};
    int frames = 0;
};

SharedTiming& Shared()
{
    static SharedTiming shared;
    return shared;
}

// The frame in progress on this thread. A frame runs from its first slot to
// its collection on one thread, in one context.
struct FrameTiming {
    bool started = false;
    bool timed = false;
    int open = -1;
    GLuint queries[kTimingSlots] = {};
    bool pending[kTimingSlots] = {};
    const char* names[kTimingSlots] = {};
};

thread_local FrameTiming t_frame;

// Read once, when the library is loaded.
const bool g_enabled = platform::GetEnv("FX_PASS_TIMES", nullptr);

// Whether this frame is timed; the queries of a timed frame are copied into
// the thread's frame record.
bool ClaimFrame()
{
    if (!TimerQueriesAvailable())
        return false;
    ffglex::ContextKey context = ffglex::CurrentContextKey();
    SharedTiming& shared = Shared();
    bool create = false;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        if (!shared.owner) {
            shared.owner = context;
            create = true;
        }
        else if (shared.owner != context || !shared.created) {
            return false;
        }
        else {
            std::copy(std::begin(shared.queries), std::end(shared.queries), t_frame.queries);
        }
    }
    if (create) {
        // Only this context's thread touches the queries until they are
        // published: every other context sees an owner that is not its own.
        glGenQueries(kTimingSlots, t_frame.queries);
        std::lock_guard<std::mutex> lock(shared.mutex);
        std::copy(std::begin(t_frame.queries), std::end(t_frame.queries), shared.queries);
        shared.created = true;
    }
    // Only one elapsed-time query may run at a time; a host measuring its own
    // frame keeps its query and this frame goes untimed.
    GLint hostQuery = 0;
    glGetQueryiv(GL_TIME_ELAPSED, GL_CURRENT_QUERY, &hostQuery);
    return hostQuery == 0;
}

void EndOpenStage()
{
    if (t_frame.open < 0)
        return;
    glEndQuery(GL_TIME_ELAPSED);
    t_frame.open = -1;
}

// One write of the whole line, so that lines of other threads never land
// inside it.
void PrintAverages(const double* s, const char* const* names)
{
    const double n = kFramesPerLine;
    char line[256] = "passes ms:";
    size_t used = std::strlen(line);
    for (int k = 0; k < kTimingSlots && names[k]; ++k) {
        const int wrote = std::snprintf(line + used, sizeof line - used, " %s %.3f", names[k], s[k] / n);
        if (wrote < 0)
            return;
        used = std::min(sizeof line - 1, used + static_cast<size_t>(wrote));
    }
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
}

}  // namespace

void OpenTimingSlot(int slot, const char* name)
{
    if (!g_enabled || slot < 0 || slot >= kTimingSlots)
        return;
    if (!t_frame.started) {
        t_frame.started = true;
        t_frame.timed = ClaimFrame();
    }
    if (!t_frame.timed)
        return;
    EndOpenStage();
    glBeginQuery(GL_TIME_ELAPSED, t_frame.queries[slot]);
    t_frame.pending[slot] = true;
    t_frame.names[slot] = name;
    t_frame.open = slot;
}

void CloseTimingFrame()
{
    if (!g_enabled)
        return;
    const bool timed = t_frame.started && t_frame.timed;
    t_frame.started = false;
    t_frame.timed = false;
    if (!timed)
        return;
    EndOpenStage();
    double frameMs[kTimingSlots] = {};
    for (int k = 0; k < kTimingSlots; ++k) {
        if (!t_frame.pending[k])
            continue;
        GLuint64 elapsed = 0;
        glGetQueryObjectui64v(t_frame.queries[k], GL_QUERY_RESULT, &elapsed);
        frameMs[k] = static_cast<double>(elapsed) / 1e6;
        t_frame.pending[k] = false;
    }
    // Only timed frames count, so every line averages 30 measured frames.
    double line[kTimingSlots];
    const char* names[kTimingSlots];
    bool print = false;
    {
        SharedTiming& shared = Shared();
        std::lock_guard<std::mutex> lock(shared.mutex);
        for (int k = 0; k < kTimingSlots; ++k) {
            shared.sumMs[k] += frameMs[k];
            if (t_frame.names[k])
                shared.names[k] = t_frame.names[k];
        }
        if (++shared.frames % kFramesPerLine == 0) {
            print = true;
            std::copy(std::begin(shared.sumMs), std::end(shared.sumMs), line);
            std::copy(std::begin(shared.names), std::end(shared.names), names);
            std::fill(std::begin(shared.sumMs), std::end(shared.sumMs), 0.0);
        }
    }
    if (print)
        PrintAverages(line, names);
}

void ReleaseTimingQueries()
{
    if (!g_enabled)
        return;
    const ffglex::ContextKey context = ffglex::CurrentContextKey();
    GLuint queries[kTimingSlots];
    {
        SharedTiming& shared = Shared();
        std::lock_guard<std::mutex> lock(shared.mutex);
        if (!shared.created || context != shared.owner)
            return;
        std::copy(std::begin(shared.queries), std::end(shared.queries), queries);
        std::fill(std::begin(shared.queries), std::end(shared.queries), 0u);
        shared.created = false;
        shared.owner = nullptr;
    }
    glDeleteQueries(kTimingSlots, queries);
}

}  // namespace diag
