/*
 * Drives one plug-in through a whole render as a host would. It loads the plug-in and builds a
 * plan of parameter values for each frame. For every frame it then applies any resize, feeds an
 * input picture, sends changed parameters, time and beat, draws, checks the output and keeps it.
 * At the end it deinstantiates and counts GL objects left behind. The steps share one RenderRun
 * that holds the session, the plan and the values last sent. Failed plug-in calls go into the
 * report and the run goes on; the parsers at the end turn --set, --ramp, --key and parameter files
 * into Automation values.
 */
#include "host/core/Runner.h"

#include "host/core/HostPlatform.h"
#include "host/core/Paths.h"

#include "host/core/Errors.h"
#include "host/core/Frames.h"
#include "host/core/GLContext.h"
#include "host/core/GLState.h"
#include "host/core/Instance.h"
#include "host/core/Options.h"
#include "host/core/Outputs.h"
#include "host/core/Session.h"

#include <GL/glew.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

namespace qhost {

namespace {

// glGetString returns null when it has nothing to give, and that becomes an empty string here.
std::string GLString(GLenum name)
{
    const GLubyte* text = glGetString(name);
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

// Zero-padded to four digits so names sort in frame order up to 9999: frame 7 gives
// frame_0007.png.
std::string FramePath(const std::string& dir, int frame)
{
    char name[32];
    std::snprintf(name, sizeof name, "frame_%04d.png", frame);
    return Utf8(FsPath(dir) / name);
}

// Sources take no input texture and mixers take two; effects and any other type take one.
int InputCount(FFUInt32 type)
{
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

    // The old textures are released before the new ones are made. The result is false when either
    // new allocation failed, and by then the old objects are already gone.
    bool Make(int w, int h, const RenderOptions& o)
    {
        input.reset();
        output.reset();
        width = w;
        height = h;
        input = std::make_unique<InputTexture>(w, h, o.hwWidth, o.hwHeight, o.inputWrap);
        output = std::make_unique<OutputTarget>(w, h, o.floatTarget);
        return input->Ok() && output->Ok();
    }
};

// Lists every parameter name so a mistyped name can be put right from the message alone.
std::string UnknownParameter(Plugin& plugin, const std::string& name)
{
    std::string names;
    for (const ParamInfo& p : plugin.Params())
        names += (names.empty() ? "" : ", ") + p.name;
    return "unknown parameter: " + name + " (parameters: " + names + ")";
}

// Values the host wants each parameter to have at a given frame.
class ParamPlan {
public:
    std::vector<std::string> warnings; // one line per parameter whose values were clamped

    // Fails on the first unknown name or bad value. The order in which steps are pushed here is
    // the order ValuesAt applies them in.
    bool Build(Plugin& plugin, const RenderOptions& o, std::string* error)
    {
        for (const ParamInfo& p : plugin.Params())
            defaults_[p.index] = p.defaultValue;
        for (const auto& set : o.sets) {
            const int index = plugin.FindParam(set.first);
            if (index < 0)
                return Fail(error, UnknownParameter(plugin, set.first));
            // A plain set carries a number, and a text parameter cannot take one.
            if (IsTextParamType(plugin.Params()[size_t(index)].type))
                return Fail(error, "text parameter cannot be set from a number: " + set.first);
            steps_.push_back({0, index, set.second});
        }
        for (const auto& set : o.textSets) {
            const int index = plugin.FindParam(set.first);
            if (index < 0)
                return Fail(error, UnknownParameter(plugin, set.first));
            const ParamInfo& param = plugin.Params()[size_t(index)];
            float value = 0.0f;
            // Text sets go through ParseParamValue, so an option may be given by its label; text
            // parameters are refused here as well.
            if (IsTextParamType(param.type) || !ParseParamValue(param, set.second, &value))
                return Fail(error, BadValueMessage(param, set.second));
            steps_.push_back({0, index, value});
        }
        for (const ScheduledSet& set : o.scheduledSets) {
            const int index = plugin.FindParam(set.name);
            if (index < 0)
                return Fail(error, UnknownParameter(plugin, set.name));
            // A scheduled set keeps its frame, so it applies from that frame on.
            steps_.push_back({set.frame, index, set.value});
        }
        for (const Automation& a : o.automations) {
            if (!AddTrack(plugin, a, o.frames, error))
                return false;
        }
        // clamped_ is filled only by AddTrack, so these warnings come from automation keys outside
        // the range, one per parameter however many keys are outside.
        for (const std::string& name : clamped_) {
            // The name came from a track whose parameter was already found, so FindParam gives a
            // valid index here.
            const ParamInfo& p = plugin.Params()[size_t(plugin.FindParam(name))];
            warnings.push_back("warning: " + name + " is kept within its range " + RangeText(p));
        }
        // Only numeric parameters enter ValuesAt and Defaults; text parameters are never sent by
        // the plan.
        for (const ParamInfo& p : plugin.Params()) {
            if (!IsTextParamType(p.type))
                numeric_.push_back(p.index);
        }
        return true;
    }

    // Builds the full set on every call: defaults, then the steps whose frame has come, then
    // tracks. So a track overrides any set of the same parameter.
    std::map<int, float> ValuesAt(int frame) const
    {
        std::map<int, float> values;
        for (int index : numeric_)
            values[index] = defaults_.at(index);
        // Later entries win, so a schedule overrides a plain set.
        for (const Step& s : steps_) {
            // A step keeps applying on every frame after its own, until a step later in the list
            // sets the same parameter.
            if (s.frame <= frame)
                values[s.index] = s.value;
        }
        for (const Track& t : tracks_)
            values[t.param.index] = KeptInRange(t.param, NearestAllowed(t.param, t.At(frame)));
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
    struct Track {
        ParamInfo param;
        std::vector<std::pair<int, float>> keys; // by frame, ascending

        // AddTrack guarantees at least one key and strictly rising frames, so f1 - f0 is never
        // zero. Before the first key the first value holds, and after the last key the last value.
        // Example: keys (0, 0) and (10, 1) give 0.3 at frame 3.
        float At(int frame) const
        {
            if (frame <= keys.front().first)
                return keys.front().second;
            for (size_t i = 1; i < keys.size(); ++i) {
                const auto& [f1, v1] = keys[i];
                if (frame <= f1) {
                    const auto& [f0, v0] = keys[i - 1];
                    const double t = double(frame - f0) / double(f1 - f0);
                    return float(v0 + (double(v1) - v0) * t);
                }
            }
            return keys.back().second;
        }
    };

    // Resolves the last-frame marker against the run's frame count. Values are checked against the
    // parameter but stored as written; ValuesAt does the clamping.
    bool AddTrack(Plugin& plugin, const Automation& a, int frames, std::string* error)
    {
        const int index = plugin.FindParam(a.name);
        if (index < 0)
            return Fail(error, UnknownParameter(plugin, a.name));
        Track track{plugin.Params()[size_t(index)], {}};
        if (IsTextParamType(track.param.type))
            return Fail(error, "text parameter " + a.name + " cannot be automated");
        if (a.keys.empty())
            return Fail(error, "no values for " + a.name);
        for (const ParamKey& key : a.keys) {
            float value = 0.0f;
            if (!ParseParamValue(track.param, key.value, &value))
                return Fail(error, BadValueMessage(track.param, key.value));
            // Each parameter with a value outside its range is noted once, for the warning that
            // Build writes.
            if (KeptInRange(track.param, value) != value &&
                std::find(clamped_.begin(), clamped_.end(), track.param.name) == clamped_.end())
                clamped_.push_back(track.param.name);
            // Example: in a 30-frame run the marker becomes frame 29; in an empty run it becomes
            // 0.
            const int frame = key.frame == ParamKey::kLastFrame ? std::max(frames - 1, 0) : key.frame;
            if (frame < 0)
                return Fail(error, "bad frame for " + a.name + ": " + std::to_string(key.frame));
            // A ramp over a one-frame run starts and ends on frame 0.
            if (key.frame == ParamKey::kLastFrame && !track.keys.empty() && frame <= track.keys.back().first)
                continue;
            // Any other key at or before the previous one is refused, because At needs strictly
            // rising frames.
            if (!track.keys.empty() && frame <= track.keys.back().first)
                return Fail(error, "frames of " + a.name + " must rise: " + std::to_string(frame));
            track.keys.emplace_back(frame, value);
        }
        tracks_.push_back(std::move(track));
        return true;
    }

    std::vector<std::string> clamped_;
    std::map<int, float> defaults_;
    std::vector<int> numeric_;
    std::vector<Step> steps_;
    std::vector<Track> tracks_;
};

// Compares bit patterns, not values: a NaN counts as equal to itself, while 0.0 and -0.0 differ,
// so a change of sign is still sent.
bool SameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Skips values identical to the last one sent, unless all is set. A failed set is reported against
// the 1-based frame number and still recorded in sent, so it is not sent again until the value
// changes.
void SendParams(Instance& instance, const std::map<int, float>& wanted, std::map<int, float>& sent, bool all,
                int frame, RenderReport& report)
{
    for (const auto& [index, value] : wanted) {
        auto it = sent.find(index);
        if (!all && it != sent.end() && SameBits(it->second, value))
            continue;
        if (instance.SetParam(index, value) != FF_SUCCESS)
            report.failures.push_back("frame " + std::to_string(frame + 1) + ": FF_SET_PARAMETER(8) for parameter " +
                                      std::to_string(index) + " returned FF_FAIL");
        sent[index] = value;
    }
}

// When several resize steps name the same frame, the last one in the list is used.
const ResizeStep* ResizeAt(const RenderOptions& o, int frame)
{
    const ResizeStep* found = nullptr;
    for (const ResizeStep& step : o.resizes) {
        if (step.frame == frame)
            found = &step;
    }
    return found;
}

// One render; members are declared in the order they must be built so that
// GL objects die while the session's context is still alive and current.
struct RenderSession {
    Session session;
    Surfaces surfaces;
    std::unique_ptr<Instance> instance;

    // The instance goes before the textures it drew with, and all of them go before session is
    // destroyed after this body.
    ~RenderSession()
    {
        instance.reset();
        surfaces.input.reset();
        surfaces.output.reset();
    }
};

// Tried with a real file: permissions, read-only mounts and full disks all
// show up here rather than at the first frame.
bool FolderWritable(const std::string& dir)
{
    // ok depends only on writing one byte. The probe is removed afterwards whatever the result,
    // and errors from the removal are ignored through ec.
    const std::filesystem::path probe = FsPath(dir) / ".qivi-host-write-test";
    std::FILE* file = platform::OpenFile(Utf8(probe), "wb");
    if (!file)
        return false;
    const bool ok = std::fputc('q', file) != EOF;
    std::fclose(file);
    std::error_code ec;
    std::filesystem::remove(probe, ec);
    return ok;
}

// Listed frame times are used where given; past them the time is frame / fps. Example: at 30 fps
// with no list, frame 45 is at 1.5 s.
double FrameTime(const RenderOptions& o, int frame)
{
    return size_t(frame) < o.frameTimes.size() ? o.frameTimes[size_t(frame)] : frame / o.fps;
}

// Example: times 0, 0.04 and 0.1 with endTime 0.2 give durations of 0.04, 0.06 and 0.1. Without a
// list, each frame lasts one period of 1 / fps.
double FrameEnd(const RenderOptions& o, int frame)
{
    if (size_t(frame) + 1 < o.frameTimes.size())
        return o.frameTimes[size_t(frame) + 1];
    if (size_t(frame) + 1 == o.frameTimes.size() && o.endTime > o.frameTimes.back())
        return o.endTime;
    return FrameTime(o, frame) + 1.0 / o.fps;
}

// Compares byte by byte, ignoring ASCII case, so 'no motion' matches 'No Motion'.
bool SameLabel(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Both sides must lie in 1 .. kMaxSide.
bool ValidSize(int w, int h)
{
    return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide;
}

} // namespace

// Hosts only send values within the declared range; a plug-in need not
// cope with anything else. A ramp past the range runs along its bound.
float KeptInRange(const ParamInfo& p, float v)
{
    // Options, booleans and events pass unchanged. So does a parameter whose range is reversed or
    // NaN, because the negated <= also holds for NaN.
    if (p.type == FF_TYPE_OPTION || p.type == FF_TYPE_BOOLEAN || p.type == FF_TYPE_EVENT || !(p.min <= p.max))
        return v;
    return std::clamp(v, p.min, p.max);
}

std::string RangeText(const ParamInfo& p)
{
    char text[64];
    // %g keeps the text short: a range of 0 to 1 prints as '0 .. 1'.
    std::snprintf(text, sizeof text, "%g .. %g", double(p.min), double(p.max));
    return text;
}

// Booleans and events round at 0.5. An option moves to the element with the nearest value, and
// only a strictly nearer one replaces the current best. Example: with elements 0, 1 and 2, a value
// of 1.5 gives 1. Other types are unchanged.
float NearestAllowed(const ParamInfo& p, float v)
{
    if (p.type == FF_TYPE_BOOLEAN || p.type == FF_TYPE_EVENT)
        return v >= 0.5f ? 1.0f : 0.0f;
    if (p.type != FF_TYPE_OPTION || p.elements.empty())
        return v;
    float best = p.elements[0].value;
    for (const ParamElement& e : p.elements) {
        if (std::abs(e.value - v) < std::abs(best - v))
            best = e.value;
    }
    return best;
}

// Tries an exact label first, then a label ignoring case, then a number. So an element labelled
// '2' wins over the number 2 even when its value differs.
bool ParseParamValue(const ParamInfo& param, const std::string& text, float* value)
{
    for (const ParamElement& element : param.elements) {
        if (element.name == text) {
            *value = element.value;
            return true;
        }
    }
    for (const ParamElement& element : param.elements) {
        if (SameLabel(element.name, text)) {
            *value = element.value;
            return true;
        }
    }
    if (text.empty())
        return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    const float parsed = std::strtof(begin, &end);
    // The whole text must be one finite number: '0.5x', 'inf' and 'nan' are refused.
    if (end == begin || *end != '\0' || !std::isfinite(parsed))
        return false;
    // An option takes only its own values: anything else would reach the
    // plug-in as an index it never declared.
    if (param.type == FF_TYPE_OPTION && !param.elements.empty() &&
        std::none_of(param.elements.begin(), param.elements.end(),
                     [&](const ParamElement& e) { return e.value == parsed; }))
        return false;
    *value = parsed;
    return true;
}

std::string BadValueMessage(const ParamInfo& param, const std::string& text)
{
    std::string message = "bad value for " + param.name + ": " + text;
    // Only options with elements list their labels, which are the words ParseParamValue accepts
    // for them.
    if (param.type == FF_TYPE_OPTION && !param.elements.empty()) {
        std::string labels;
        for (const ParamElement& e : param.elements)
            labels += (labels.empty() ? "" : ", ") + e.name;
        message += " (one of " + labels + ")";
    }
    return message;
}

namespace {

// What one RunRender call holds while it renders.
struct RenderRun {
    const RenderOptions& o;
    RenderReport& report;
    RenderSession s;
    ParamPlan plan;
    std::map<int, float> sent; // the values the instance holds
    RenderedFrame input;
    std::string runError;                  // a clip or output that failed mid-run
    std::vector<std::string> invalidOutput; // checked on every frame, whatever the target's format
    // GL objects alive just before instantiation, counted only with checkLeaks, so the host's own
    // textures are not taken for the plug-in's.
    int liveBefore = 0;
};

// An empty string means the options can be used. A hardware size of 0 passes.
std::string OptionsProblem(const RenderOptions& o)
{
    if (!ValidSize(o.width, o.height))
        return "bad output size " + std::to_string(o.width) + "x" + std::to_string(o.height);
    if (o.hwWidth < 0 || o.hwHeight < 0 || o.hwWidth > kMaxSide || o.hwHeight > kMaxSide)
        return "bad hardware size";
    for (const ResizeStep& step : o.resizes) {
        if (!ValidSize(step.width, step.height))
            return "bad resize size at frame " + std::to_string(step.frame);
    }
    // !(fps > 0.0) also refuses a NaN rate, which FrameTime and FrameEnd divide by.
    if (o.frames < 0 || !(o.fps > 0.0))
        return "bad frame count or frame rate";
    return std::string();
}

bool MakeOutputFolder(const std::string& dir, std::string* error)
{
    std::error_code ec;
    std::filesystem::create_directories(FsPath(dir), ec);
    // An existing folder passes, while a path already taken by a file fails this check.
    if (!std::filesystem::is_directory(FsPath(dir), ec))
        return Fail(error, "cannot create output folder " + dir);
    if (!FolderWritable(dir))
        return Fail(error, "cannot write into output folder " + dir);
    return true;
}

// Loads the plug-in, plans its parameters and makes the instance.
bool StartRender(RenderRun& r, std::string* error)
{
    const RenderOptions& o = r.o;
    if (!r.s.session.Open(o.pluginPath, SessionGL::OwnContext))
        return Fail(error, r.s.session.error);
    r.report.glVersion = GLString(GL_VERSION);
    r.report.glRenderer = GLString(GL_RENDERER);
    r.report.description = r.s.session.description;
    // The plan is built before any output folder or texture is made, so an unknown parameter fails
    // before anything is written.
    if (!r.plan.Build(*r.s.session.plugin, o, error))
        return false;
    for (const std::string& warning : r.plan.warnings) {
        r.report.warnings.push_back(warning);
        if (o.onWarning)
            o.onWarning(warning);
    }
    if (!o.outDir.empty() && !MakeOutputFolder(o.outDir, error))
        return false;
    if (!r.s.surfaces.Make(o.width, o.height, o))
        return Fail(error, "cannot allocate the host's textures");
    // Clears pending GL errors and takes the count right before instantiation, so only objects
    // made from here on can count as leaks.
    DrainGLErrors();
    r.liveBefore = o.checkLeaks ? CountLiveGLObjects() : 0;
    r.s.instance = r.s.session.Instantiate(o.width, o.height);
    if (!r.s.instance->Ok()) {
        r.report.violations = r.s.instance->Violations();
        return Fail(error, "FF_INSTANTIATE_GL(18) failed");
    }
    // sent starts as the defaults a fresh instance holds, so the first frame sends only values
    // that differ from them, unless setAllEveryFrame is set.
    r.sent = r.plan.Defaults();
    return true;
}

// A resize asked for at this frame, as a host does it: new textures, then
// FF_RESIZE or a new instance.
bool ApplyResize(RenderRun& r, int frame, std::string* error)
{
    // The textures are remade even for the same size. A new instance holds the defaults again, so
    // sent is reset. A failed FF_RESIZE is only reported, and the run goes on.
    const ResizeStep* step = ResizeAt(r.o, frame);
    if (!step)
        return true;
    if (!r.s.surfaces.Make(step->width, step->height, r.o))
        return Fail(error, "cannot allocate the host's textures after a resize");
    const FFGLViewportStruct vp = ViewportOf(step->width, step->height);
    if (step->reinstantiate) {
        if (r.s.instance->Reinstantiate(vp) != FF_SUCCESS) {
            r.report.violations = r.s.instance->Violations();
            return Fail(error, "FF_INSTANTIATE_GL(18) failed after a resize");
        }
        r.sent = r.plan.Defaults();
    } else if (r.s.instance->Resize(vp) != FF_SUCCESS) {
        r.report.failures.push_back("frame " + std::to_string(frame + 1) + ": FF_RESIZE(23) returned FF_FAIL");
    }
    return true;
}

// The frame's input picture into the input texture; false when the clip
// ended (or failed, with runError).
bool FeedInput(RenderRun& r, int frame)
{
    r.input.width = r.s.surfaces.width;
    r.input.height = r.s.surfaces.height;
    // Without a source, the built-in scene is drawn at the current surface size.
    if (!r.o.source) {
        RenderScene(r.o.scene, frame, r.input.width, r.input.height, r.input.rgba);
    } else if (!r.o.source->Next(frame, r.input.width, r.input.height, r.input.rgba, &r.runError)) {
        return false;
    }
    r.s.surfaces.input->Upload(r.input.rgba);
    return true;
}

// The calls of one frame: parameters, time, beat, then the draw, whose
// output is checked for valid colour.
void DriveFrame(RenderRun& r, int frame, double seconds)
{
    Instance& instance = *r.s.instance;
    const std::string at = "frame " + std::to_string(frame + 1) + ": ";
    // Parameters go before time and beat, and all three before the draw that uses them.
    SendParams(instance, r.plan.ValuesAt(frame), r.sent, r.o.setAllEveryFrame, frame, r.report);
    if (r.report.description.supportsSetTime && instance.SetTime(seconds) != FF_SUCCESS)
        r.report.failures.push_back(at + "FF_SET_TIME(20) returned FF_FAIL");
    if (r.o.bpm > 0.0) {
        // Example: at 120 bpm a bar lasts 2 s, so 3 s gives 1.5 bars and a phase of 0.5.
        const double bars = seconds * r.o.bpm / 240.0; // four beats to the bar
        instance.SetBeat(float(r.o.bpm), float(bars - std::floor(bars)));
    }
    // Every input slot gets the same host texture, so a mixer receives the picture twice.
    const std::vector<const FFGLTextureStruct*> inputs(size_t(InputCount(r.report.description.type)),
                                                       &r.s.surfaces.input->Texture());
    if (instance.Process(inputs, r.s.surfaces.output->Fbo()) != FF_SUCCESS)
        r.report.failures.push_back(at + "FF_PROCESS_OPENGL(17) returned FF_FAIL");
    // Kept apart from the instance's own violations and appended only in EndRender.
    const std::string invalid = r.s.surfaces.output->FirstInvalidPixel();
    if (!invalid.empty())
        r.invalidOutput.push_back(at + "output is not valid premultiplied colour at " + invalid);
}

// Hands the rendered frame to the sink, the watcher and the frame folder,
// or keeps it in the report; false when an output failed (runError).
bool KeepFrame(RenderRun& r, int frame, RenderedFrame rendered)
{
    const RenderOptions& o = r.o;
    // Counted before any output runs, so a frame whose write fails still counts as rendered.
    ++r.report.framesRendered;
    if (o.sink && !o.sink->Write(rendered, &r.runError))
        return false;
    if (o.onFrame)
        o.onFrame(FrameView{frame, o.frames, r.input, rendered});
    if (!o.outDir.empty()) {
        const std::string path = FramePath(o.outDir, frame);
        // PNG needs straight alpha, so the frame's premultiplied bytes are converted first.
        if (!WritePng(path, rendered.width, rendered.height, ToStraightAlpha(rendered.rgba), &r.runError))
            return false;
        r.report.writtenFiles.push_back(path);
    } else if (!o.sink) {
        r.report.frames.push_back(std::move(rendered));
    }
    return true;
}

// Deinstantiates and unloads as a host does, then counts what the plug-in
// left behind.
void EndRender(RenderRun& r)
{
    RenderReport& report = r.report;
    if (r.s.instance->Deinstantiate() != FF_SUCCESS)
        report.failures.push_back("FF_DEINSTANTIATE_GL(19) returned FF_FAIL");
    // Taken after FF_DEINSTANTIATE_GL so that anything recorded during it is included.
    report.violations = r.s.instance->Violations();
    report.violations.insert(report.violations.end(), r.invalidOutput.begin(), r.invalidOutput.end());
    if (r.o.checkLeaks) {
        DrainGLErrors();
        // Difference from the count before instantiation; a result at or below zero adds no
        // violation.
        report.leakedGLObjects = CountLiveGLObjects() - r.liveBefore;
        if (report.leakedGLObjects > 0)
            report.violations.push_back("after FF_DEINSTANTIATE_GL(19): " + std::to_string(report.leakedGLObjects) +
                                        " GL objects of the plug-in still alive");
    }
    // The instance is destroyed before Deinitialise is called on the plug-in.
    r.s.instance.reset();
    r.s.session.plugin->Deinitialise();
}

} // namespace

bool RunRender(const RenderOptions& o, RenderReport& report, std::string* error)
{
    // Reset first, so a caller that reuses a report sees only this run.
    report = RenderReport();
    const std::string problem = OptionsProblem(o);
    if (!problem.empty())
        return Fail(error, problem);
    RenderRun r{o, report, {}, {}, {}, {}, {}, {}, 0};
    if (!StartRender(r, error))
        return false;
    for (int frame = 0; frame < o.frames; ++frame) {
        // stop is checked before each frame. An interrupted run still goes through EndRender and
        // returns true.
        if (o.stop && *o.stop) {
            report.interrupted = true;
            break;
        }
        // A failed resize returns at once, without EndRender.
        if (!ApplyResize(r, frame, error))
            return false;
        if (!FeedInput(r, frame))
            break; // the clip ended, or failed with runError
        const double seconds = FrameTime(o, frame);
        DriveFrame(r, frame, seconds);
        // Read at the surfaces' current size, which a resize on this frame may have changed; the
        // duration comes from FrameEnd.
        RenderedFrame rendered{r.s.surfaces.width, r.s.surfaces.height, r.s.surfaces.output->ReadPixels(), seconds,
                               FrameEnd(o, frame) - seconds};
        if (!KeepFrame(r, frame, std::move(rendered)))
            break;
    }
    EndRender(r);
    // A clip or output error is returned only after EndRender has run.
    if (!r.runError.empty())
        return Fail(error, r.runError);
    return true;
}

namespace {

// Digits only, at most nine of them, so stoi cannot overflow an int and signs are refused: '007'
// gives 7, and '-1' fails.
bool ParseFrameNumber(const std::string& text, int* frame)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *frame = std::stoi(text);
    return true;
}

// Carriage returns are trimmed as well, so files with CRLF line ends parse the same.
std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

} // namespace

// Splits at the first '=', so a value may itself hold '='. A set gives one key at frame 0, and a
// ramp gives keys at frame 0 and at the last frame. Example: 'Gain=0:1' as a ramp gives keys (0,
// '0') and (last, '1').
bool ParseAutomation(const std::string& kind, const std::string& text, Automation* out, std::string* error)
{
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
        return Fail(error, "bad --" + kind + " '" + text + "' (want Name=" +
                               (kind == "ramp" ? "A:B" : kind == "key" ? "FRAME:V,FRAME:V,..." : "Value") + ")");
    Automation a;
    a.name = text.substr(0, eq);
    const std::string values = text.substr(eq + 1);
    if (kind == "set") {
        a.keys = {{0, values}};
    } else if (kind == "ramp") {
        const size_t colon = values.find(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 == values.size())
            return Fail(error, "bad --ramp '" + text + "' (want Name=A:B)");
        a.keys = {{0, values.substr(0, colon)}, {ParamKey::kLastFrame, values.substr(colon + 1)}};
    } else if (kind == "key") {
        size_t begin = 0;
        // The <= lets an empty item after a trailing comma be parsed and refused: 'X=0:1,' fails.
        while (begin <= values.size()) {
            const size_t comma = std::min(values.find(',', begin), values.size());
            const std::string item = values.substr(begin, comma - begin);
            const size_t colon = item.find(':');
            ParamKey key;
            if (colon == std::string::npos || !ParseFrameNumber(item.substr(0, colon), &key.frame) ||
                colon + 1 == item.size())
                return Fail(error, "bad --key '" + text + "' (want Name=FRAME:V,FRAME:V,...)");
            key.value = item.substr(colon + 1);
            a.keys.push_back(key);
            begin = comma + 1;
        }
    } else {
        return Fail(error, "unknown automation '" + kind + "' (set, ramp or key)");
    }
    *out = a;
    return true;
}

bool ReadParamFile(const std::string& path, std::vector<Automation>& out, std::string* error)
{
    std::string text;
    if (!ReadWholeFile(path, text))
        return Fail(error, "cannot read parameter file " + path);
    // Editors on Windows start UTF-8 files with a byte order mark.
    size_t begin = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    for (int lineNumber = 1; begin < text.size(); ++lineNumber) {
        // A last line with no newline is still read, because end falls back to the text's size.
        const size_t end = std::min(text.find('\n', begin), text.size());
        std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        // Everything from the first '#' is a comment, even inside a value.
        line = Trim(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        if (line.rfind("--", 0) == 0)
            line = line.substr(2);
        std::string kind = "set", rest = line;
        const size_t space = line.find_first_of(" \t");
        const std::string word = line.substr(0, space);
        // A first word other than set, ramp or key leaves the whole line a set: 'Gain = 0.5' is
        // read as a set.
        if (space != std::string::npos && (word == "set" || word == "ramp" || word == "key")) {
            kind = word;
            rest = Trim(line.substr(space));
        }
        // "Name = value": names and labels may hold spaces ("Motion Mode = No Motion").
        const size_t eq = rest.find('=');
        if (eq != std::string::npos)
            rest = Trim(rest.substr(0, eq)) + "=" + Trim(rest.substr(eq + 1));
        Automation a;
        std::string why;
        // Errors name the file and the 1-based line, as in 'params.txt:3: ...'.
        if (!ParseAutomation(kind, rest, &a, &why))
            return Fail(error, path + ":" + std::to_string(lineNumber) + ": " + why);
        out.push_back(a);
    }
    return true;
}

Option SceneOption(Scene* out)
{
    // The word's index picks the scene: 'figure' is 1 and 'disc' is 0.
    return WordOption("--scene", {"disc", "figure"}, [out](size_t i) { *out = i == 1 ? Scene::Figure : Scene::Disc; });
}

void RenderScene(Scene scene, int frame, int width, int height, std::vector<uint8_t>& rgba)
{
    // Any scene other than Figure is drawn by TestScene.
    if (scene == Scene::Figure)
        FigureScene::Render(frame, width, height, rgba);
    else
        TestScene::Render(frame, width, height, rgba);
}

} // namespace qhost
