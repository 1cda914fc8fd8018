/*
 * Runs the live preview: it shows a plug-in's output in a GLFW window beside an ImGui panel of its
 * parameters. RunPreviewCommand parses options and refuses bad inputs before any window opens,
 * then opens a GL 4.1 core window and hands it to a PreviewSession. Each pass of Run polls events,
 * checks whether the plug-in file changed, advances the script and handles queued keys. It then
 * processes a frame if one is due, draws, writes any pending screenshot and swaps. Keys from the
 * keyboard, panel buttons and script all go through one queue to HandleKey. Finish closes the
 * plug-in, counts GL objects it left alive and turns violations and failed calls into the exit
 * status.
 */
#include "host/Preview.h"

#include "host/ClipIO.h"
#include "host/Frames.h"
#include "host/GLContext.h"
#include "host/GLState.h"
#include "host/HostPlatform.h"
#include "host/Png.h"
#include "host/PreviewDraw.h"
#include "host/PreviewPlugin.h"
#include "host/PreviewScript.h"
#include "host/Runner.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qhost {

// Only the usage lines, without the explanation that kPreviewHelp adds.
const char* const kPreviewUsage =
    "       qivi-host preview PLUGIN [--input CLIP | --scene disc|figure] [--size WxH]\n"
    "                 [--params FILE] [--script FILE] [--look FILE] [--bench]\n";

const char* const kPreviewHelp =
    "usage: qivi-host preview PLUGIN [--input CLIP | --scene disc|figure] [--size WxH]\n"
    "                 [--params FILE] [--script FILE] [--look FILE] [--bench]\n"
    "\n"
    "Shows PLUGIN's output live in a window, with a panel of its parameters, and\n"
    "loads the plug-in again whenever its file changes on disk.\n"
    "  --input CLIP          a video file, a folder of PNG frames, a pattern or a still\n"
    "  --scene disc|figure   the built-in scene shown without --input (default disc)\n"
    "  --size WxH            render size (default: the input's, or 640x360)\n"
    "  --params FILE         start from a look ('Decay=0.95' lines, as render reads)\n"
    "  --look FILE           where the s key saves the current look\n"
    "                        (default qivi-look.params)\n"
    "  --script FILE         run a scripted session: wait N, wait reload,\n"
    "                        set NAME VALUE, key NAME, screenshot FILE, quit\n"
    "  --bench               print what the preview's own drawing costs against a\n"
    "                        copy pass at the output size\n"
    "keys: space play/pause, right step, i input/output, v split view, n next\n"
    "input, l loop, r reset every value, s save the look, Esc close.\n";

namespace {

// Findings (violations or failed calls) exit with 1. Bad options and setup failures exit with 2,
// through UsageError.
constexpr int kExitFindings = 1;
constexpr int kExitUsage = 2;
// Panel width in window units. DrawPictures scales it to framebuffer pixels.
constexpr int kPanelWidth = 360;
constexpr int kMinWindowHeight = 600;
// Frames of GPU timestamps kept in flight before one is read back.
constexpr int kTimerSlots = 4;
constexpr double kSceneFps = 60.0;
// How long a script's `wait reload` waits before recording a failure and going on.
constexpr double kReloadWaitSeconds = 60.0;

// Prints the message and returns the usage exit code, so callers can write `return
// UsageError(...)`.
int UsageError(const std::string& message)
{
    std::fprintf(stderr, "qivi-host: %s\n", message.c_str());
    return kExitUsage;
}

// Only digits and the first 'x' are looked at. "1920x1080" gives 1920 and 1080, while "x360" and
// "640x" are refused. The 11-character cap ("16384x16384") keeps each side within atoi's range.
bool ParseSize(const std::string& text, int* w, int* h)
{
    const size_t x = text.find('x');
    if (x == std::string::npos || x == 0 || x + 1 == text.size() || text.size() > 11 ||
        text.find_first_not_of("0123456789x") != std::string::npos)
        return false;
    *w = std::atoi(text.substr(0, x).c_str());
    *h = std::atoi(text.substr(x + 1).c_str());
    return *w >= 1 && *h >= 1 && *w <= 16384 && *h <= 16384;
}

// haveSize records an explicit --size, so the clip's own size does not replace it.
struct PreviewOptions {
    std::string pluginPath, input, script, look = "qivi-look.params";
    std::vector<std::string> paramFiles;
    Scene scene = Scene::Disc;
    int width = 640, height = 360;
    // Every option except --bench takes the next argument as its value. --params may repeat, in
    // order; for the others the last one wins. Returns 0 or the usage exit code.
    bool haveSize = false, bench = false;
};

int ParseArgs(const std::vector<std::string>& args, PreviewOptions& o)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--bench") {
            o.bench = true;
            continue;
        }
        if (i + 1 >= args.size())
            return UsageError(a.rfind("--", 0) == 0 ? "missing value after " + a : "unknown option '" + a + "'");
        const std::string v = args[++i];
        if (a == "--input") {
            o.input = v;
        } else if (a == "--scene") {
            if (v != "disc" && v != "figure")
                return UsageError("bad --scene '" + v + "' (disc or figure)");
            o.scene = v == "figure" ? Scene::Figure : Scene::Disc;
        } else if (a == "--size") {
            if (!ParseSize(v, &o.width, &o.height))
                return UsageError("bad --size '" + v + "' (want WxH, 1..16384)");
            o.haveSize = true;
        } else if (a == "--params") {
            o.paramFiles.push_back(v);
        } else if (a == "--script") {
            o.script = v;
        } else if (a == "--look") {
            o.look = v;
        } else {
            return UsageError("unknown option '" + a + "'");
        }
    }
    return 0;
}

