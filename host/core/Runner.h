// Renders a built-in scene or a clip through a plug-in the way real hosts drive
// it. Shared by the qivi-host command and by tests that compare pixels.
#pragma once

#include "host/core/Frames.h"
#include "host/core/Options.h"
#include "host/core/Plugin.h"

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qhost {

// From `frame` on, the output (and the input picture with it) has a new size,
// announced with FF_RESIZE (23), or with 19 then 18 when reinstantiate is set.
struct ResizeStep {
    int frame = 0;
    int width = 0, height = 0;
    bool reinstantiate = false;
};

// From `frame` on, parameter `name` has `value`.
struct ScheduledSet {
    int frame = 0;
    std::string name;
    float value = 0.0f;
};

struct RenderedFrame {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba; // premultiplied, bottom-up rows
    double time = 0.0, duration = 0.0; // when the frame is shown and for how long, seconds
};

// Pictures for the plug-in's input instead of a built-in scene.
class PictureSource {
public:
    virtual ~PictureSource() = default;
    // The input for `frame` at width x height, premultiplied, bottom-up.
    // False when the source has nothing more (error left empty) or failed.
    virtual bool Next(int frame, int width, int height, std::vector<uint8_t>& rgba, std::string* error) = 0;
};

// Where rendered frames go besides (or instead of) a PNG folder.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual bool Write(const RenderedFrame& frame, std::string* error) = 0;
};

// Values one parameter takes over the run: linear between keys, the first
// key's value before it and the last one's after it. Values are what the
// user typed: a number (raw; kept within the parameter's range, with a
// warning) or an option's label; between keys options and booleans go to the
// nearest value they can take. Frame
// kLastFrame stands for the run's last frame.
struct ParamKey {
    static constexpr int kLastFrame = -1;
    int frame = 0;
    std::string value;
};
struct Automation {
    std::string name;
    std::vector<ParamKey> keys;
};

enum class Scene { Disc, Figure };

// "--scene disc|figure", as render and preview take it.
Option SceneOption(Scene* out);

// Handed to RenderOptions::onFrame after each frame.
struct FrameView {
    int frame = 0, total = 0;
    const RenderedFrame& input;
    const RenderedFrame& output;
};

struct RenderOptions {
    std::string pluginPath;
    int width = 640, height = 480;
    int hwWidth = 0, hwHeight = 0; // input texture allocation; 0 = same as picture
    InputWrap inputWrap = InputWrap::Repeat;
    int frames = 30;
    std::vector<std::pair<std::string, float>> sets; // by parameter name, from frame 0
    // Like sets, but the value is text: an option's element label or a number
    // (see ParseParamValue). Resolved against the loaded plug-in.
    std::vector<std::pair<std::string, std::string>> textSets;
    std::string outDir;                              // empty: keep pixels in the report
    bool setAllEveryFrame = false;                   // else 8 only for changed values
    double fps = 60;                                 // FF_SET_TIME = frameIndex / fps, unless frameTimes
    // The host time of each frame (a clip's presentation times), seconds;
    // empty: frameIndex / fps. endTime: where the last frame ends (0: one
    // frame interval after it).
    std::vector<double> frameTimes;
    double endTime = 0.0;
    double bpm = 0;                                  // > 0: also FF_SET_BEATINFO each frame
    std::vector<ResizeStep> resizes;
    std::vector<ScheduledSet> scheduledSets;
    bool checkLeaks = true; // count GL objects around the instance's life
    std::vector<Automation> automations; // after sets and schedules; later entries win
    Scene scene = Scene::Disc;           // when there is no source
    PictureSource* source = nullptr;     // not owned; the run stops where it ends
    FrameSink* sink = nullptr;           // not owned
    std::function<void(const FrameView&)> onFrame;
    // Told before the first frame, e.g. that a value was kept within its range.
    std::function<void(const std::string&)> onWarning;
    // Set (e.g. by a signal handler) to end the run after the current frame;
    // the instance is still released properly.
    const volatile std::sig_atomic_t* stop = nullptr;
    // Render into a 32-bit float framebuffer instead of RGBA8: it keeps what
    // RGBA8 would clamp away (colour above 1, NaN), so the output check sees it.
    bool floatTarget = false;
};

struct RenderReport {
    PluginDescription description;
    std::string glVersion, glRenderer; // of the context the run used
    int framesRendered = 0;
    std::vector<std::string> violations; // GL state / error / leak / invalid output findings
    std::vector<std::string> failures;   // calls that returned FF_FAIL
    std::vector<std::string> warnings;   // e.g. values kept within a parameter's range
    std::vector<RenderedFrame> frames;   // only when outDir is empty
    std::vector<std::string> writtenFiles;
    int leakedGLObjects = 0;
    bool interrupted = false; // stopped through RenderOptions::stop
    bool Clean() const { return violations.empty() && failures.empty(); }
};

// False (with *error) when the run could not be set up: no GL, unloadable
// plug-in, unknown parameter, failed instantiation, unwritable output folder.
// Findings during the run go to the report instead. Leaves no GL context current.
bool RunRender(const RenderOptions& options, RenderReport& report, std::string* error);

// Reads one automation as the command line and parameter files give it:
// kind "set" (Name=V), "ramp" (Name=A:B, over the whole run) or "key"
// (Name=FRAME:V,FRAME:V,...). False with *error on a malformed text.
bool ParseAutomation(const std::string& kind, const std::string& text, Automation* out, std::string* error);

// Reads a parameter file: one automation a line, "set Name=V", "ramp Name=A:B"
// or "key Name=F:V,..." (a leading "--" is allowed, a bare "Name=V" is a set),
// blank lines ignored; '#' starts a comment anywhere on a line.
bool ReadParamFile(const std::string& path, std::vector<Automation>& out, std::string* error);

// Renders the built-in scene's picture for a frame.
void RenderScene(Scene scene, int frame, int width, int height, std::vector<uint8_t>& rgbaPremultiplied);

// Parses a user value for a parameter: an option's element label ("50%";
// an exact match first, then ignoring case), else a float, which for an
// option must be one of its values. False if neither fits.
bool ParseParamValue(const ParamInfo& param, const std::string& text, float* value);
// "bad value for Mode: Loud (one of Low, Mid, High)".
std::string BadValueMessage(const ParamInfo& param, const std::string& text);

// The nearest value a parameter can take: an option's element values, a
// boolean's 0 and 1; anything else as it is. Render and preview send these.
float NearestAllowed(const ParamInfo& param, float value);
// A value within a standard parameter's range (others as they are), and
// that range as warnings print it ("0 .. 0.99").
float KeptInRange(const ParamInfo& param, float value);
std::string RangeText(const ParamInfo& param);

} // namespace qhost
