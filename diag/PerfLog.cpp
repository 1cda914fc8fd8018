#include "diag/PerfLog.h"

#include "diag/Clock.h"
#include "diag/TimerQueries.h"
#include "diag/UserFolders.h"
#include "ffgl/FFGLPluginInfo.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace diag {

namespace {

constexpr double kCheckInterval = 3.0;
constexpr double kScanInterval = 3.0;
constexpr double kWindowSeconds = 5.0;
// A scan time this far ahead means the clock stepped back.
constexpr double kClockStepBack = 10.0;

// Shared by every instance of the process: the folder scan touches the file
// system, so it runs at most once per scan interval however many instances
// look at the switch. Instances on several host threads look at it at once,
// so it is locked; the scan itself runs outside the lock, as a file-status
// query can block on a network or cloud folder.
struct PerfSwitch {
    std::mutex mutex;
    bool on = false;
    double nextScan = 0.0;
    std::string folder;
};

PerfSwitch& Switch()
{
    static PerfSwitch s;
    return s;
}

struct ScanResult {
    bool on = false;
    std::string folder;
};

ScanResult ScanSwitch()
{
    ScanResult r;
    r.on = platform::GetEnv("FX_PERF", nullptr);
    const std::vector<std::string>& folders = UserFolderList();
    for (const std::string& candidate : folders) {
        if (platform::PathExists(candidate + "perf_on")) {
            r.on = true;
            r.folder = candidate;
            break;
        }
    }
    if (r.on && r.folder.empty() && !folders.empty())
        r.folder = folders.front();
    return r;
}

std::string DateText(int64_t wallNanos)
{
    // Floor division: a time before the epoch still names its own second.
    int64_t seconds = wallNanos / 1000000000LL;
    if (wallNanos % 1000000000LL < 0)
        --seconds;
    std::tm local{};
    char text[32] = "";
    if (platform::LocalCalendarTime(seconds, &local))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string PluginName()
{
    if (!g_CurrPluginInfo)
        return std::string();
    // The description's 16-byte name field need not be terminated.
    char name[17] = {};
    std::memcpy(name, g_CurrPluginInfo->GetPluginInfo()->PluginName, 16);
    return name;
}

}  // namespace

void PerfWindow::AddCpu(double ms)
{
    ++frames;
    cpuSumMs += ms;
    cpuMaxMs = std::max(cpuMaxMs, ms);
}

void PerfWindow::AddGpu(uint64_t startNs, uint64_t endNs)
{
    if (startNs >= endNs)
        return;
    const double ms = static_cast<double>(endNs - startNs) / 1e6;
    ++gpuSamples;
    gpuSumMs += ms;
    gpuMaxMs = std::max(gpuMaxMs, ms);
}

std::string FormatPerfLine(int64_t wallNanos, const std::string& pluginName, int width, int height,
                           float renderScale, double windowSeconds, const PerfWindow& window)
{
    const double fps = window.frames / std::max(windowSeconds, 0.001);
    const double gpu = window.gpuSamples > 0 ? window.gpuSumMs / window.gpuSamples : -1.0;
    const double cpu = window.cpuSumMs / std::max(window.frames, 1);
    char line[512];
    std::snprintf(line, sizeof line,
                  "%s  %-16s  %5dx%-5d scale %3.0f%%  %5.1f fps  gpu %6.2f ms (max %6.2f)  cpu %5.2f ms (max %5.2f)\n",
                  DateText(wallNanos).c_str(), pluginName.c_str(), width, height,
                  static_cast<double>(renderScale) * 100.0, fps, gpu, window.gpuMaxMs, cpu, window.cpuMaxMs);
    return line;
}

void PerfLog::CheckSwitch(double now)
{
    m_nextCheck = now + kCheckInterval;
    PerfSwitch& shared = Switch();
    bool scan = false;
    {
        // The thread that finds a scan due takes it; the others keep the
        // last result until it lands.
        std::lock_guard<std::mutex> lock(shared.mutex);
        scan = now >= shared.nextScan || shared.nextScan > now + kClockStepBack;
        if (scan)
            shared.nextScan = now + kScanInterval;
    }
    if (scan) {
        ScanResult found = ScanSwitch();
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.on = found.on;
        shared.folder = std::move(found.folder);
    }
    bool on = false;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        on = shared.on;
        m_folder = shared.folder;
    }
    if (!on) {
        m_active = false;
        return;
    }
    if (!m_active) {
        m_nextWrite = now + kWindowSeconds;
        m_windowStart = now;
        m_window = PerfWindow{};
    }
    m_active = true;
}

