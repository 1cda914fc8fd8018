/*
 * Runs the preview command: RunPreviewCommand parses the options, refuses bad input before any
 * window exists, opens a GLFW window with a GL 4.1 core context and an ImGui context, then hands
 * the window to a PreviewSession whose Run loop calls Turn until the window is asked to close.
 * GLFW's key and drop callbacks reach the session through the window's user pointer, which Run
 * sets only after Setup succeeds and RunPreviewCommand clears before the session is destroyed. The
 * callbacks only queue into inbox_, and Turn drains that queue after reloads, OSC and the script
 * have had their turn. SIGINT and SIGTERM only raise a flag that Turn turns into a close request,
 * so Finish still closes the plug-in, counts its leftover GL objects and prints the summary whose
 * result becomes the exit status.
 */
#include "host/preview/Preview.h"

#include "host/core/GLContext.h"
#include "host/core/GLState.h"
#include "host/core/HostPlatform.h"
#include "host/core/PluginFile.h"
#include "host/preview/PreviewSession.h"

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
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qhost {

// The synopsis alone, indented to sit under another command's usage line; kPreviewHelp repeats the
// same lines after "usage: ".
const char* const kPreviewUsage =
    "       qivi-host preview PLUGIN [--input CLIP | --scene disc|figure] [--size WxH]\n"
    "                 [--params FILE] [--script FILE] [--look FILE] [--bpm B] [--osc PORT]\n"
    "                 [--monitor N] [--bench]\n";

namespace {

const char* const kPreviewHelp =
    "usage: qivi-host preview PLUGIN [--input CLIP | --scene disc|figure] [--size WxH]\n"
    "                 [--params FILE] [--script FILE] [--look FILE] [--bpm B] [--osc PORT]\n"
    "                 [--monitor N] [--bench]\n"
    "\n"
    "Shows PLUGIN's output live in a window, with a panel of its parameters, and\n"
    "loads the plug-in again whenever its file changes on disk.\n"
    "  --input CLIP          a video file, a folder of PNG or JPEG frames, a pattern or a still\n"
    "  --scene disc|figure   the built-in scene shown without --input (default disc)\n"
    "  --size WxH            render size (default: the input's, or 640x360)\n"
    "  --params FILE         start from a look ('Decay=0.95' lines, as render reads)\n"
    "  --look FILE           where the s key saves the current look\n"
    "                        (default qivi-look.params; an existing file is\n"
    "                        replaced when s comes twice)\n"
    "  --bpm B               send beat information at B beats a minute (t taps)\n"
    "  --osc PORT            take /qivi/<parameter> VALUE, /qivi/tap and\n"
    "                        /qivi/params over OSC on UDP PORT (0: any free port)\n"
    "  --monitor N           where f puts the fullscreen output (default: the last\n"
    "                        monitor, a second screen when there is one)\n"
    "  --script FILE         run a scripted session: wait N, wait reload, wait osc N,\n"
    "                        set NAME VALUE, key NAME, wipe F, drop FILE,\n"
    "                        screenshot FILE, screenshot-output FILE, quit\n"
    "  --bench               print what the preview's own drawing costs against a\n"
    "                        copy pass of the window\n"
    "keys: space play/pause, right step, i input/output, v A/B wipe (drag the\n"
    "divider), h hide the panel, f fullscreen output, t tap tempo, x dismiss the status line, n next\n"
    "input, l loop, r reset every value, s save the look, Esc close. Drop a clip\n"
    "or a plug-in onto the window to show it.\n";

} // namespace

// The fixed help, plus a note for each feature this build lacks.
std::string PreviewHelp()
{
    std::string help = kPreviewHelp;
    if (!ClipsSupported())
        help += "\nThis build reads PNG frames only; video files need the Linux build.\n";
    std::string noOsc;
    // Without clip support, the PNG note already ends in a newline and the OSC note follows it
    // directly; with clip support, a blank line separates the OSC note from the help.
    if (!OscRemote::Built(&noOsc))
        help += (ClipsSupported() ? "\n" : "") + noOsc + ".\n";
    return help;
}

namespace {

// WindowSize's floor on the window height, so the default 640x360 picture still gets a
// 600-pixel-high window for the panel beside it.
constexpr int kMinWindowHeight = 600;

// The same option table as every other command: the same value parsers,
// "--opt=value", "missing value after", "unknown option". -1: help answered.
int ParseArgs(const std::vector<std::string>& args, PreviewOptions& o)
{
    const OptionTable table{
        {
            TextOption("--input", &o.input),
            SceneOption(&o.scene),
            SizeOption("--size", &o.width, &o.height, &o.haveSize),
            ListOption("--params", &o.paramFiles),
            TextOption("--script", &o.script),
            TextOption("--look", &o.look),
            DoubleOption("--bpm", Tempo::kMinBpm, Tempo::kMaxBpm, &o.bpm),
            IntOption("--monitor", 1, 64, &o.monitor),
            {{"--osc"}, true,
             [&o](const std::string& name, const std::string& v) {
                 // --osc has its own handler rather than a bare IntOption: a build without OSC
                 // rejects the option with OscRemote::Built's reason, and otherwise the same
                 // 0..65535 IntOption parses the port (0 asks for any free port).
                 std::string noOsc;
                 if (!OscRemote::Built(&noOsc))
                     return noOsc;
                 return IntOption(name, 0, 65535, &o.oscPort).apply(name, v);
             }},
            FlagOption({"--bench"}, &o.bench),
        },
        nullptr,
        "",
    };
    bool help = false;
    const std::string error = ParseOptions(args, table, &help);
    // Help goes to stdout, and -1 tells RunPreviewCommand to exit 0 without opening anything.
    if (help) {
        std::fputs(PreviewHelp().c_str(), stdout);
        return -1;
    }
    return error.empty() ? 0 : HostUsageError(error);
}

// The text of the latest GLFW error, kept by RememberGlfwError and quoted when glfwInit or
// glfwCreateWindow fails.
std::string g_glfwError;

// Ctrl-C (or a kill) closes the window as its close button does, so the
// plug-in is still deinstantiated and unloaded and its private copies go.
volatile std::sig_atomic_t g_interrupted = 0;

// A signal handler may only store to a volatile sig_atomic_t, so this only raises the flag; Turn
// reads it after each glfwPollEvents.
extern "C" void Interrupt(int)
{
    g_interrupted = 1;
}

// Xlib ends the process when the display goes away, past every destructor on
// the stack; the private copies go first, and the exit is immediate, since
// the GL driver's own exit handlers would still talk to the dead display.
void LostDisplay()
{
    std::fprintf(stderr, "qivi-host: lost the connection to the display\n");
    RemovePluginCopies();
    std::_Exit(kExitUsage);
}

// A null text is kept as an empty string, so a later message still concatenates.
extern "C" void RememberGlfwError(int, const char* text)
{
    g_glfwError = text ? text : "";
}

extern "C" void ForwardKey(GLFWwindow* window, int key, int, int action, int)
{
    // The user pointer is null before Run sets it and after RunPreviewCommand clears it, so events
    // outside a running session are dropped.
    if (auto* session = static_cast<PreviewSession*>(glfwGetWindowUserPointer(window)))
        session->OnKey(key, action);
}

extern "C" void ForwardDrop(GLFWwindow* window, int count, const char** paths)
{
    if (auto* session = static_cast<PreviewSession*>(glfwGetWindowUserPointer(window)))
        session->OnDrop(count, paths);
}

} // namespace

// Seconds since the first call: the static start is fixed then, and the transport, the script
// runner, reload checks and the bench all read this one clock.
double PreviewSeconds()
{
    using Clock = std::chrono::steady_clock;
    static const Clock::time_point start = Clock::now();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Only stores what it is given; no GL object is made until Setup. A session is scripted whenever
// --script names a file.
PreviewSession::PreviewSession(const PreviewOptions& o, GLFWwindow* window, std::unique_ptr<ClipReader> clip)
    : o_(o), window_(window), plugin_(o.pluginPath), feed_(o.scene, o.input, std::move(clip)),
      scripted_(!o.script.empty()), look_(o.look)
{
}

void PreviewSession::OnKey(int key, int action)
{
    // ImGui's WantTextInput goes along with each key, so the inbox knows whether a panel text
    // field is taking the keyboard.
    inbox_.WindowKey(key, action, ImGui::GetIO().WantTextInput);
}

void PreviewSession::OnDrop(int count, const char** paths)
{
    inbox_.WindowDrop(count, paths);
}

void PreviewSession::Say(const std::string& line)
{
    log_.Say(line);
}

// Said, and shown over the picture until dismissed.
void PreviewSession::Alert(const std::string& line)
{
    // Said first, so the line also reaches the log, then kept over the picture by status_.
    Say(line);
    status_.Show(line);
}

// A failed call or command: it makes the exit status 1.
void PreviewSession::Fault(const std::string& line)
{
    log_.Failure(line);
    Alert(line);
}

// The preview's own textures and drawers come first, then the GL object count, then the plug-in,
// so Finish's count difference is what the plug-in leaves alive.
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
    // Errors pending from the drawers' setup are cleared so they are not counted against the
    // plug-in, and the live-object baseline includes every preview object that is still alive at
    // Finish.
    DrainGLErrors();
    liveBefore_ = CountLiveGLObjects();
    // A negative port means --osc was not given; the port opens before the plug-in loads, so a
    // busy port fails before any plug-in call.
    if (o_.oscPort >= 0 && !osc_.Open(o_.oscPort, error))
        return false;
    if (!plugin_.Load(FFGLViewportStruct{0, 0, FFUInt32(o_.width), FFUInt32(o_.height)}, error))
        return false;
    // A look is a set of values; ramps and keys start where they start.
    for (const Automation& a : look) {
        std::string warning;
        if (!plugin_.ChangeByText(a.name, a.keys.front().value, error, &warning))
            return false;
        Warn(warning);
    }
    // The panel's BPM field is seeded only by a positive --bpm; otherwise it keeps its own start
    // value.
    tempo_.Set(o_.bpm, 0.0);
    if (o_.bpm > 0.0)
        bpmField_ = float(o_.bpm);
    NoteViolations();
    return true;
}

// The script is loaded before Setup; if Setup fails, the plug-in is closed and the error becomes a
// usage error, without entering the loop.
int PreviewSession::Run(const std::vector<ScriptCommand>& script, const std::vector<Automation>& look)
{
    script_.Load(script);
    std::string error;
    if (!Setup(look, &error)) {
        plugin_.Close();
        return HostUsageError(error);
    }
    // Only from here on do keys and drops reach this session.
    glfwSetWindowUserPointer(window_, this);
    const PluginDescription& d = plugin_.Description();
    Say("previewing " + d.name + " (" + d.id + ") at " + std::to_string(o_.width) + "x" + std::to_string(o_.height) +
        " on " + feed_.Name());
    if (osc_.IsOpen())
        Say("listening for OSC on UDP port " + std::to_string(osc_.Port()));
    // The transport's clock starts after the plug-in has loaded, so load time is not counted as
    // played time.
    transport_.Start(PreviewSeconds());
    while (!glfwWindowShouldClose(window_))
        Turn();
    return Finish();
}

// One pass of the loop: what came in, then at most one frame, then the window.
void PreviewSession::Turn()
{
    // Events first, so the callbacks have filled the inbox before it is drained below.
    glfwPollEvents();
    if (g_interrupted)
        glfwSetWindowShouldClose(window_, GLFW_TRUE);
    CheckReload();
    PollOsc();
    RunScript();
    for (const std::string& key : inbox_.TakeKeys())
        HandleKey(key);
    for (const std::string& path : inbox_.TakeDrops())
        Drop(path);
    FollowMouse();
    // A close request from a key, the script or a signal skips the frame and the draw; the loop
    // ends on its next check.
    if (glfwWindowShouldClose(window_))
        return;
    // A screenshot shows the frame the script waited for, not a new one;
    // paused, the held frame goes through the plug-in again on a change.
    if (screenshot_.empty() && outputShot_.empty() && transport_.FrameDue(scripted_, PreviewSeconds(), feed_.Fps()))
        ProcessFrame();
    else if (!transport_.Playing() && transport_.Frames() > 0 && (plugin_.HasChanges() || heldStale_))
        CallPlugin(transport_.ShownTime());
    DrawWindow();
    // Written after DrawWindow and before glfwSwapBuffers, then cleared, so the next Turn
    // processes frames again.
    if (!screenshot_.empty()) {
        WriteScreenshot(screenshot_);
        screenshot_.clear();
    }
    glfwSwapBuffers(window_);
    ShowOutputWindow();
    if (o_.bench && transport_.Frames() > 0)
        MeasureBench();
}

// One command after another until one has to let frames pass; a wait for
// something that does not come gives up after a minute.
void PreviewSession::RunScript()
{
    // Holds is true while a wait command is still waiting; when a wait runs out, gaveUp names it
    // and counts as a failure before the commands after it run.
    std::string gaveUp;
    if (script_.Holds(osc_.Packets(), PreviewSeconds(), o_.pluginPath, &gaveUp))
        return;
    if (!gaveUp.empty())
        Fault("script: " + gaveUp);
    script_.RunDue(PreviewSeconds(), [this](const ScriptCommand& c) { return RunCommand(c); });
}

// False when the script lets the window go on before its next command.
bool PreviewSession::RunCommand(const ScriptCommand& c)
{
    using Kind = ScriptCommand::Kind;
    // Key and Drop go through the inbox like window input, so HandleKey and Drop handle them later
    // in the same Turn. A screenshot returns false, so Turn draws and writes it before the script
    // goes on.
    switch (c.kind) {
    case Kind::Wait:
    case Kind::WaitReload:
    case Kind::WaitOsc: return true; // the runner's own
    // The "script:line: " prefix points every message from this set at its line in the script.
    case Kind::Set: SetByWords(c.name, o_.script + ":" + std::to_string(c.line) + ": "); return true;
    case Kind::Key: inbox_.Key(c.name); return true;
    case Kind::Wipe: view_.SetWipe(c.position); return true;
    case Kind::Drop: inbox_.Drop(c.name); return true;
    case Kind::Screenshot: screenshot_ = c.name; return false;
    case Kind::ScreenshotOutput: outputShot_ = c.name; return false;
    case Kind::Quit: glfwSetWindowShouldClose(window_, GLFW_TRUE); return false;
    }
    return true;
}

// Each key builds a fresh table; names not in it do nothing apart from the Withdraw below.
void PreviewSession::HandleKey(const std::string& name)
{
    const std::map<std::string, std::function<void()>> actions = {
        {"space", [this] { transport_.TogglePlay(PreviewSeconds()); }},
        {"right", [this] { transport_.StepOnce(); }},
        {"i", [this] { view_.ToggleInput(); }},
        {"v", [this] { view_.ToggleSplit(); }},
        {"h", [this] { view_.TogglePanel(); }},
        {"x", [this] { status_.Dismiss(); }},
        {"t", [this] { TapTempo(); }},
        {"f", [this] { ToggleOutputWindow(); }},
        {"l", [this] { transport_.ToggleLoop(); }},
        {"n",
         [this] {
             // The transport hears of the new input before the feed moves to it.
             transport_.NewInput();
             feed_.Next();
             Say("input: " + feed_.Name());
         }},
        {"s", [this] { SaveLook(); }},
        {"r", [this] { plugin_.ResetAll(); }},
        {"escape", [this] { glfwSetWindowShouldClose(window_, GLFW_TRUE); }},
    };
    // Any key other than s withdraws a pending save, so only two s presses in a row replace an
    // existing look file.
    if (name != "s")
        look_.Withdraw();
    const auto it = actions.find(name);
    if (it != actions.end())
        it->second();
}

void PreviewSession::SaveLook()
{
    std::string message;
    // A successful save is only said; a refused save also stays over the picture.
    if (look_.Save(plugin_.LookText(), &message))
        Say(message);
    else
        Alert(message);
}

void PreviewSession::ProcessFrame()
{
    std::string error;
    // A false Read with no error text is the end of the clip; the pause hands the shown frame to
    // Turn's paused branch, and l loops.
    if (!feed_.Read(o_.width, o_.height, transport_.Looping(), inputPixels_, &error)) {
        transport_.Pause();
        Say(error.empty() ? "the clip has ended (l loops it)" : "input: " + error);
        return;
    }
    input_->Upload(inputPixels_);
    CallPlugin(transport_.HostTime());
    transport_.Advance(PreviewSeconds(), feed_.Fps());
}

// The input texture through the plug-in at `seconds` of host time, with the
// values changed since the last call and the tempo, as `render` sends them.
void PreviewSession::CallPlugin(double seconds)
{
    // The frame number prefixes any failure from this call. cpuMs_ covers the whole call,
    // including sending changes, and timer_ brackets the same calls.
    const std::string at = "frame " + std::to_string(transport_.Frames()) + ": ";
    const double cpuStart = PreviewSeconds();
    timer_->Begin();
    std::vector<std::string> failed;
    plugin_.SendChanges(failed);
    Instance& instance = plugin_.Inst();
    if (plugin_.Description().supportsSetTime && instance.SetTime(seconds) != FF_SUCCESS)
        failed.push_back(at + "FF_SET_TIME(20) returned FF_FAIL");
    if (tempo_.On())
        instance.SetBeat(float(tempo_.Bpm()), tempo_.BarPhase(seconds));
    // A source plug-in (FF_SOURCE) gets no input texture; any other type gets exactly the one
    // input texture.
    const std::vector<const FFGLTextureStruct*> inputs(plugin_.Description().type == FF_SOURCE ? 0 : 1,
                                                       &input_->Texture());
    if (instance.Process(inputs, output_->Fbo()) != FF_SUCCESS)
        failed.push_back(at + "FF_PROCESS_OPENGL(17) returned FF_FAIL");
    timer_->End();
    cpuMs_ = (PreviewSeconds() - cpuStart) * 1e3;
    // The held frame now shows the current plug-in, so a paused preview does not run it again
    // until something changes.
    heldStale_ = false;
    // Faults are raised only after timing ends, so their logging is not part of cpuMs_.
    for (const std::string& line : failed)
        Fault(line);
    NoteViolations();
}

// A violation is a line on stderr and over the picture, once; the preview goes on.
void PreviewSession::NoteViolations()
{
    // log_.Violation tells which lines are new; repeats go neither to stderr nor over the picture.
    for (const std::string& line : plugin_.TakeViolations()) {
        if (log_.Violation(line)) {
            std::fprintf(stderr, "qivi-host: violation: %s\n", line.c_str());
            status_.Show("GL contract violation: " + line);
        }
    }
}

void PreviewSession::CheckReload()
{
    // FileChanged gets the time so it can decide on its own when to look at the file again.
    if (!plugin_.FileChanged(PreviewSeconds()))
        return;
    std::string message;
    if (plugin_.Reload(&message)) {
        Say(message);
        // A paused preview shows a frame from the old plug-in; heldStale_ makes Turn run it
        // through the new one.
        heldStale_ = true;
    } else {
        Alert(message);
    }
    NoteViolations();
    // The script hears of every reload attempt, failed ones included.
    script_.Reloaded();
}

// The plug-in is closed first, so its deinstantiation's violations are noted. The bench target and
// the output window, made after the baseline, are released before the count. The preview's
// textures and drawers were already counted in the baseline, so they cancel out. Example: a
// baseline of 12 and 14 alive now reports 2 leaked objects.
int PreviewSession::Finish()
{
    plugin_.Close();
    NoteViolations();
    bench_.Release();
    outputWindow_.Close();
    DrainGLErrors();
    const int leaked = CountLiveGLObjects() - liveBefore_;
    if (leaked > 0)
        log_.Violation("after FF_DEINSTANTIATE_GL(19): " + std::to_string(leaked) +
                       " GL objects of the plug-in still alive");
    PrintBench();
    return log_.PrintSummary(transport_.Frames());
}

namespace {

// Everything that can be refused is refused before a window opens.
int CheckInputs(const PreviewOptions& o, std::vector<ScriptCommand>& script, std::vector<Automation>& look,
                std::unique_ptr<ClipReader>& clip)
{
    // std::error_code keeps a failed stat from throwing; the file is then reported as missing.
    // u8path reads the path as UTF-8.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::u8path(o.pluginPath), ec))
        return HostUsageError("cannot load " + o.pluginPath + ": no such file");
    std::string why;
    if (!o.script.empty() && !ReadScript(o.script, script, &why))
        return HostUsageError(why);
    // Each --params file adds to the same look, in the order given.
    for (const std::string& file : o.paramFiles) {
        if (!ReadParamFile(file, look, &why))
            return HostUsageError(why);
    }
    if (!o.input.empty()) {
        clip = OpenClip(o.input, &why);
        if (!clip)
            return HostUsageError(why);
    }
    std::string noDisplay;
    // The display is checked last, so mistakes in arguments and files are reported even where no
    // window could open.
    if (!platform::DisplayAvailable(&noDisplay))
        return HostUsageError("preview needs a display: " + noDisplay);
    return 0;
}

// The window fits the panel beside the picture at 1:1 when the screen
// allows, else the picture is scaled down to fit.
void WindowSize(int pictureWidth, int pictureHeight, int* width, int* height)
{
    *width = kPreviewPanelWidth + pictureWidth;
    *height = std::max(pictureHeight, kMinWindowHeight);
    // Example: a 640x360 picture asks for kPreviewPanelWidth + 640 by max(360, 600) = 600, then
    // each side is cut to the primary monitor's mode. Without a video mode, the request stands.
    if (const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor())) {
        *width = std::min(*width, mode->width);
        *height = std::min(*height, mode->height);
    }
}

GLFWwindow* OpenWindow(const PreviewOptions& o, std::string* error)
{
    // A 4.1 core, forward-compatible context, matching the "#version 410 core" of the preview's
    // shaders; no depth or stencil buffer is requested.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    int width = 0, height = 0;
    WindowSize(o.width, o.height, &width, &height);
    const std::string title = "qivi-host preview - " + std::filesystem::u8path(o.pluginPath).filename().u8string();
    GLFWwindow* window = glfwCreateWindow(width, height, title.c_str(), nullptr, nullptr);
    if (!window) {
        *error = "cannot open an OpenGL 4.1 core window: " + g_glfwError;
        return nullptr;
    }
    glfwMakeContextCurrent(window);
    // A failure here destroys the window, so the caller only has to terminate GLFW.
    if (!LoadHostGL()) {
        *error = "loading GL entry points failed";
        glfwDestroyWindow(window);
        return nullptr;
    }
    // Interactive sessions swap in step with the display's refresh; a scripted one does not wait
    // for it.
    glfwSwapInterval(o.script.empty() ? 1 : 0);
    return window;
}

} // namespace