// The last text GLFW reported. It is appended to the messages when glfwInit or window creation
// fails.
std::string g_glfwError;

// Ctrl-C (or a kill) closes the window as its close button does, so the
// plug-in is still deinstantiated and unloaded and its private copies go.
volatile std::sig_atomic_t g_interrupted = 0;

// Only sets the flag; Run checks it after each event poll.
extern "C" void Interrupt(int)
{
    g_interrupted = 1;
}

// A null text is stored as empty.
extern "C" void RememberGlfwError(int, const char* text)
{
    g_glfwError = text ? text : "";
}

enum class View { Output, Input, Split };

// The picture the plug-in gets: a built-in scene or the clip, frame by frame.
class InputFeed {
public:
    // With a reader the feed starts on the clip, and `scene` waits until Next leaves it. A rate of
    // zero or less falls back to 60.
    InputFeed(Scene scene, std::string clipPath, std::unique_ptr<ClipReader> reader)
        : scene_(scene), clipPath_(std::move(clipPath))
    {
        if (reader) {
            fps_ = reader->Fps() > 0.0 ? reader->Fps() : kSceneFps;
            clip_ = std::make_unique<ClipSource>(std::move(reader));
            usingClip_ = true;
        }
    }

    bool UsingClip() const { return usingClip_; }
    Scene SceneShown() const { return scene_; }
    int Position() const { return position_; }
    // Frames a second: the clip's own rate, or 60 for scenes.
    double Fps() const { return usingClip_ ? fps_ : kSceneFps; }
    std::string Name() const
    {
        if (usingClip_)
            return std::filesystem::path(clipPath_).filename().string();
        return scene_ == Scene::Figure ? "figure scene" : "disc scene";
    }

    // disc -> figure -> clip (when there is one) -> disc.
    void Next()
    {
        if (!usingClip_ && scene_ == Scene::Disc) {
            scene_ = Scene::Figure;
        } else if (!usingClip_ && !clipPath_.empty()) {
            usingClip_ = Rewind(nullptr);
        } else {
            usingClip_ = false;
            scene_ = Scene::Disc;
        }
        position_ = 0;
    }

    // False at the clip's end without looping (error empty) or on a fault.
    bool Read(int width, int height, bool loop, std::vector<uint8_t>& rgba, std::string* error)
    {
        if (!usingClip_) {
            RenderScene(scene_, position_++, width, height, rgba);
            return true;
        }
        if (clip_->Next(position_, width, height, rgba, error)) {
            ++position_;
            return true;
        }
        // An error means a fault rather than the end, so it is reported and never rewound.
        if (!error->empty() || !loop || !Rewind(error))
            return false;
        if (!clip_->Next(position_, width, height, rgba, error))
            return false;
        ++position_;
        return true;
    }

private:
    // Opens a fresh reader and starts again at frame 0. `error` may be null, as in Next.
    bool Rewind(std::string* error)
    {
        std::string why;
        auto reader = OpenClip(clipPath_, &why);
        if (!reader) {
            if (error)
                *error = why;
            return false;
        }
        clip_ = std::make_unique<ClipSource>(std::move(reader));
        position_ = 0;
        return true;
    }

    Scene scene_;
    std::string clipPath_;
    std::unique_ptr<ClipSource> clip_;
    bool usingClip_ = false;
    double fps_ = kSceneFps;
    int position_ = 0;
};

// Timestamps around the plug-in's frame, read back a few frames later so
// that the readout never waits for the GPU.
class FrameTimer {
public:
    // Each slot is a begin/end pair of timestamp queries.
    FrameTimer()
    {
        glGenQueries(kTimerSlots * 2, queries_);
        // A query name is an object only once used; using them now keeps
        // them out of the count of what the plug-in leaves behind.
        for (GLuint query : queries_)
            glQueryCounter(query, GL_TIMESTAMP);
    }
    ~FrameTimer() { glDeleteQueries(kTimerSlots * 2, queries_); }
    void Begin() { glQueryCounter(queries_[slot_ * 2], GL_TIMESTAMP); }
    // The current slot is marked as issued before the slot index advances. Collect then reads the
    // slot this advances to, which is the oldest one.
    void End()
    {
        glQueryCounter(queries_[slot_ * 2 + 1], GL_TIMESTAMP);
        issued_[slot_] = true;
        slot_ = (slot_ + 1) % kTimerSlots;
        Collect();
    }
    double LastMs() const { return lastMs_; }

private:
    // With 4 slots, the frame-0 pair is read when frame 3 ends. If the result is not ready, that
    // frame's reading is skipped, lastMs_ keeps the previous value and the slot is reissued.
    void Collect()
    {
        // The oldest slot is the one written next.
        if (!issued_[slot_])
            return;
        GLint available = 0;
        glGetQueryObjectiv(queries_[slot_ * 2 + 1], GL_QUERY_RESULT_AVAILABLE, &available);
        if (!available)
            return;
        GLuint64 begin = 0, end = 0;
        glGetQueryObjectui64v(queries_[slot_ * 2], GL_QUERY_RESULT, &begin);
        glGetQueryObjectui64v(queries_[slot_ * 2 + 1], GL_QUERY_RESULT, &end);
        // Timestamps are in nanoseconds.
        lastMs_ = double(end - begin) * 1e-6;
        issued_[slot_] = false;
    }

    GLuint queries_[kTimerSlots * 2] = {};
    bool issued_[kTimerSlots] = {};
    int slot_ = 0;
    // Stays -1 until the first result arrives; the panel omits GPU time until then.
    double lastMs_ = -1.0;
};

