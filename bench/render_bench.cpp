// Frame cost of a plug-in at common output sizes: wall time per frame with
// the GPU work finished (glFinish), and the GL objects the instance holds.
//
//   qivi-bench PLUGIN [--frames N] [--warmup N] [--moving] [--size WxH ...] [--set Name=Value ...]
//
// --moving feeds the moving test scene (uploaded outside the timed span), so
// that motion-driven layers such as debris are alive; --warmup sets how many
// untimed frames come first (3 by default).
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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Size {
    int width, height;
};

struct Options {
    std::string plugin;
    int frames = 30;
    int warmup = 3;
    bool moving = false;
    std::vector<Size> sizes;
    std::vector<std::pair<std::string, std::string>> sets;
};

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
        else if (arg == "--warmup" && i + 1 < argc) {
            o->warmup = std::max(0, std::atoi(argv[++i]));
        }
        else if (arg == "--moving") {
            o->moving = true;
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
        else {
            return false;
        }
    }
    if (o->sizes.empty())
        o->sizes = {{1280, 720}, {1920, 1080}, {3840, 2160}};
    return true;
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
    const int warmup = o.warmup;
    for (int f = 0; f < warmup + o.frames; ++f) {
        if (o.moving && f > 0) {
            qhost::TestScene::Render(f, size.width, size.height, scene);
            input.Upload(scene);
        }
        instance.SetTime(f / 60.0);
        glFinish();
        const auto start = std::chrono::steady_clock::now();
        instance.Process({&input.Texture()}, output.Fbo());
        glFinish();
        const auto end = std::chrono::steady_clock::now();
        if (f >= warmup)
            ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    const int objectsHeld = qhost::CountLiveGLObjects() - objectsBefore;
    double sum = 0.0;
    for (double m : ms)
        sum += m;
    std::printf("%5dx%-5d  frames %3d  mean %8.2f ms  p50 %8.2f ms  p95 %8.2f ms  GL objects held %d  violations %zu\n",
                size.width, size.height, o.frames, sum / static_cast<double>(ms.size()), Percentile(ms, 0.5),
                Percentile(ms, 0.95), objectsHeld, instance.Violations().size());
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!ParseArgs(argc, argv, &o)) {
        std::fprintf(stderr, "usage: qivi-bench PLUGIN [--frames N] [--warmup N] [--moving] [--size WxH ...] "
                             "[--set Name=Value ...]\n");
        return 2;
    }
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