bool PerfLog::EnsureQueries()
{
    if (m_queriesCreated)
        return true;
    if (!TimerQueriesAvailable())
        return false;
    glGenQueries(2 * kPairs, m_queries);
    std::fill(std::begin(m_pending), std::end(m_pending), false);
    m_currentPair = 0;
    m_queriesCreated = true;
    return true;
}

// Never waits: a pair whose end timestamp has not landed stays pending.
void PerfLog::CollectFinishedPairs()
{
    for (int k = 0; k < kPairs; ++k) {
        if (!m_pending[k])
            continue;
        GLint available = 0;
        glGetQueryObjectiv(m_queries[2 * k + 1], GL_QUERY_RESULT_AVAILABLE, &available);
        if (!available)
            continue;
        GLuint64 start = 0, end = 0;
        glGetQueryObjectui64v(m_queries[2 * k], GL_QUERY_RESULT, &start);
        glGetQueryObjectui64v(m_queries[2 * k + 1], GL_QUERY_RESULT, &end);
        m_pending[k] = false;
        m_window.AddGpu(start, end);
    }
}

void PerfLog::BeginFrame()
{
    const double now = MonotonicSeconds();
    if (now >= m_nextCheck) {
        CheckSwitch(now);
        if (!m_active)
            return;
    }
    else if (!m_active) {
        return;
    }
    m_frameStart = now;
    if (!EnsureQueries())
        return;
    CollectFinishedPairs();
    if (!m_pending[m_currentPair])
        glQueryCounter(m_queries[2 * m_currentPair], GL_TIMESTAMP);
}

void PerfLog::EndFrame(int viewportWidth, int viewportHeight, float renderScale)
{
    if (!m_active)
        return;
    const double now = MonotonicSeconds();
    // A frame whose pair is still in flight goes without a GPU sample.
    if (m_queriesCreated && !m_pending[m_currentPair]) {
        glQueryCounter(m_queries[2 * m_currentPair + 1], GL_TIMESTAMP);
        m_pending[m_currentPair] = true;
        m_currentPair = (m_currentPair + 1) % kPairs;
    }
    m_window.AddCpu((now - m_frameStart) * 1000.0);
    if (now >= m_nextWrite) {
        WriteLine(viewportWidth, viewportHeight, renderScale, now);
        // A line that could not be written is lost; the window restarts anyway.
        m_nextWrite = now + kWindowSeconds;
        m_windowStart = now;
        m_window = PerfWindow{};
    }
}

void PerfLog::WriteLine(int width, int height, float renderScale, double now) const
{
    const std::string line =
        FormatPerfLine(WallClockNanos(), PluginName(), width, height, renderScale, now - m_windowStart, m_window);
    platform::AppendToFile(m_folder + "perf.log", line);
}

void PerfLog::Release()
{
    if (m_queriesCreated)
        glDeleteQueries(2 * kPairs, m_queries);
    std::fill(std::begin(m_queries), std::end(m_queries), 0u);
    std::fill(std::begin(m_pending), std::end(m_pending), false);
    m_queriesCreated = false;
    m_active = false;
}

void ResetPerfSwitch()
{
    PerfSwitch& shared = Switch();
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.on = false;
    shared.nextScan = 0.0;
    shared.folder.clear();
}

}  // namespace diag