// An output-size target the --bench figure copies into: the yardstick the
// preview's own drawing is measured against.
struct CopyYardstick {
    std::unique_ptr<OutputTarget> target;
    std::vector<double> copyMs, drawMs, layoutMs;
};

void ClearAround(const PixelRect& cell, const PixelRect& picture);

// Upper median for an even count, so {1, 2, 3, 4} gives 3. Empty gives 0.
double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Steady-clock seconds since the first call, which fixes `start`.
double Seconds()
{
    using Clock = std::chrono::steady_clock;
    static const Clock::time_point start = Clock::now();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class PreviewSession {
public:
    // `o` is kept by reference, so the options must outlive the session, as they do in
    // RunPreviewCommand.
    PreviewSession(const PreviewOptions& o, GLFWwindow* window, std::unique_ptr<ClipReader> clip)
        : o_(o), window_(window), plugin_(o.pluginPath), feed_(o.scene, o.input, std::move(clip)),
          scripted_(!o.script.empty())
    {
    }

    int Run(const std::vector<ScriptCommand>& script, const std::vector<Automation>& look);
    void OnKey(int key, int action);

private:
    bool Setup(const std::vector<Automation>& look, std::string* error);
    void RunScript();
    void HandleKey(const std::string& name);
    bool FrameDue();
    void ProcessFrame();
    void CheckReload();
    void DrawWindow();
    void LayOutPanel();
    void PaintWindow();
    void BuildPanel();
    void PanelTransport();
    void PanelReadouts();
    void PanelParameters();
    void PanelMessages();
    void DrawPictures(int framebufferWidth, int framebufferHeight);
    void WriteScreenshot(const std::string& path);
    void SaveLook();
    void Say(const std::string& line);
    void NoteViolations();
    void MeasureBench();
    int Finish();

    const PreviewOptions& o_;
    GLFWwindow* window_;
    PreviewPlugin plugin_;
    InputFeed feed_;
    bool scripted_;

    std::unique_ptr<InputTexture> input_;
    std::unique_ptr<OutputTarget> output_;
    PictureDrawer pictures_;
    PanelRenderer panel_;
    std::unique_ptr<FrameTimer> timer_;
    CopyYardstick bench_;
    std::vector<uint8_t> inputPixels_;
    // Live GL objects counted before the plug-in loads; Finish compares against it to find what
    // the plug-in left behind.
    int liveBefore_ = 0;

    // Transport.
    bool playing_ = true, stepOnce_ = false, loop_ = true;
    View view_ = View::Output;
    int frame_ = 0; // frames processed
    // The host time goes on from where it was when the input changes: the
    // next frame's time is timeBase_ + inputFrames_ / fps, as `render` has it.
    double timeBase_ = 0.0, hostTime_ = 0.0, shownTime_ = 0.0, nextDue_ = 0.0;
    int inputFrames_ = 0;
    // Where the output was last drawn, in framebuffer pixels from the bottom left; WriteScreenshot
    // reports it.
    PixelRect outputRect_;

    // Readouts.
    double cpuMs_ = 0.0, fps_ = 0.0, fpsSince_ = 0.0;
    int fpsFrames_ = 0;
    // violationOrder_ keeps each distinct violation in the order first seen, while
    // violationCounts_ counts every repeat.
    std::vector<std::string> violationOrder_;
    std::map<std::string, int> violationCounts_;
    std::vector<std::string> failures_;
    // Only the last six lines from Say, for the panel.
    std::vector<std::string> messages_;

    // Script.
    std::vector<ScriptCommand> script_;
    size_t next_ = 0;
    // Passes still to skip for the current `wait N`.
    int waitLeft_ = 0;
    bool waitingReload_ = false;
    double reloadWaitStart_ = 0.0;
    // Set by a script screenshot command and cleared by Run once written.
    std::string screenshot_;
    // Key names waiting for HandleKey, from the keyboard, panel buttons and the script.
    std::vector<std::string> keys_;
};

// The user pointer is set only once Setup succeeded and is cleared before the session is
// destroyed. Keys outside that span are dropped.
extern "C" void ForwardKey(GLFWwindow* window, int key, int, int action, int)
{
    if (auto* session = static_cast<PreviewSession*>(glfwGetWindowUserPointer(window)))
        session->OnKey(key, action);
}

// The same names serve the script's `key NAME` and HandleKey; other keys are not queued.
const std::map<int, std::string>& KeyNames()
{
    static const std::map<int, std::string> names = {
        {GLFW_KEY_SPACE, "space"}, {GLFW_KEY_RIGHT, "right"}, {GLFW_KEY_I, "i"}, {GLFW_KEY_V, "v"},
        {GLFW_KEY_L, "l"},         {GLFW_KEY_N, "n"},         {GLFW_KEY_S, "s"}, {GLFW_KEY_R, "r"},
        {GLFW_KEY_ESCAPE, "escape"}};
    return names;
}

// Key presses are ignored while an ImGui text field has focus. Auto-repeat is passed on only for
// right, so holding it keeps stepping.
void PreviewSession::OnKey(int key, int action)
{
    if (action == GLFW_RELEASE || ImGui::GetIO().WantTextInput)
        return;
    if (action == GLFW_REPEAT && key != GLFW_KEY_RIGHT)
        return;
    const auto it = KeyNames().find(key);
    if (it != KeyNames().end())
        keys_.push_back(it->second);
}

// Each line goes both to stdout, flushed at once, and to the panel.
void PreviewSession::Say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    messages_.push_back(line);
    if (messages_.size() > 6)
        messages_.erase(messages_.begin());
}

