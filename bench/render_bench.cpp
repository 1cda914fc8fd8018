// Frame cost of a plug-in at common output sizes: wall time per frame with
// the GPU work finished (glFinish), and the GL objects the instance holds.
//
//   qivi-bench PLUGIN [--frames N] [--size WxH ...] [--set Name=Value ...] [--passes]
//
// --passes sets FX_PASS_TIMES before the plug-in is loaded and shows the last
// "passes ms:" line the plug-in printed for each size beside its frame time
// (the plug-in prints one per 30 frames, so each size runs a multiple of 30
// frames in all, and the plug-in's eight timing queries count among the held
// objects). A plug-in that prints no such line shows none.
//
// On Mesa llvmpipe the figures measure the CPU rasteriser, so compare runs
// on the same machine only.
#include "host/Frames.h"
#include "host/GLContext.h"
#include "host/GLState.h"
#include "host/Instance.h"
#include "host/Plugin.h"
#include "host/Runner.h"

#include <GL/glew.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Size {
    int width, height;
};

struct Options {
    std::string plugin;
    int frames = 30;
    std::vector<Size> sizes;
    std::vector<std::pair<std::string, std::string>> sets;
    bool passes = false;
};

constexpr int kWarmupFrames = 3;
constexpr int kFramesPerPassLine = 30;
const char kPassLinePrefix[] = "passes ms:";

bool ParseSize(const std::string& text, Size* size)
{
    return std::sscanf(text.c_str(), "%dx%d", &size->width, &size->height) == 2 && size->width > 0 &&
           size->height > 0 && size->width <= 16384 && size->height <= 16384;
}

bool ParseArgs(int argc, char** argv, Options* o)
{
    if (argc < 2)
        return false;
    o->plugin = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--frames" && i + 1 < argc) {
            o->frames = std::max(1, std::atoi(argv[++i]));
        }
        else if (arg == "--size" && i + 1 < argc) {
            Size s{};
            if (!ParseSize(argv[++i], &s))
                return false;
            o->sizes.push_back(s);
        }
        else if (arg == "--set" && i + 1 < argc) {
            const std::string kv = argv[++i];
            const size_t eq = kv.find('=');
            if (eq == std::string::npos)
                return false;
            o->sets.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
        }
        else if (arg == "--passes") {
            o->passes = true;
        }
        else {
            return false;
        }
    }
    if (o->sizes.empty())
        o->sizes = {{1280, 720}, {1920, 1080}, {3840, 2160}};
    return true;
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
    const int total = std::max(o.frames + kWarmupFrames, kFramesPerPassLine);
    const int rounded = (total + kFramesPerPassLine - 1) / kFramesPerPassLine * kFramesPerPassLine;
    return rounded - kWarmupFrames;
}

double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

bool BenchSize(qhost::Plugin& plugin, const Options& o, Size size)
{
    FFGLViewportStruct viewport{0, 0, static_cast<FFUInt32>(size.width), static_cast<FFUInt32>(size.height)};
    const int objectsBefore = qhost::CountLiveGLObjects();
    qhost::Instance instance(plugin, viewport);
    if (!instance.Ok()) {
        std::fprintf(stderr, "qivi-bench: instantiation failed at %dx%d\n", size.width, size.height);
        return false;
    }
    for (const auto& kv : o.sets) {
        const int index = plugin.FindParam(kv.first);
        float value = 0.0f;
        if (index < 0 || !qhost::ParseParamValue(plugin.Params()[static_cast<size_t>(index)], kv.second, &value)) {
            std::fprintf(stderr, "qivi-bench: bad --set %s=%s\n", kv.first.c_str(), kv.second.c_str());
            return false;
        }
        instance.SetParam(index, value);
    }
    qhost::InputTexture input(size.width, size.height);
    qhost::OutputTarget output(size.width, size.height);
    std::vector<uint8_t> scene;
    qhost::TestScene::Render(0, size.width, size.height, scene);
    input.Upload(scene);

    std::vector<double> ms;
    const int warmup = kWarmupFrames;
    const int frames = MeasuredFrames(o);
    std::optional<StderrCapture> capture;
    if (o.passes)
        capture.emplace();
    for (int f = 0; f < warmup + frames; ++f) {
        instance.SetTime(f / 60.0);
        glFinish();
        const auto start = std::chrono::steady_clock::now();
        instance.Process({&input.Texture()}, output.Fbo());
        glFinish();
        const auto end = std::chrono::steady_clock::now();
        if (f >= warmup)
            ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    const std::string stages = capture ? capture->Finish() : std::string();
    const int objectsHeld = qhost::CountLiveGLObjects() - objectsBefore;
    double sum = 0.0;
    for (double m : ms)
        sum += m;
    std::printf("%5dx%-5d  frames %3d  mean %8.2f ms  p50 %8.2f ms  p95 %8.2f ms  GL objects held %d  violations %zu",
                size.width, size.height, frames, sum / static_cast<double>(ms.size()), Percentile(ms, 0.5),
                Percentile(ms, 0.95), objectsHeld, instance.Violations().size());
    if (!stages.empty())
        std::printf("  stages ms: %s", stages.c_str());
    std::printf("\n");
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!ParseArgs(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: qivi-bench PLUGIN [--frames N] [--size WxH ...] [--set Name=Value ...] [--passes]\n");
        return 2;
    }
    // Pass timing is decided when the plug-in's library loads.
    if (o.passes)
        setenv("FX_PASS_TIMES", "1", 1);
    std::string error;
    auto context = qhost::GLContext::Create(&error);
    if (!context || !context->MakeCurrent()) {
        std::fprintf(stderr, "qivi-bench: no GL context: %s\n", error.c_str());
        return 2;
    }
    auto plugin = qhost::Plugin::Load(o.plugin, &error);
    if (!plugin || !plugin->Initialise()) {
        std::fprintf(stderr, "qivi-bench: cannot load %s: %s\n", o.plugin.c_str(), error.c_str());
        return 2;
    }
    std::printf("%s: %s\n", o.plugin.c_str(), reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    for (const Size& s : o.sizes)
        if (!BenchSize(*plugin, o, s))
            return 1;
    return 0;
}
