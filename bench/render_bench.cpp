// Frame cost of a plug-in at common output sizes: wall time per frame with
// the GPU work finished (glFinish), the GL objects the instance holds, and
// the frame's ratio to two reference plug-ins built from the same kit: a
// copy pass and a bare echo (one feedback pass and one output pass).
//
//   qivi-bench PLUGIN [--frames N] [--warmup N] [--size WxH ...] [--set Name=Value ...]
//                     [--copy PLUGIN] [--bare PLUGIN] [--no-reference] [--passes] [--switch]
//                     [--raise Name=Value ...] [--host-uniform-buffer]
//
// The three plug-ins render the same moving test scene in turn, frame by
// frame, so that load from other processes falls on all of them alike; the
// ratios are medians of the per-frame ratios. --warmup sets how many untimed
// frames come first (3 by default), so that motion-driven layers such as
// debris are alive when the timing starts.
//
// --passes sets FX_PASS_TIMES before the measured plug-in is loaded and shows
// the last "passes ms:" line it printed for each size beside its frame time
// (the plug-in prints one per 30 frames, so each size runs a multiple of 30
// frames in all, and the plug-in's eight timing queries count among the held
// objects). A plug-in that prints no such line shows none.
//
// --switch measures what a VJ feels when debris is first raised and when the
// material changes: the warm-up frames run with `Material` "None", the first
// measured frame raises it, and it then cycles through the ten materials, a
// new one every 10 frames (at least 100 measured frames). Mesa's shader cache
// is switched off (unless MESA_SHADER_CACHE_DISABLE is set already), as on a
// machine that has never run the plug-in. It prints the median of the frames
// that keep their material beside the worst frame from the raise on and the
// worst material change: neither should stop the output (the layer builds
// its programs one a frame).
//
// --raise Name=Value does the same for any feature: the warm-up frames run
// with the parameter as it was, the first measured frame sets it (several
// --raise are set together), and the worst frame from then on is printed
// beside the median of the second half of the measured frames, on a cold
// shader cache (at least 60 measured frames).
//
// Beside the ratios it prints the GL state queries the measured plug-in makes
// (bench/GLQueryCount.h): the median and the worst of its measured frames, and
// the sum over its calls that have no GL work to do (parameters, time), which
// should be 0. --host-uniform-buffer keeps a range of a buffer of the host's
// bound on uniform-block point 0 through the run, as some hosts do.
//
// On Mesa llvmpipe the figures measure the CPU rasteriser, so compare runs
// on the same machine only.
#include "bench/GLQueryCount.h"
#include "host/core/Frames.h"
#include "host/core/GLContext.h"
#include "host/core/GLState.h"
#include "host/core/Instance.h"
#include "host/core/Options.h"
#include "host/core/Plugin.h"
#include "host/core/Runner.h"
#include "host/core/Session.h"

#include <GL/glew.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifndef QIVI_BENCH_COPY_PLUGIN
#define QIVI_BENCH_COPY_PLUGIN ""
#endif
#ifndef QIVI_BENCH_BARE_PLUGIN
#define QIVI_BENCH_BARE_PLUGIN ""
#endif