// Textures, drawers, the timer and the bench target are all made before GL errors are drained and
// objects counted. That way the count of what the plug-in leaves behind covers only its own
// objects.
bool PreviewSession::Setup(const std::vector<Automation>& look, std::string* error)
{
    input_ = std::make_unique<InputTexture>(o_.width, o_.height);
    output_ = std::make_unique<OutputTarget>(o_.width, o_.height);
    if (!input_->Ok() || !output_->Ok()) {
        *error = "cannot allocate the preview's textures at " + std::to_string(o_.width) + "x" +
                 std::to_string(o_.height);
        return false;
    }
    if (!pictures_.Init(error) || !panel_.Init(error))
        return false;
    timer_ = std::make_unique<FrameTimer>();
    if (o_.bench)
        bench_.target = std::make_unique<OutputTarget>(o_.width, o_.height);
    DrainGLErrors();
    liveBefore_ = CountLiveGLObjects();

    if (!plugin_.Load(FFGLViewportStruct{0, 0, FFUInt32(o_.width), FFUInt32(o_.height)}, error))
        return false;
    // A look is a set of values; ramps and keys start where they start.
    for (const Automation& a : look) {
        // Each automation gives only its first key's value; an empty `keys` would leave front()
        // undefined.
        if (!plugin_.ChangeByText(a.name, a.keys.front().value, error))
            return false;
    }
    NoteViolations();
    return true;
}

// If setup fails, the plug-in is still closed before returning the usage code.
int PreviewSession::Run(const std::vector<ScriptCommand>& script, const std::vector<Automation>& look)
{
    script_ = script;
    std::string error;
    if (!Setup(look, &error)) {
        plugin_.Close();
        return UsageError(error);
    }
    glfwSetWindowUserPointer(window_, this);
    const PluginDescription& d = plugin_.Description();
    Say("previewing " + d.name + " (" + d.id + ") at " + std::to_string(o_.width) + "x" + std::to_string(o_.height) +
        " on " + feed_.Name());
    // The first frame is due at once, and the fps readout's half-second window starts here.
    nextDue_ = Seconds();
    fpsSince_ = nextDue_;

    while (!glfwWindowShouldClose(window_)) {
        glfwPollEvents();
        if (g_interrupted)
            glfwSetWindowShouldClose(window_, GLFW_TRUE);
        CheckReload();
        RunScript();
        // Every key queued since the last pass is handled in order. Panel buttons are queued while
        // the panel is drawn, so they take effect on the next pass.
        for (const std::string& key : std::vector<std::string>(keys_))
            HandleKey(key);
        keys_.clear();
        // Escape, quit or an interrupt stops the loop before another frame is processed.
        if (glfwWindowShouldClose(window_))
            break;
        // A screenshot shows the frame the script waited for, not a new one.
        if (screenshot_.empty() && FrameDue())
            ProcessFrame();
        DrawWindow();
        // The screenshot is read after drawing and before the swap, while the back buffer still
        // holds the picture.
        if (!screenshot_.empty()) {
            WriteScreenshot(screenshot_);
            screenshot_.clear();
        }
        glfwSwapBuffers(window_);
        // Measured after the swap; the next pass repaints every pixel before it is shown.
        if (o_.bench && frame_ > 0)
            MeasureBench();
    }
    // Reached however the window closes, so the plug-in is always closed and the findings printed.
    return Finish();
}

// One command after another until one has to let frames pass.
void PreviewSession::RunScript()
{
    // `wait N` counts passes of Run's loop, one per call.
    if (waitLeft_ > 0) {
        --waitLeft_;
        return;
    }
    // CheckReload clears waitingReload_ when the file changes. Otherwise a failure is recorded
    // after the timeout and the script carries on.
    if (waitingReload_) {
        if (Seconds() - reloadWaitStart_ < kReloadWaitSeconds)
            return;
        failures_.push_back("script: wait reload: " + o_.pluginPath + " did not change within " +
                            std::to_string(int(kReloadWaitSeconds)) + " s");
        Say(failures_.back());
        waitingReload_ = false;
    }
    while (next_ < script_.size()) {
        const ScriptCommand& c = script_[next_++];
        const std::string where = o_.script + ":" + std::to_string(c.line) + ": ";
        switch (c.kind) {
        case ScriptCommand::Kind::Wait:
            if (c.frames > 0) {
                waitLeft_ = c.frames - 1; // this iteration is the first of them
                return;
            }
            // `wait 0` does not pause.
            break;
        case ScriptCommand::Kind::WaitReload:
            waitingReload_ = true;
            reloadWaitStart_ = Seconds();
            return;
        case ScriptCommand::Kind::Set: {
            std::string why;
            // A failed `set` is recorded and the script goes on with the next command.
            if (!plugin_.ChangeByText(c.name, c.value, &why)) {
                failures_.push_back(where + why);
                Say(failures_.back());
            }
            break;
        }
        case ScriptCommand::Kind::Key:
            // Queued keys are handled later in the same pass, after RunScript returns.
            keys_.push_back(c.name);
            break;
        case ScriptCommand::Kind::Screenshot:
            // Returning lets this pass draw the current frame without processing a new one.
            screenshot_ = c.name;
            return;
        case ScriptCommand::Kind::Quit:
            glfwSetWindowShouldClose(window_, GLFW_TRUE);
            return;
        }
    }
}

