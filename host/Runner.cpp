/*
 * Runs an FFGL 2.x plug-in offscreen for a fixed number of frames and reports what happened.
 * RunRender validates the options, creates and binds a GL context, then loads, describes and
 * initialises the plug-in. It builds a ParamPlan of per-frame values, allocates the host's input
 * and output surfaces and instantiates the plug-in. Each frame applies any resize for that frame,
 * renders a test picture into the input, sends changed parameters, time and beat, calls process
 * and checks the output. The frame is then kept in memory or written as a PNG. At the end it
 * deinstantiates, gathers violations and, if asked, counts GL objects left alive.
 */
#include "host/Runner.h"

#include "host/Frames.h"
#include "host/GLContext.h"
#include "host/GLState.h"
#include "host/Instance.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

namespace qhost {

namespace {

std::string GLString(GLenum name)
{
    const GLubyte* text = glGetString(name);
    // glGetString can return null, for example without a current context; an empty string is
    // returned then.
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

bool Fail(std::string* error, const std::string& text)
{
    // A null error pointer is allowed; the call then only returns false.
    if (error)
        *error = text;
    return false;
}

std::string FramePath(const std::string& dir, int frame)
{
    char name[32];
    // Frame 7 gives frame_0007.png; frames above 9999 just take more digits.
    std::snprintf(name, sizeof name, "frame_%04d.png", frame);
    return (std::filesystem::path(dir) / name).string();
}

int InputCount(FFUInt32 type)
{
    // Sources get no input texture, mixers two and every other type one; this sizes the texture
    // list handed to Process.
    switch (type) {
    case FF_SOURCE: return 0;
    case FF_MIXER: return 2;
    default: return 1;
    }
}

// The host's picture plumbing for one output size.
struct Surfaces {
    std::unique_ptr<InputTexture> input;
    std::unique_ptr<OutputTarget> output;
    int width = 0, height = 0;

    bool Make(int w, int h, const RenderOptions& o)
    {
        // The old textures are freed before the new ones are made, so both sizes never exist at
        // once. width and height record the size used for rendering and readback.
        input.reset();
        output.reset();
        width = w;
        height = h;
        input = std::make_unique<InputTexture>(w, h, o.hwWidth, o.hwHeight);
        output = std::make_unique<OutputTarget>(w, h, o.floatTarget);
        return input->Ok() && output->Ok();
    }
};

FFGLViewportStruct ViewportOf(int w, int h)
{
    return FFGLViewportStruct{0, 0, FFUInt32(w), FFUInt32(h)};
}

// Values the host wants each parameter to have at a given frame.
class ParamPlan {
public:
    bool Build(Plugin& plugin, const RenderOptions& o, std::string* error)
    {
        for (const ParamInfo& p : plugin.Params())
            defaults_[p.index] = p.defaultValue;
        for (const auto& set : o.sets) {
            const int index = plugin.FindParam(set.first);
            if (index < 0)
                return Fail(error, "unknown parameter: " + set.first);
            // Numeric sets may not target text parameters, whose values are not numbers.
            if (IsTextParamType(plugin.Params()[size_t(index)].type))
                return Fail(error, "text parameter cannot be set from a number: " + set.first);
            steps_.push_back({0, index, set.second});
        }
        for (const auto& set : o.textSets) {
            const int index = plugin.FindParam(set.first);
            if (index < 0)
                return Fail(error, "unknown parameter: " + set.first);
            const ParamInfo& param = plugin.Params()[size_t(index)];
            float value = 0.0f;
            // Text values are resolved through ParseParamValue: an element label first, then a
            // plain number.
            if (IsTextParamType(param.type) || !ParseParamValue(param, set.second, &value))
                return Fail(error, "bad value for " + set.first + ": " + set.second);
            steps_.push_back({0, index, value});
        }
        for (const ScheduledSet& set : o.scheduledSets) {
            const int index = plugin.FindParam(set.name);
            if (index < 0)
                return Fail(error, "unknown parameter: " + set.name);
            // Scheduled sets take effect from their frame onward; plain sets use frame 0.
            steps_.push_back({set.frame, index, set.value});
        }
        for (const ParamInfo& p : plugin.Params()) {
            // Only numeric parameters are tracked and sent; text parameters are left alone.
            if (!IsTextParamType(p.type))
                numeric_.push_back(p.index);
        }
        return true;
    }

    std::map<int, float> ValuesAt(int frame) const
    {
        std::map<int, float> values;
        for (int index : numeric_)
            values[index] = defaults_.at(index);
        // Later entries win, so a schedule overrides a plain set.
        for (const Step& s : steps_) {
            // For example, a plain set of 0.2 and a schedule of 0.8 at frame 10 give 0.2 for
            // frames 0 to 9 and 0.8 from frame 10, because schedules are appended after plain
            // sets.
            if (s.frame <= frame)
                values[s.index] = s.value;
        }
        return values;
    }

    // What a fresh instance holds: the SDK pushes every default into it.
    std::map<int, float> Defaults() const
    {
        std::map<int, float> values;
        for (int index : numeric_)
            values[index] = defaults_.at(index);
        return values;
    }

private:
    struct Step {
        int frame;
        int index;
        float value;
    };
    std::map<int, float> defaults_;
    std::vector<int> numeric_;
    std::vector<Step> steps_;
};

bool SameBits(float a, float b)
{
    // Comparing bits instead of using == makes 0.0 and -0.0 differ and makes a NaN equal to
    // itself, so every real change of value is sent.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void SendParams(Instance& instance, const std::map<int, float>& wanted, std::map<int, float>& sent, bool all,
                int frame, RenderReport& report)
{
    for (const auto& [index, value] : wanted) {
        auto it = sent.find(index);
        // Unless all is set, a parameter is skipped when the last value sent has the same bits.
        if (!all && it != sent.end() && SameBits(it->second, value))
            continue;
        if (instance.SetParam(index, value) != FF_SUCCESS)
            report.failures.push_back("frame " + std::to_string(frame) + ": FF_SET_PARAMETER(8) for parameter " +
                                      std::to_string(index) + " returned FF_FAIL");
        // The value is recorded even when the call failed, so a failing parameter is not retried
        // every frame while its value stays the same.
        sent[index] = value;
    }
}

const ResizeStep* ResizeAt(const RenderOptions& o, int frame)
{
    // When several steps share a frame, the last one listed wins.
    const ResizeStep* found = nullptr;
    for (const ResizeStep& step : o.resizes) {
        if (step.frame == frame)
            found = &step;
    }
    return found;
}

// One host session; members are declared in the order they must be built so
// that GL objects die while the context is still alive and current.
struct Session {
    std::unique_ptr<GLContext> context;
    std::unique_ptr<Plugin> plugin;
    Surfaces surfaces;
    std::unique_ptr<Instance> instance;

    ~Session()
    {
        // The instance goes first, then the host textures, then the plug-in library, and the
        // context last.
        instance.reset();
        surfaces.input.reset();
        surfaces.output.reset();
        plugin.reset();
        context.reset();
    }
};

bool ValidSize(int w, int h)
{
    // Both sides must be between 1 and 16384 pixels.
    return w > 0 && h > 0 && w <= 16384 && h <= 16384;
}

} // namespace

bool ParseParamValue(const ParamInfo& param, const std::string& text, float* value)
{
    // Element labels are matched first, so a label that looks like a number still maps to its
    // element's value.
    for (const ParamElement& element : param.elements) {
        if (element.name == text) {
            *value = element.value;
            return true;
        }
    }
    if (text.empty())
        return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    const float parsed = std::strtof(begin, &end);
    // The whole string must parse to a finite float: "0.5x", "inf" and "nan" are refused.
    if (end == begin || *end != '\0' || !std::isfinite(parsed))
        return false;
    *value = parsed;
    return true;
}

bool RunRender(const RenderOptions& o, RenderReport& report, std::string* error)
{
    // The report is reset, so a failed run never carries data from an earlier one.
    report = RenderReport();
    if (!ValidSize(o.width, o.height))
        return Fail(error, "bad output size " + std::to_string(o.width) + "x" + std::to_string(o.height));
    if (o.hwWidth < 0 || o.hwHeight < 0 || o.hwWidth > 16384 || o.hwHeight > 16384)
        return Fail(error, "bad hardware size");
    for (const ResizeStep& step : o.resizes) {
        if (!ValidSize(step.width, step.height))
            return Fail(error, "bad resize size at frame " + std::to_string(step.frame));
    }
    // Writing !(fps > 0.0) also rejects a NaN frame rate.
    if (o.frames < 0 || !(o.fps > 0.0))
        return Fail(error, "bad frame count or frame rate");
    Session s;
    std::string why;
    s.context = GLContext::Create(&why);
    if (!s.context)
        return Fail(error, "no GL context: " + why);
    if (!s.context->MakeCurrent())
        return Fail(error, "cannot make the GL context current");
    report.glVersion = GLString(GL_VERSION);
    report.glRenderer = GLString(GL_RENDERER);

    s.plugin = Plugin::Load(o.pluginPath, &why);
    if (!s.plugin)
        return Fail(error, why);
    // Hosts read the description before initialising, to reject 1.x plug-ins.
    report.description = s.plugin->Describe();
    if (!report.description.ok || report.description.apiMajor < 2)
        return Fail(error, "not an FFGL 2.x plug-in: " + o.pluginPath);
    if (!s.plugin->Initialise())
        return Fail(error, "FF_INITIALISE_V2(34) failed");
    // Described again after initialising; the later steps use this second description for the
    // plug-in type and time support.
    report.description = s.plugin->Describe();

    ParamPlan plan;
    if (!plan.Build(*s.plugin, o, error))
        return false;

    if (!o.outDir.empty()) {
        std::error_code ec;
        // The error code is ignored; is_directory decides whether the folder is usable.
        std::filesystem::create_directories(o.outDir, ec);
        if (!std::filesystem::is_directory(o.outDir))
            return Fail(error, "cannot create output folder " + o.outDir);
    }

    if (!s.surfaces.Make(o.width, o.height, o))
        return Fail(error, "cannot allocate the host's textures");
    DrainGLErrors();
    // Errors are drained and live objects counted after the host's own textures exist, so those
    // textures are not counted as the plug-in's.
    const int liveBefore = o.checkLeaks ? CountLiveGLObjects() : 0;

    s.instance = std::make_unique<Instance>(*s.plugin, ViewportOf(o.width, o.height));
    if (!s.instance->Ok()) {
        report.violations = s.instance->Violations();
        return Fail(error, "FF_INSTANTIATE_GL(18) failed");
    }

    // Starting from the defaults means frame 0 sends only the values that differ from them.
    std::map<int, float> sent = plan.Defaults();
    std::vector<uint8_t> picture;
    std::vector<std::string> invalidOutput; // checked on every frame, whatever the target's format
    for (int frame = 0; frame < o.frames; ++frame) {
        if (const ResizeStep* step = ResizeAt(o, frame)) {
            if (!s.surfaces.Make(step->width, step->height, o))
                return Fail(error, "cannot allocate the host's textures after a resize");
            const FFGLViewportStruct vp = ViewportOf(step->width, step->height);
            if (step->reinstantiate) {
                if (s.instance->Reinstantiate(vp) != FF_SUCCESS) {
                    report.violations = s.instance->Violations();
                    return Fail(error, "FF_INSTANTIATE_GL(18) failed after a resize");
                }
                // A new instance holds its defaults again, so the record of sent values starts
                // over to match it.
                sent = plan.Defaults();
            } else if (s.instance->Resize(vp) != FF_SUCCESS) {
                // A failed resize is recorded and rendering continues at the new size.
                report.failures.push_back("frame " + std::to_string(frame) + ": FF_RESIZE(23) returned FF_FAIL");
            }
        }

        TestScene::Render(frame, s.surfaces.width, s.surfaces.height, picture);
        s.surfaces.input->Upload(picture);

        SendParams(*s.instance, plan.ValuesAt(frame), sent, o.setAllEveryFrame, frame, report);
        // Frame 30 at 60 fps gives 0.5 seconds.
        const double seconds = frame / o.fps;
        if (report.description.supportsSetTime && s.instance->SetTime(seconds) != FF_SUCCESS)
            report.failures.push_back("frame " + std::to_string(frame) + ": FF_SET_TIME(20) returned FF_FAIL");
        if (o.bpm > 0.0) {
            // At 120 bpm and 0.5 seconds, bars is 0.25, so the beat call gets 120 and a bar phase
            // of 0.25.
            const double bars = seconds * o.bpm / 240.0; // four beats to the bar
            s.instance->SetBeat(float(o.bpm), float(bars - std::floor(bars)));
        }

        // Every input slot points at the same host texture, so a mixer sees the test picture on
        // both inputs.
        const std::vector<const FFGLTextureStruct*> inputs(size_t(InputCount(report.description.type)),
                                                           &s.surfaces.input->Texture());
        if (s.instance->Process(inputs, s.surfaces.output->Fbo()) != FF_SUCCESS)
            report.failures.push_back("frame " + std::to_string(frame) + ": FF_PROCESS_OPENGL(17) returned FF_FAIL");

        // Problems are collected apart from the plug-in's own violations and appended after them
        // at the end.
        const std::string invalid = s.surfaces.output->FirstInvalidPixel();
        if (!invalid.empty())
            invalidOutput.push_back("frame " + std::to_string(frame) +
                                    ": output is not valid premultiplied colour at " + invalid);
        RenderedFrame rendered{s.surfaces.width, s.surfaces.height, s.surfaces.output->ReadPixels()};
        if (o.outDir.empty()) {
            report.frames.push_back(std::move(rendered));
        } else {
            const std::string path = FramePath(o.outDir, frame);
            // Pixels read back from the target are converted with ToStraightAlpha before the PNG
            // is written.
            if (!WritePng(path, rendered.width, rendered.height, ToStraightAlpha(rendered.rgba), &why))
                return Fail(error, why);
            report.writtenFiles.push_back(path);
        }
        ++report.framesRendered;
    }

    // A failed deinstantiate is reported but does not fail the run.
    if (s.instance->Deinstantiate() != FF_SUCCESS)
        report.failures.push_back("FF_DEINSTANTIATE_GL(19) returned FF_FAIL");
    report.violations = s.instance->Violations();
    report.violations.insert(report.violations.end(), invalidOutput.begin(), invalidOutput.end());
    if (o.checkLeaks) {
        DrainGLErrors();
        // The leak count is the live objects now minus those counted before instantiating.
        report.leakedGLObjects = CountLiveGLObjects() - liveBefore;
        if (report.leakedGLObjects > 0)
            report.violations.push_back("after FF_DEINSTANTIATE_GL(19): " + std::to_string(report.leakedGLObjects) +
                                        " GL objects of the plug-in still alive");
    }
    // The instance is released before Deinitialise; the Session destructor then frees the
    // textures, library and context.
    s.instance.reset();
    s.plugin->Deinitialise();
    return true;
}

} // namespace qhost