int RunPreviewCommand(const std::string& pluginPath, const std::vector<std::string>& args)
{
    PreviewOptions o;
    o.pluginPath = pluginPath;
    // rc < 0 means help was printed, which exits 0; any other nonzero status is returned as is.
    if (const int rc = ParseArgs(args, o))
        return rc < 0 ? 0 : rc;
    // As render does: the FX family's clock-driven details follow the host
    // time, so a look chosen here renders offline to the same frames.
    platform::SetEnvironment("FX_DEMO_CLOCK", "1", true);
    std::vector<ScriptCommand> script;
    std::vector<Automation> look;
    std::unique_ptr<ClipReader> clip;
    if (const int rc = CheckInputs(o, script, look, clip))
        return rc;
    // The clip's own size is used only when --size was not given; otherwise the options keep
    // --size or their defaults.
    if (clip && !o.haveSize) {
        o.width = clip->Width();
        o.height = clip->Height();
    }

    // Installed before glfwInit so an init failure's text is caught.
    glfwSetErrorCallback(RememberGlfwError);
    if (!glfwInit())
        return HostUsageError("preview needs a display: " + g_glfwError);
    // Registered after glfwInit opens the display connection.
    platform::OnDisplayLost(LostDisplay);
    std::string error;
    GLFWwindow* window = OpenWindow(o, &error);
    if (!window) {
        glfwTerminate();
        return HostUsageError(error);
    }
    // Set before ImGui_ImplGlfw_InitForOpenGL installs its own callbacks, which, with
    // install_callbacks true, chain to the ones already set.
    glfwSetKeyCallback(window, ForwardKey);
    glfwSetDropCallback(window, ForwardDrop);
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // No ini file is read or written, so a panel layout never carries over between runs.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGui::GetStyle().Colors[ImGuiCol_WindowBg].w = 1.0f; // nothing is drawn beneath the panel
    ImGui_ImplGlfw_InitForOpenGL(window, true);

    int status = 0;
    // Cleared before the handlers go in, so only a signal during this session closes it.
    g_interrupted = 0;
    std::signal(SIGINT, Interrupt);
    std::signal(SIGTERM, Interrupt);
    {
        // The session lives in its own scope, so its GL objects are freed while the context and
        // window still exist.
        PreviewSession session(o, window, std::move(clip));
        status = session.Run(script, look);
        // Cleared before the session's destructor runs, so no callback can reach a destroyed
        // session.
        glfwSetWindowUserPointer(window, nullptr);
    }
    // Default handling returns once the session has finished, so a Ctrl-C during teardown ends the
    // process at once.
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