void PreviewSession::HandleKey(const std::string& name)
{
    // Resuming restarts the pacing from now, so the preview does not rush through the frames it
    // missed while paused.
    if (name == "space") {
        playing_ = !playing_;
        nextDue_ = Seconds();
    } else if (name == "right") {
        playing_ = false;
        stepOnce_ = true;
    } else if (name == "i") {
        // From Split, `i` goes to Output.
        view_ = view_ == View::Output ? View::Input : View::Output;
    } else if (name == "v") {
        // From Input, `v` goes to Split.
        view_ = view_ == View::Split ? View::Output : View::Split;
    } else if (name == "l") {
        loop_ = !loop_;
    } else if (name == "n") {
        // Host time carries on from the switch. If hostTime_ is 2.5 s, the new input's first frame
        // gets 2.5 and its second 2.5 + 1/fps.
        timeBase_ = hostTime_;
        inputFrames_ = 0;
        feed_.Next();
        Say("input: " + feed_.Name());
    } else if (name == "s") {
        SaveLook();
    } else if (name == "r") {
        plugin_.ResetAll();
    } else if (name == "escape") {
        // Unknown names, such as an unlisted script key, fall through and do nothing.
        glfwSetWindowShouldClose(window_, GLFW_TRUE);
    }
}

// Scripted sessions take one frame per pass, so that `wait N` means N
// frames on any machine; a person sees the clip at its own pace.
bool PreviewSession::FrameDue()
{
    // A step is due even while paused.
    if (stepOnce_) {
        stepOnce_ = false;
        return true;
    }
    if (!playing_)
        return false;
    if (scripted_)
        return true;
    const double now = Seconds();
    if (now < nextDue_)
        return false;
    // Normally nextDue_ advances by one frame period (1/30 s for a 30 fps clip). When the frame is
    // more than 0.25 s late, pacing restarts from now instead of rendering a burst to catch up.
    nextDue_ = now - nextDue_ > 0.25 ? now : nextDue_ + 1.0 / feed_.Fps();
    return true;
}

void PreviewSession::ProcessFrame()
{
    std::string error;
    if (!feed_.Read(o_.width, o_.height, loop_, inputPixels_, &error)) {
        // The end of the clip or a fault pauses playback; the message says which.
        playing_ = false;
        Say(error.empty() ? "the clip has ended (l loops it)" : "input: " + error);
        return;
    }
    input_->Upload(inputPixels_);

    // CPU and GPU timings cover sending changes, setting the time and processing, not the upload.
    const double cpuStart = Seconds();
    timer_->Begin();
    plugin_.SendChanges(failures_);
    Instance& instance = plugin_.Inst();
    // The frame gets hostTime_ as it was before this frame's update: 0 for the first frame, then
    // 1/fps.
    if (plugin_.Description().supportsSetTime && instance.SetTime(hostTime_) != FF_SUCCESS)
        failures_.push_back("frame " + std::to_string(frame_) + ": FF_SET_TIME(20) returned FF_FAIL");
    // Source plug-ins get no input texture, while every other type gets the input.
    const std::vector<const FFGLTextureStruct*> inputs(plugin_.Description().type == FF_SOURCE ? 0 : 1,
                                                       &input_->Texture());
    if (instance.Process(inputs, output_->Fbo()) != FF_SUCCESS)
        failures_.push_back("frame " + std::to_string(frame_) + ": FF_PROCESS_OPENGL(17) returned FF_FAIL");
    timer_->End();
    cpuMs_ = (Seconds() - cpuStart) * 1e3;

    ++frame_;
    shownTime_ = hostTime_;
    // inputFrames_ counts from the last input switch, so host time never jumps back.
    hostTime_ = timeBase_ + ++inputFrames_ / feed_.Fps();
    ++fpsFrames_;
    const double now = Seconds();
    // The fps readout is recomputed at most every half second from the frames counted since the
    // last recompute.
    if (now - fpsSince_ >= 0.5) {
        fps_ = fpsFrames_ / (now - fpsSince_);
        fpsFrames_ = 0;
        fpsSince_ = now;
    }
    NoteViolations();
}

// A violation is a line in the panel and on stderr, once; the preview goes on.
void PreviewSession::NoteViolations()
{
    for (const std::string& line : plugin_.TakeViolations()) {
        // Repeats only raise the count shown in the panel; stderr gets each distinct line once.
        if (violationCounts_[line]++ == 0) {
            violationOrder_.push_back(line);
            std::fprintf(stderr, "qivi-host: violation: %s\n", line.c_str());
        }
    }
}

void PreviewSession::CheckReload()
{
    // FileChanged decides from the current time whether a reload is due.
    if (!plugin_.FileChanged(Seconds()))
        return;
    std::string message;
    plugin_.Reload(&message);
    Say(message);
    NoteViolations();
    // A reload, whatever its outcome, releases a script waiting in `wait reload`.
    waitingReload_ = false;
}

void PreviewSession::SaveLook()
{
    // "wb" replaces any earlier look. A failed open, a short write and a failed close all give the
    // same message.
    std::FILE* file = std::fopen(o_.look.c_str(), "wb");
    const std::string text = plugin_.LookText();
    const bool ok = file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (file && std::fclose(file) != 0)
        Say("cannot write the look to " + o_.look);
    else if (!ok)
        Say("cannot write the look to " + o_.look);
    else
        Say("look saved to " + o_.look + " (qivi-host render --params " + o_.look + ")");
}

// Kept as two steps so that --bench can time the CPU layout and the GPU painting apart.
void PreviewSession::DrawWindow()
{
    LayOutPanel();
    PaintWindow();
}

// The panel's widgets on the CPU; PaintWindow draws them.
void PreviewSession::LayOutPanel()
{
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    BuildPanel();
    ImGui::Render();
}

// Every pixel is drawn once: the panel is opaque, the pictures are copied
// over their rectangles and only the margins around them are cleared.
void PreviewSession::PaintWindow()
{
    int fbWidth = 0, fbHeight = 0;
    glfwGetFramebufferSize(window_, &fbWidth, &fbHeight);
    // Draws into the window's own framebuffer across its full size.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, fbWidth, fbHeight);
    DrawPictures(fbWidth, fbHeight);
    // The panel is rendered after the pictures, on top of them.
    panel_.Render(ImGui::GetDrawData(), fbWidth, fbHeight);
}