namespace {

struct Size {
    int width, height;
};

struct Options {
    std::string plugin;
    std::string copyPlugin = QIVI_BENCH_COPY_PLUGIN;
    std::string barePlugin = QIVI_BENCH_BARE_PLUGIN;
    int frames = 30;
    int warmup = 3;
    std::vector<Size> sizes;
    std::vector<std::pair<std::string, std::string>> sets;
    bool passes = false;
    bool switchMaterials = false;
    std::vector<std::pair<std::string, std::string>> raises;
    bool hostUniformBuffer = false;
};

constexpr int kFramesPerMaterial = 10;
// With --switch, GL objects created after this many frames from the raise
// count as created in steady frames: the layer builds one program every
// other frame, about 27 in all.
constexpr int kSwitchBuildFrames = 64;
constexpr int kMaterials = 10;
constexpr int kRaiseFrames = 60;
constexpr float kFirstMaterialIndex = 2.0f; // "Fragment"; "None" and "Auto" come before it

constexpr int kFramesPerPassLine = 30;
const char kPassLinePrefix[] = "passes ms:";

const char kTool[] = "qivi-bench";
const char kUsage[] = "usage: qivi-bench PLUGIN [--frames N] [--warmup N] [--size WxH ...]\n"
                      "                  [--set Name=Value ...] [--copy PLUGIN] [--bare PLUGIN]\n"
                      "                  [--no-reference] [--passes] [--switch] [--raise Name=Value ...]\n"
                      "                  [--host-uniform-buffer]\n";

// Empty when the options are taken, else the usage error to print.
std::string ParseArgs(const std::vector<std::string>& args, Options* o, bool* help)
{
    auto size = [o](const std::string& name, const std::string& v) {
        Size s{};
        if (!qhost::ParseSize(v, &s.width, &s.height))
            return qhost::BadValue(name, v, qhost::SizeWanted());
        o->sizes.push_back(s);
        return std::string();
    };
    auto pairInto = [](std::vector<std::pair<std::string, std::string>>* list) {
        return [list](const std::string& name, const std::string& kv) {
            const size_t eq = kv.find('=');
            if (eq == std::string::npos)
                return qhost::BadValue(name, kv, "Name=Value");
            list->emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
            return std::string();
        };
    };
    auto noReference = [o](const std::string&, const std::string&) {
        o->copyPlugin.clear();
        o->barePlugin.clear();
        return std::string();
    };
    const qhost::OptionTable table{
        {
            qhost::IntOption("--frames", 1, 1000000, &o->frames),
            // At least one: the first frame creates the instance's GL objects,
            // and the objects created in steady frames are counted after it.
            qhost::IntOption("--warmup", 1, 1000000, &o->warmup),
            {{"--size"}, true, size},
            {{"--set"}, true, pairInto(&o->sets)},
            {{"--raise"}, true, pairInto(&o->raises)},
            qhost::TextOption("--copy", &o->copyPlugin),
            qhost::TextOption("--bare", &o->barePlugin),
            {{"--no-reference"}, false, noReference},
            qhost::FlagOption({"--passes"}, &o->passes),
            qhost::FlagOption({"--switch"}, &o->switchMaterials),
            qhost::FlagOption({"--host-uniform-buffer"}, &o->hostUniformBuffer),
        },
        [o](const std::string& plugin) {
            if (!o->plugin.empty())
                return "qivi-bench measures one plug-in, not also '" + plugin + "'";
            o->plugin = plugin;
            return std::string();
        },
        "",
    };
    const std::string error = qhost::ParseOptions(args, table, help);
    if (!error.empty() || *help)
        return error;
    if (o->plugin.empty())
        return "which plug-in? (qivi-bench PLUGIN ...)";
    if (o->sizes.empty())
        o->sizes = {{480, 270}, {1280, 720}, {1920, 1080}, {3840, 2160}};
    if (o->switchMaterials)
        o->frames = std::max(o->frames, std::max(kFramesPerMaterial * kMaterials, kSwitchBuildFrames + 1));
    if (!o->raises.empty())
        o->frames = std::max(o->frames, kRaiseFrames);
    return std::string();
}

// "passes ms: stab 0.120 fields ..." gives "stab 0.120 fields ...".
std::string StageFigures(const std::string& line)
{
    const size_t first = line.find_first_not_of(' ', sizeof kPassLinePrefix - 1);
    const size_t last = line.find_last_not_of("\r\n ");
    return first == std::string::npos || last < first ? std::string() : line.substr(first, last + 1 - first);
}

// Catches what the plug-in writes to standard error while frames run, so
// that its pass-timing lines can be shown beside the frame times; every
// other line goes on to standard error.
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        m_file = std::tmpfile();
        m_saved = dup(2);
        if (m_file && m_saved >= 0)
            dup2(fileno(m_file), 2);
    }
    ~StderrCapture() { Finish(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Restores standard error; returns the text after the prefix of the last
    // pass-timing line, empty when there was none.
    std::string Finish()
    {
        std::string lastPassLine;
        if (m_saved < 0)
            return lastPassLine;
        std::fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
        m_saved = -1;
        if (!m_file)
            return lastPassLine;
        std::rewind(m_file);
        char buffer[1024];
        while (std::fgets(buffer, sizeof buffer, m_file)) {
            const std::string line = buffer;
            if (line.rfind(kPassLinePrefix, 0) == 0)
                lastPassLine = StageFigures(line);
            else
                std::fputs(buffer, stderr);
        }
        std::fclose(m_file);
        m_file = nullptr;
        return lastPassLine;
    }

private:
    FILE* m_file = nullptr;
    int m_saved = -1;
};

// With --passes, every size runs whole pass-timing lines (warm-up included),
// so the last line printed covers this size's measured frames only.
int MeasuredFrames(const Options& o)
{
    if (!o.passes)
        return o.frames;
    const int total = std::max(o.frames + o.warmup, kFramesPerPassLine);
    const int rounded = (total + kFramesPerPassLine - 1) / kFramesPerPassLine * kFramesPerPassLine;
    return rounded - o.warmup;
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

// One plug-in under measurement: its instance and its frame times.
struct Runner {
    qhost::Plugin* plugin = nullptr;
    std::unique_ptr<qhost::Instance> instance;
    std::vector<double> ms;
};

// `option` names the list in the error, as the user typed it.
bool ApplyPairs(Runner& r, const std::vector<std::pair<std::string, std::string>>& pairs, const char* option)
{
    for (const auto& kv : pairs) {
        const int index = r.plugin->FindParam(kv.first);
        float value = 0.0f;
        if (index < 0 || !qhost::ParseParamValue(r.plugin->Params()[static_cast<size_t>(index)], kv.second, &value)) {
            std::fprintf(stderr, "qivi-bench: bad %s %s=%s\n", option, kv.first.c_str(), kv.second.c_str());
            return false;
        }
        r.instance->SetParam(index, value);
    }
    return true;
}

double TimeFrame(Runner& r, const qhost::InputTexture& input, const qhost::OutputTarget& output, int frame)
{
    r.instance->SetTime(frame / 60.0);
    glFinish();
    const auto start = std::chrono::steady_clock::now();
    r.instance->Process({&input.Texture()}, output.Fbo());
    glFinish();
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Median over frames of the plug-in's time divided by the reference's time
// in the same frame.
double MedianRatio(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (b[i] > 0.0)
            ratios.push_back(a[i] / b[i]);
    return Percentile(ratios, 0.5);
}

// Measured frame k is frame warmup + k; the first one raises the material,
// and a material changes on every tenth frame after it. The worst change is
// shown apart from the worst frame, which on a loaded machine may be any
// frame.
void PrintSwitchFigures(const std::vector<double>& ms)
{
    std::vector<double> steady;
    double worst = 0.0, worstChange = 0.0;
    size_t worstAt = 0;
    for (size_t k = 0; k < ms.size(); ++k) {
        if (k % kFramesPerMaterial != 0)
            steady.push_back(ms[k]);
        else if (k > 0)
            worstChange = std::max(worstChange, ms[k]);
        if (ms[k] > worst) {
            worst = ms[k];
            worstAt = k;
        }
    }
    const double median = Percentile(steady, 0.5);
    auto ratio = [median](double v) { return median > 0.0 ? v / median : 0.0; };
    std::printf("%13s  switch    steady p50 %8.2f ms  worst from the raise %8.2f ms (frame %zu after it, %5.2fx)"
                "  worst change %8.2f ms (%5.2fx)\n",
                "", median, worst, worstAt, ratio(worst), worstChange, ratio(worstChange));
}

// --raise: the worst measured frame (the first one raises the feature)
// against the median of the second half, when the feature's builds are over.
void PrintRaiseFigures(const std::vector<double>& ms)
{
    if (ms.empty())
        return;
    const std::vector<double> late(ms.begin() + static_cast<std::ptrdiff_t>(ms.size() / 2), ms.end());
    const double median = Percentile(late, 0.5);
    const auto worst = std::max_element(ms.begin(), ms.end());
    const double total = std::accumulate(ms.begin(), ms.begin() + static_cast<std::ptrdiff_t>(ms.size() / 2), 0.0);
    std::printf("%13s  raise     steady p50 %8.2f ms  worst from the raise %8.2f ms (frame %td after it, %5.2fx)"
                "  first half %8.2f ms (%5.2f steady frames)\n",
                "", median, *worst, worst - ms.begin(), median > 0.0 ? *worst / median : 0.0, total,
                median > 0.0 ? total / median : 0.0);
}

// --switch: "None" while warming up, raised on the first measured frame.
float SwitchMaterial(int frame, int warmup)
{
    if (frame < warmup)
        return 0.0f;
    return kFirstMaterialIndex + static_cast<float>(((frame - warmup) / kFramesPerMaterial) % kMaterials);
}

// The measured plug-in's queries: one figure per measured frame, and those
// made in calls without GL work.
struct QueryFigures {
    std::vector<double> perFrame;
    int64_t withoutGL = 0;
};

void PrintQueryFigures(const QueryFigures& q)
{
    std::printf("%13s  GL state queries a frame  p50 %4.0f  max %4.0f  in calls without GL work %lld\n", "",
                Percentile(q.perFrame, 0.5), Percentile(q.perFrame, 1.0), static_cast<long long>(q.withoutGL));
}

bool BenchSize(qhost::Plugin& plugin, const std::vector<qhost::Plugin*>& references, const Options& o, Size size,
               bench::QueryCounter& counter)
{
    FFGLViewportStruct viewport{0, 0, static_cast<FFUInt32>(size.width), static_cast<FFUInt32>(size.height)};
    qhost::InputTexture input(size.width, size.height);
    qhost::OutputTarget output(size.width, size.height);
    std::vector<uint8_t> scene;
    // A host that keeps a uniform buffer of its own bound (a range of it, on
    // point 0) across the plug-in's calls.
    GLuint hostBuffer = 0;
    if (o.hostUniformBuffer) {
        glGenBuffers(1, &hostBuffer);
        glBindBuffer(GL_UNIFORM_BUFFER, hostBuffer);
        glBufferData(GL_UNIFORM_BUFFER, 1024, nullptr, GL_STATIC_DRAW);
        glBindBufferRange(GL_UNIFORM_BUFFER, 0, hostBuffer, 0, 256);
    }

    // References first, so that the objects counted afterwards are the
    // measured instance's alone.
    std::vector<Runner> runners(references.size() + 1);
    for (size_t i = 0; i < references.size(); ++i) {
        runners[i + 1].plugin = references[i];
        runners[i + 1].instance = std::make_unique<qhost::Instance>(*references[i], viewport);
    }
    const int warmup = o.warmup;
    const int frames = MeasuredFrames(o);
    for (int f = 0; f < warmup; ++f) {
        qhost::TestScene::Render(f, size.width, size.height, scene);
        input.Upload(scene);
        for (size_t i = 1; i < runners.size(); ++i)
            TimeFrame(runners[i], input, output, f);
    }
    const int objectsBefore = qhost::CountLiveGLObjects();
    runners[0].plugin = &plugin;
    counter.Watch(true, nullptr);
    runners[0].instance = std::make_unique<qhost::Instance>(plugin, viewport);
    counter.Watch(true, runners[0].instance->Id());
    for (Runner& r : runners) {
        if (!r.instance->Ok()) {
            std::fprintf(stderr, "qivi-bench: instantiation failed at %dx%d\n", size.width, size.height);
            return false;
        }
    }
    if (!ApplyPairs(runners[0], o.sets, "--set"))
        return false;
    QueryFigures queries;
    queries.withoutGL = counter.Take().withoutGL;

    const int materialParam = o.switchMaterials ? plugin.FindParam("Material") : -1;
    if (o.switchMaterials && materialParam < 0) {
        std::fprintf(stderr, "qivi-bench: --switch needs a plug-in with a Material parameter\n");
        return false;
    }

    // Objects made after this frame count as made in steady frames; a
    // raised feature may make its own until then.
    const int steadyFrom =
        warmup + (materialParam >= 0 ? kSwitchBuildFrames : !o.raises.empty() ? kRaiseFrames / 2 : 0);
    int objectsSteady = 0;
    // The references print nothing, so every line caught is the plug-in's.
    std::optional<StderrCapture> capture;
    if (o.passes)
        capture.emplace();
    for (int f = 0; f < warmup + frames; ++f) {
        if (f == steadyFrom)
            objectsSteady = qhost::CountLiveGLObjects();
        // A moving subject, as a VJ's input is.
        qhost::TestScene::Render(f, size.width, size.height, scene);
        input.Upload(scene);
        if (materialParam >= 0 && (f == 0 || (f >= warmup && (f - warmup) % kFramesPerMaterial == 0)))
            runners[0].instance->SetParam(materialParam, SwitchMaterial(f, warmup));
        if (f == warmup && !ApplyPairs(runners[0], o.raises, "--raise"))
            return false;
        for (size_t i = 0; i < runners.size(); ++i) {
            if (i > 0 || f >= warmup) {
                const double ms = TimeFrame(runners[i], input, output, f);
                if (f >= warmup)
                    runners[i].ms.push_back(ms);
            } else {
                TimeFrame(runners[i], input, output, f);
            }
        }
        const bench::QueryCounter::Counts counts = counter.Take();
        queries.withoutGL += counts.withoutGL;
        if (f >= warmup)
            queries.perFrame.push_back(static_cast<double>(counts.withGL));
    }
    counter.Watch(false, nullptr);
    if (hostBuffer != 0) {
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, 0);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
        glDeleteBuffers(1, &hostBuffer);
    }
    const std::string stages = capture ? capture->Finish() : std::string();
    const int objectsAfter = qhost::CountLiveGLObjects();
    const std::vector<double>& ms = runners[0].ms;
    double sum = 0.0;
    for (double m : ms)
        sum += m;
    std::printf("%5dx%-5d  frames %3d  mean %8.2f ms  p50 %8.2f ms  p95 %8.2f ms  GL objects held %d"
                "  created in steady frames %d  violations %zu",
                size.width, size.height, frames, sum / static_cast<double>(ms.size()), Percentile(ms, 0.5),
                Percentile(ms, 0.95), objectsAfter - objectsBefore, objectsAfter - objectsSteady,
                runners[0].instance->Violations().size());
    if (!stages.empty())
        std::printf("  stages ms: %s", stages.c_str());
    std::printf("\n");
    if (materialParam >= 0)
        PrintSwitchFigures(ms);
    if (!o.raises.empty())
        PrintRaiseFigures(ms);
    const char* labels[] = {"copy", "bare echo"};
    for (size_t i = 1; i < runners.size(); ++i)
        std::printf("%13s  %-9s  p50 %8.2f ms  frame / %s %6.2fx (median of per-frame ratios)\n", "", labels[i - 1],
                    Percentile(runners[i].ms, 0.5), labels[i - 1], MedianRatio(ms, runners[i].ms));
    PrintQueryFigures(queries);
    std::fflush(stdout);
    return true;
}

// Opened as qivi-host opens a plug-in, in the bench's own context.
std::unique_ptr<qhost::Plugin> LoadPlugin(const std::string& path)
{
    qhost::Session session;
    if (!session.Open(path, qhost::SessionGL::Current)) {
        qhost::UsageError(kTool, session.error);
        return nullptr;
    }
    return std::move(session.plugin);
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    bool help = false;
    const std::string usage =
        ParseArgs(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), &o, &help);
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return qhost::kExitUsage;
    }
    if (!usage.empty())
        return qhost::UsageError(kTool, usage);
    // The figures are taken on single-threaded llvmpipe unless the caller
    // says otherwise.
#ifndef _WIN32
    setenv("LP_NUM_THREADS", "1", 0);
#endif
#ifndef _WIN32
    if (o.switchMaterials || !o.raises.empty())
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
#endif
    std::string error;
    auto context = qhost::GLContext::Create(&error);
    if (!context || !context->MakeCurrent()) {
        std::fprintf(stderr, "qivi-bench: no GL context: %s\n", error.c_str());
        return 2;
    }
    // Both references or none: a ratio to one of them alone would be printed
    // under the wrong name.
    std::vector<std::unique_ptr<qhost::Plugin>> loaded;
    std::vector<qhost::Plugin*> references;
    if (!o.copyPlugin.empty() && !o.barePlugin.empty()) {
        for (const std::string& path : {o.copyPlugin, o.barePlugin}) {
            loaded.push_back(LoadPlugin(path));
            if (!loaded.back())
                return 2;
            references.push_back(loaded.back().get());
        }
    }
    // Pass timing is decided when a library loads; the references are loaded
    // already, so only the measured plug-in times its passes.
    if (o.passes)
        setenv("FX_PASS_TIMES", "1", 1);
    auto plugin = LoadPlugin(o.plugin);
    if (!plugin)
        return 2;
    std::printf("%s: %s\n", o.plugin.c_str(), reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    bench::QueryCounter counter;
    for (const Size& s : o.sizes)
        if (!BenchSize(*plugin, references, o, s, counter))
            return 1;
    return 0;
}
