// The performance log of one effect instance: while switched on (FX_PERF, or
// a "perf_on" file in a user folder), every 5 seconds one line with the frame
// rate and the GPU and CPU time per frame is appended to "perf.log".
#pragma once

#include "ffgl/GL.h"

#include <cstdint>
#include <string>

namespace diag {

// Frame times gathered over one window.
struct PerfWindow {
    double cpuSumMs = 0.0;
    double cpuMaxMs = 0.0;
    double gpuSumMs = 0.0;
    double gpuMaxMs = 0.0;
    int frames = 0;
    int gpuSamples = 0;

    void AddCpu(double ms);
    // GPU timestamps in nanoseconds; a pair out of order is no sample.
    void AddGpu(uint64_t startNs, uint64_t endNs);
};

// One line of "perf.log", newline included.
std::string FormatPerfLine(int64_t wallNanos, const std::string& pluginName, int width, int height,
                           float renderScale, double windowSeconds, const PerfWindow& window);

// Read-outs for tests.
struct PerfLogInfo {
    bool active = false;          // lines are being written
    bool queriesCreated = false;  // the timestamp queries exist
    std::string folder;           // where "perf.log" goes
};

class PerfLog {
public:
    // Early in the frame, before the first stage.
    void BeginFrame();
    // As the last step of a completed frame, with the host viewport's size.
    void EndFrame(int viewportWidth, int viewportHeight, float renderScale);
    // In GL release: deletes the timestamp queries.
    void Release();

    PerfLogInfo Info() const { return {m_active, m_queriesCreated, m_folder}; }

private:
    static constexpr int kPairs = 4;

    void CheckSwitch(double now);
    bool EnsureQueries();
    void CollectFinishedPairs();
    void WriteLine(int width, int height, float renderScale, double now) const;

    bool m_active = false;
    bool m_queriesCreated = false;
    GLuint m_queries[2 * kPairs] = {};  // start of pair k at 2k, its end at 2k + 1
    bool m_pending[kPairs] = {};
    int m_currentPair = 0;
    double m_nextCheck = 0.0;
    double m_nextWrite = 0.0;
    double m_windowStart = 0.0;
    double m_frameStart = 0.0;
    PerfWindow m_window;
    std::string m_folder;
};

// For tests: forgets the process-wide switch so the next check scans again.
void ResetPerfSwitch();

}  // namespace diag