void PreviewSession::DrawPictures(int fbWidth, int fbHeight)
{
    int windowWidth = 0, windowHeight = 0;
    glfwGetWindowSize(window_, &windowWidth, &windowHeight);
    // Example: a 1000-unit window on a 2000-pixel framebuffer gives a 720-pixel panel.
    const int panel = windowWidth > 0 ? kPanelWidth * fbWidth / windowWidth : kPanelWidth;
    const PixelRect area{panel, 0, std::max(fbWidth - panel, 0), fbHeight};
    PixelRect cell = area;
    if (view_ == View::Split) {
        // Split shows the input in the left half. For an odd width, the right half, holding the
        // output, gets the extra pixel.
        const PixelRect left{area.x, area.y, area.width / 2, area.height};
        const PixelRect inputRect = FitPicture(o_.width, o_.height, left);
        ClearAround(left, inputRect);
        pictures_.Draw(input_->Handle(), o_.width, o_.height, inputRect);
        cell = PixelRect{area.x + left.width, area.y, area.width - left.width, area.height};
    }
    // Recorded for WriteScreenshot's report.
    outputRect_ = FitPicture(o_.width, o_.height, cell);
    ClearAround(cell, outputRect_);
    const bool showInput = view_ == View::Input;
    pictures_.Draw(showInput ? input_->Handle() : output_->Texture(), o_.width, o_.height, outputRect_);
}

// Black in `cell` left, right and below `picture` (pictures sit at the top).
void ClearAround(const PixelRect& cell, const PixelRect& picture)
{
    // GL's origin is the bottom left, so the first rectangle is the strip below the picture. The
    // other two lie left and right of it. Nothing is cleared above, since pictures sit at the top.
    const PixelRect margins[] = {
        {cell.x, cell.y, cell.width, picture.y - cell.y},
        {cell.x, picture.y, picture.x - cell.x, picture.height},
        {picture.x + picture.width, picture.y, cell.x + cell.width - picture.x - picture.width, picture.height},
    };
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glEnable(GL_SCISSOR_TEST);
    for (const PixelRect& m : margins) {
        // Empty margins are skipped, since the picture may fill the cell along that side.
        if (m.width <= 0 || m.height <= 0)
            continue;
        glScissor(m.x, m.y, m.width, m.height);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // The scissor test is turned off again so later drawing is not clipped.
    glDisable(GL_SCISSOR_TEST);
}

void PreviewSession::BuildPanel()
{
    const ImGuiIO& io = ImGui::GetIO();
    // A fixed, untitled panel at the top left, kPanelWidth wide and as tall as the display.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(float(kPanelWidth), io.DisplaySize.y));
    ImGui::Begin("panel", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
    const PluginDescription& d = plugin_.Description();
    ImGui::Text("%s (%s)", d.name.c_str(), d.id.c_str());
    PanelTransport();
    PanelReadouts();
    PanelParameters();
    PanelMessages();
    ImGui::End();
}

void PreviewSession::PanelTransport()
{
    // Buttons queue the same names as the keyboard, so every change goes through HandleKey on the
    // next pass.
    if (ImGui::Button(playing_ ? "Pause" : "Play"))
        keys_.push_back("space");
    ImGui::SameLine();
    if (ImGui::Button("Step"))
        keys_.push_back("right");
    ImGui::SameLine();
    // The checkbox edits loop_ directly rather than through the key queue.
    ImGui::Checkbox("Loop", &loop_);
    ImGui::SameLine();
    if (ImGui::Button("Next input"))
        keys_.push_back("n");
    // The radio buttons edit a copy as int, which is then stored back into view_.
    int view = int(view_);
    ImGui::RadioButton("Output", &view, int(View::Output));
    ImGui::SameLine();
    ImGui::RadioButton("Input", &view, int(View::Input));
    ImGui::SameLine();
    ImGui::RadioButton("Split", &view, int(View::Split));
    view_ = View(view);
    if (ImGui::Button("Save look"))
        keys_.push_back("s");
    ImGui::SameLine();
    if (ImGui::Button("Reset all"))
        keys_.push_back("r");
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextDisabled("keys: space play, right step, i input, v split, n next input, l loop, s look, r reset");
    ImGui::PopTextWrapPos();
}

void PreviewSession::PanelReadouts()
{
    ImGui::Separator();
    // frame_ - 1 is the index of the frame shown, and shownTime_ its host time.
    if (frame_ > 0)
        ImGui::Text("%s  frame %d  %.3f s", feed_.Name().c_str(), frame_ - 1, shownTime_);
    else
        ImGui::Text("%s  no frame yet", feed_.Name().c_str());
    const double gpuMs = timer_->LastMs();
    if (gpuMs >= 0.0)
        ImGui::Text("plug-in %.2f ms CPU  %.2f ms GPU  %.1f fps", cpuMs_, gpuMs, fps_);
    else
        ImGui::Text("plug-in %.2f ms CPU  %.1f fps", cpuMs_, fps_);
}

void PreviewSession::PanelParameters()
{
    ImGui::Separator();
    std::string group;
    for (const ParamInfo& p : plugin_.Params()) {
        if (!p.visible)
            continue;
        // A group heading is printed whenever the group differs from the previous parameter's, so
        // only consecutive members share one heading.
        if (p.group != group) {
            group = p.group;
            ImGui::TextDisabled("%s", group.c_str());
        }
        // The index makes widget IDs unique even when display names repeat.
        ImGui::PushID(p.index);
        if (ImGui::SmallButton("R"))
            plugin_.Change(p.index, p.defaultValue);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("back to %g", double(p.defaultValue));
        ImGui::SameLine();
        ImGui::PushItemWidth(-130.0f);
        float v = plugin_.Value(p.index);
        bool changed = false;
        if (p.type == FF_TYPE_BOOLEAN || p.type == FF_TYPE_EVENT) {
            // Booleans and events appear as a checkbox: values from 0.5 up are on, and an edit
            // writes exactly 0 or 1.
            bool on = v >= 0.5f;
            changed = ImGui::Checkbox(p.displayName.c_str(), &on);
            v = on ? 1.0f : 0.0f;
        } else if (p.type == FF_TYPE_OPTION) {
            // Shows "?" when no element's value equals the current value exactly.
            std::string current = "?";
            for (const ParamElement& e : p.elements) {
                if (e.value == v)
                    current = e.name;
            }
            if (ImGui::BeginCombo(p.displayName.c_str(), current.c_str())) {
                for (const ParamElement& e : p.elements) {
                    if (ImGui::Selectable(e.name.c_str(), e.value == v)) {
                        v = e.value;
                        changed = true;
                    }
                }
                ImGui::EndCombo();
            }
        } else if (IsTextParamType(p.type)) {
            // Text parameters are only shown, with their default text, and cannot be edited here.
            ImGui::Text("%s: %s", p.displayName.c_str(), p.defaultText.c_str());
        } else {
            // Every other type is a slider over the parameter's min and max.
            changed = ImGui::SliderFloat(p.displayName.c_str(), &v, p.min, p.max, "%.3f");
        }
        ImGui::PopItemWidth();
        // The plug-in is told only when a widget was edited.
        if (changed)
            plugin_.Change(p.index, v);
        ImGui::PopID();
    }
}

void PreviewSession::PanelMessages()
{
    ImGui::Separator();
    for (const std::string& line : messages_)
        ImGui::TextWrapped("%s", line.c_str());
    if (violationOrder_.empty())
        return;
    ImGui::Separator();
    ImGui::TextColored(ImVec4(1.0f, 0.45f, 0.35f, 1.0f), "GL contract violations");
    for (const std::string& line : violationOrder_)
        ImGui::TextWrapped("%s (x%d)", line.c_str(), violationCounts_[line]);
}

// The whole window as it is about to be shown; the line says where the
// output sits in it, from the top left.
void PreviewSession::WriteScreenshot(const std::string& path)
{
    int fbWidth = 0, fbHeight = 0;
    glfwGetFramebufferSize(window_, &fbWidth, &fbHeight);
    std::vector<uint8_t> pixels(size_t(fbWidth) * size_t(fbHeight) * 4);
    // Read before the swap, while the back buffer holds the drawn window. GL's bottom-up rows are
    // what WritePng expects.
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, fbWidth, fbHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // Alpha is forced to opaque, so the PNG shows exactly what the window shows.
    for (size_t i = 3; i < pixels.size(); i += 4)
        pixels[i] = 255;
    std::string error;
    if (!WritePng(path, fbWidth, fbHeight, pixels, &error)) {
        failures_.push_back("screenshot: " + error);
        Say(failures_.back());
        return;
    }
    // Turns the bottom-left y into one from the top: a framebuffer 720 tall with the output at y
    // 100 and 360 tall gives 260.
    const int top = fbHeight - outputRect_.y - outputRect_.height;
    Say("screenshot " + path + ": frame " + std::to_string(frame_ - 1) + ", output at " +
        std::to_string(outputRect_.x) + "," + std::to_string(top) + " size " + std::to_string(outputRect_.width) +
        "x" + std::to_string(outputRect_.height) + " in " + std::to_string(fbWidth) + "x" +
        std::to_string(fbHeight));
}

// --bench: the preview's own drawing against one copy pass at the output
// size, each timed between glFinish calls (only here does the loop wait).
void PreviewSession::MeasureBench()
{
    // Each timing starts and ends with glFinish, so it includes the GPU's work and not just the
    // time to issue commands.
    glFinish();
    double start = Seconds();
    glBindFramebuffer(GL_FRAMEBUFFER, bench_.target->Fbo());
    // The output is copied once at its own size into the bench target, as the yardstick for the
    // drawing cost.
    pictures_.Draw(output_->Texture(), o_.width, o_.height, PixelRect{0, 0, o_.width, o_.height});
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glFinish();
    bench_.copyMs.push_back((Seconds() - start) * 1e3);

    start = Seconds();
    // Layout is pure CPU work, so it needs no glFinish.
    LayOutPanel();
    bench_.layoutMs.push_back((Seconds() - start) * 1e3);
    start = Seconds();
    PaintWindow();
    glFinish();
    bench_.drawMs.push_back((Seconds() - start) * 1e3);
}

int PreviewSession::Finish()
{
    // Violations raised while closing are collected after Close, before the final report.
    plugin_.Close();
    NoteViolations();
    DrainGLErrors();
    // Objects still alive beyond the count taken before loading count as one more violation, which
    // makes the exit status 1.
    const int leaked = CountLiveGLObjects() - liveBefore_;
    if (leaked > 0)
        violationOrder_.push_back("after FF_DEINSTANTIATE_GL(19): " + std::to_string(leaked) +
                                  " GL objects of the plug-in still alive");
    if (o_.bench && !bench_.drawMs.empty()) {
        int fbWidth = 0, fbHeight = 0;
        glfwGetFramebufferSize(window_, &fbWidth, &fbHeight);
        // The ratio is drawing time over copy time, given as 0 when the copy measured 0.
        const double draw = Median(bench_.drawMs), copy = Median(bench_.copyMs);
        std::printf("bench: the preview's drawing (%dx%d window, panel and picture) %.3f ms; one copy pass at "
                    "%dx%d %.3f ms; ratio %.2f; laying out the panel %.3f ms on the CPU (medians of %zu frames)\n",
                    fbWidth, fbHeight, draw, o_.width, o_.height, copy, copy > 0.0 ? draw / copy : 0.0,
                    Median(bench_.layoutMs), bench_.drawMs.size());
    }
    std::printf("previewed %d frames: %zu violations, %zu failed calls\n", frame_, violationOrder_.size(),
                failures_.size());
    for (const std::string& line : violationOrder_)
        std::printf("  violation: %s\n", line.c_str());
    for (const std::string& line : failures_)
        std::printf("  failed: %s\n", line.c_str());
    // Exits 0 only with no violations and no failed calls.
    return violationOrder_.empty() && failures_.empty() ? 0 : kExitFindings;
}

// Everything that can be refused is refused before a window opens.
int CheckInputs(const PreviewOptions& o, std::vector<ScriptCommand>& script, std::vector<Automation>& look,
                std::unique_ptr<ClipReader>& clip)
{
    std::error_code ec;
    // The checks run in order: the plug-in file, then the script, every --params file (all
    // appended to one look), the clip and finally a display.
    if (!std::filesystem::is_regular_file(o.pluginPath, ec))
        return UsageError("cannot load " + o.pluginPath + ": no such file");
    std::string why;
    if (!o.script.empty() && !ReadScript(o.script, script, &why))
        return UsageError(why);
    for (const std::string& file : o.paramFiles) {
        if (!ReadParamFile(file, look, &why))
            return UsageError(why);
    }
    if (!o.input.empty()) {
        clip = OpenClip(o.input, &why);
        if (!clip)
            return UsageError(why);
    }
    // A display is judged only by these two variables being set and non-empty.
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland))
        return UsageError("preview needs a display: neither DISPLAY nor WAYLAND_DISPLAY is set");
    return 0;
}

// The window fits the panel beside the picture at 1:1 when the screen
// allows, else the picture is scaled down to fit.
void WindowSize(int pictureWidth, int pictureHeight, int* width, int* height)
{
    *width = kPanelWidth + pictureWidth;
    *height = std::max(pictureHeight, kMinWindowHeight);
    // A 640x360 picture gives 1000x600 (the height is raised to the minimum), then both sides are
    // capped to the primary monitor's current mode.
    if (const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor())) {
        *width = std::min(*width, mode->width);
        *height = std::min(*height, mode->height);
    }
}

GLFWwindow* OpenWindow(const PreviewOptions& o, std::string* error)
{
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
    // No depth or stencil buffers are requested for the window.
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    int width = 0, height = 0;
    WindowSize(o.width, o.height, &width, &height);
    const std::string title = "qivi-host preview - " + std::filesystem::path(o.pluginPath).filename().string();
    GLFWwindow* window = glfwCreateWindow(width, height, title.c_str(), nullptr, nullptr);
    // On failure the caller still owns GLFW and terminates it.
    if (!window) {
        *error = "cannot open an OpenGL 4.1 core window: " + g_glfwError;
        return nullptr;
    }
    glfwMakeContextCurrent(window);
    if (!LoadHostGL()) {
        *error = "loading GL entry points failed";
        glfwDestroyWindow(window);
        return nullptr;
    }
    // Vsync for people; scripted sessions run unthrottled, one frame per pass.
    glfwSwapInterval(o.script.empty() ? 1 : 0);
    return window;
}

} // namespace

int RunPreviewCommand(const std::string& pluginPath, const std::vector<std::string>& args)
{
    PreviewOptions o;
    o.pluginPath = pluginPath;
    // A nonzero code means the options were refused.
    if (const int rc = ParseArgs(args, o))
        return rc;
    // As render does: the FX family's clock-driven details follow the host
    // time, so a look chosen here renders offline to the same frames.
    platform::SetEnvironment("FX_DEMO_CLOCK", "1", true);
    std::vector<ScriptCommand> script;
    std::vector<Automation> look;
    std::unique_ptr<ClipReader> clip;
    if (const int rc = CheckInputs(o, script, look, clip))
        return rc;
    // Without --size, the render size follows the clip's frames.
    if (clip && !o.haveSize) {
        o.width = clip->Width();
        o.height = clip->Height();
    }

    glfwSetErrorCallback(RememberGlfwError);
    if (!glfwInit())
        return UsageError("preview needs a display: " + g_glfwError);
    std::string error;
    GLFWwindow* window = OpenWindow(o, &error);
    if (!window) {
        glfwTerminate();
        return UsageError(error);
    }
    glfwSetKeyCallback(window, ForwardKey);
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // No ImGui settings file is read or written.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGui::GetStyle().Colors[ImGuiCol_WindowBg].w = 1.0f; // nothing is drawn beneath the panel
    ImGui_ImplGlfw_InitForOpenGL(window, true);

    int status = 0;
    // The flag and handlers cover only the session. The handlers go back to the defaults once it
    // ends.
    g_interrupted = 0;
    std::signal(SIGINT, Interrupt);
    std::signal(SIGTERM, Interrupt);
    {
        PreviewSession session(o, window, std::move(clip));
        status = session.Run(script, look);
        // Cleared while the session still exists, so the key callback can never reach it after
        // destruction.
        glfwSetWindowUserPointer(window, nullptr);
    }
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    // No glfwTerminate: like the headless host's EGL display, the X
    // connection and its GL driver stay until the process ends. Unloading
    // the driver buys nothing at exit and leaves its own allocations without
    // a library name, so leak checkers could no longer tell them from ours.
    return status;
}

} // namespace qhost
