// qivi-host: a headless FFGL 2.x host for checking plug-ins without a VJ app.
//   qivi-host info PLUGIN
//   qivi-host render PLUGIN --out DIR|FILE.mp4|FILE.mov|FILE.webm [--input CLIP] [...]
//   qivi-host check PLUGIN|FOLDER
//   qivi-host compare DIR_A DIR_B [--tolerance N]
//   qivi-host preview PLUGIN [--input CLIP | --scene NAME] [...] (Linux)
// Exit status: 0 clean, 1 GL-state violations, failed calls, failed checks or
// frames that differ, 2 bad usage, bad input or setup, 128 + the signal's
// number when stopped by SIGINT (130), SIGTERM (143) or SIGHUP (129).
#include "host/Check.h"
#include "host/ClipIO.h"
#include "host/FrameCompare.h"
#include "host/HostPlatform.h"
#include "host/Options.h"
#include "host/Plugin.h"
#include "host/Runner.h"
#include "host/Session.h"
#ifdef QIVI_HOST_PREVIEW
#include "host/Preview.h"
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kExitFindings = 1;
using qhost::kExitUsage;

// A build without video (the Windows host) names only the PNG forms it takes.
std::string Usage()
{
    const bool video = qhost::ClipsSupported();
    return std::string("usage: qivi-host info PLUGIN\n") +
           (video ? "       qivi-host render PLUGIN --out DIR|FILE.mp4|FILE.mov|FILE.webm\n"
                    "                 [--input VIDEO|FOLDER|PATTERN%04d.png|IMAGE] [--scene disc|figure]\n"
                  : "       qivi-host render PLUGIN --out DIR\n"
                    "                 [--input FOLDER|PATTERN%04d.png|IMAGE.png] [--scene disc|figure]\n") +
           "                 [--size WxH] [--frames N] [--fps F] [--hw WxH] [--bpm B]\n"
           "                 [--set Name=V] [--ramp Name=A:B] [--key Name=FRAME:V,FRAME:V,...]\n"
           "                 [--params FILE] [--all-params-every-frame] [--float] [--sheet FILE.png|FILE.jpg]\n"
           "                 [--resize FRAME:WxH] [--reinstantiate FRAME:WxH] [--no-audio] [-y | -n]\n"
           "       qivi-host check PLUGIN|FOLDER [--strict] [--report FILE.json] [--junit FILE.xml] ...\n"
           "                 (qivi-host check --help lists every option)\n"
           "       qivi-host compare DIR_A DIR_B [--tolerance N]\n" +
#ifdef QIVI_HOST_PREVIEW
           qhost::kPreviewUsage +
#endif
           (video ? "" : "This build reads and writes PNG frames only; video files need the Linux build.\n");
}

std::string OutputForms()
{
    return qhost::ClipsSupported() ? "a folder for PNG frames, or .mp4, .mov or .webm" : "a folder for PNG frames";
}

const char* const kTopHelp =
    "qivi-host: a headless FFGL 2.x host for trying and checking plug-ins.\n"
    "\n"
    "commands:\n"
    "  info PLUGIN       the plug-in's description and its parameter table\n"
    "  render PLUGIN     renders the built-in scene or a clip through the plug-in into\n"
    "                    PNG frames or a video file\n"
    "  check PLUGIN      drives the plug-in like real hosts do and reports what breaks\n"
    "  compare A B       compares two folders of frames\n"
#ifdef QIVI_HOST_PREVIEW
    "  preview PLUGIN    the plug-in live in a window, with its parameters at hand\n"
#endif
    "\n"
    "'qivi-host COMMAND --help' describes a command's options.\n"
    "exit status: 0 clean, 1 findings (GL-state violations, failed calls or checks,\n"
    "frames that differ), 2 bad usage, input or setup, 128+N stopped by signal N.\n";

const char* const kInfoHelp =
    "usage: qivi-host info PLUGIN\n"
    "\n"
    "Loads PLUGIN and prints its identifier, name, type, API and version, its inputs,\n"
    "whether it takes the host's time, and a table of its parameters: number, name,\n"
    "display name, type, range or options, default, group and visibility.\n";

const char* const kRenderHelp =
    "usage: qivi-host render PLUGIN --out DIR|FILE.mp4|FILE.mov|FILE.webm [options]\n"
    "\n"
    "Renders frames through PLUGIN as a host does and checks the GL state around\n"
    "every call.\n"
    "\n"
    "input and output:\n"
    "  --out PATH            a folder gets PNG frames (frame_0000.png ...); .mp4 is H.264\n"
    "                        over black (odd sides padded to even), .mov ProRes 4444 with\n"
    "                        alpha, .webm VP9 with alpha\n"
    "  --input CLIP          a video file, a folder of PNG frames, a pattern such as\n"
    "                        shots/frame_%04d.png, or a still image; default: a built-in scene\n"
    "  --scene disc|figure   the built-in scene: a moving disc, or a figure that walks\n"
    "  -y, --overwrite       replace an existing output file, or the frames in an output\n"
    "                        folder (older frames past the new clip's end are removed)\n"
    "  -n, --no-overwrite    never replace an existing output (the default refuses too,\n"
    "                        and says that -y would replace it)\n"
    "  --no-audio            leave the input's sound out of a video output\n"
    "  --sheet FILE.png|.jpg a contact sheet of six frames, input above output\n"
    "\n"
    "size and time:\n"
    "  --size WxH            output size (default: the input's, or 640x360)\n"
    "  --frames N            at most N frames (default: the whole clip, 60 for a still,\n"
    "                        90 for a scene); the sound is cut with them\n"
    "  --fps F               frame rate: a clip is resampled to F (frames dropped or\n"
    "                        repeated, same duration); default: the clip's own times\n"
    "  --hw WxH              allocate the input texture larger than the picture\n"
    "  --bpm B               also send beat information at B beats a minute\n"
    "  --resize FRAME:WxH    from FRAME on, a new size announced with FF_RESIZE\n"
    "  --reinstantiate FRAME:WxH  the same by deinstantiating and instantiating again\n"
    "\n"
    "parameters (names as 'info' lists them; values outside a range are kept within\n"
    "it with a warning; an option takes one of its labels, any case, or values):\n"
    "  --set Name=V          hold a value from the first frame\n"
    "  --ramp Name=A:B       go linearly from A to B over the run\n"
    "  --key Name=F:V,F:V..  step linearly between keyframes\n"
    "  --params FILE         the same as lines ('ramp Zoom=0:1', 'Decay=0.95'; '#' starts\n"
    "                        a comment); the command line wins over the file\n"
    "  --all-params-every-frame  send every parameter every frame, not only changes\n"
    "  --float               render into a 32-bit float framebuffer instead of RGBA8\n"
    "\n"
    "Ctrl-C, SIGTERM and SIGHUP stop after the current frame and finish the file.\n";

// The Windows host takes PNG frames only; its help says so.
std::string RenderHelp()
{
    return std::string(kRenderHelp) +
           (qhost::ClipsSupported() ? "" : "\nThis build reads and writes PNG frames only; video files need the Linux build.\n");
}

const char* const kCompareHelp =
    "usage: qivi-host compare DIR_A DIR_B [--tolerance N]\n"
    "\n"
    "Compares the PNG frames of two folders by name and prints the worst channel\n"
    "difference and where it is; exits 1 when any value differs by more than N.\n"
    "  --tolerance N         largest channel difference (0..255) still taken as equal\n"
    "                        (default 0)\n";

bool IsHelp(const std::string& arg)
{
    return arg == "--help" || arg == "-h";
}

int PrintHelp(const char* text)
{
    std::fputs(text, stdout);
    return 0;
}

int UsageError(const std::string& message)
{
    return qhost::UsageError("qivi-host", message);
}

std::string FormatFloat(float v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}

std::string DescribeRangeOrOptions(const qhost::ParamInfo& p)
{
    if (p.type == FF_TYPE_OPTION) {
        std::string text;
        for (const qhost::ParamElement& e : p.elements)
            text += (text.empty() ? "" : ", ") + e.name + "=" + FormatFloat(e.value);
        return text;
    }
    if (qhost::IsTextParamType(p.type))
        return "text";
    if (p.type == FF_TYPE_BOOLEAN || p.type == FF_TYPE_EVENT)
        return "0/1";
    return FormatFloat(p.min) + " .. " + FormatFloat(p.max);
}

std::string DescribeDefault(const qhost::ParamInfo& p)
{
    if (qhost::IsTextParamType(p.type))
        return "\"" + p.defaultText + "\"";
    for (const qhost::ParamElement& e : p.elements) {
        if (e.value == p.defaultValue)
            return e.name + " (" + FormatFloat(p.defaultValue) + ")";
    }
    return FormatFloat(p.defaultValue);
}

void PrintTable(const std::vector<std::vector<std::string>>& rows)
{
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    }
    for (const auto& row : rows) {
        std::string line = "  ";
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size())
                line += std::string(widths[c] - row[c].size() + 2, ' ');
        }
        line.erase(line.find_last_not_of(' ') + 1);
        std::printf("%s\n", line.c_str());
    }
}

int RunInfo(const std::string& path)
{
    qhost::Session session;
    if (!session.Open(path, qhost::SessionGL::Current))
        return UsageError(session.error);
    const qhost::PluginDescription& d = session.description;
    qhost::Plugin* plugin = session.plugin.get();
    std::printf("id:          %s\n", d.id.c_str());
    std::printf("name:        %s\n", d.name.c_str());
    std::printf("type:        %s\n", qhost::PluginTypeWord(d.type).c_str());
    std::printf("API:         %u.%u\n", d.apiMajor, d.apiMinor);
    std::printf("version:     %u.%u\n", d.versionMajor, d.versionMinor);
    std::printf("inputs:      %u..%u\n", d.minInputs, d.maxInputs);
    std::printf("set time:    %s\n", d.supportsSetTime ? "yes" : "no");
    std::printf("log hook:    %s\n", plugin->HasLogCallback() ? "yes" : "no");
    if (!d.description.empty())
        std::printf("description: %s\n", d.description.c_str());
    if (!d.about.empty())
        std::printf("about:       %s\n", d.about.c_str());

    const auto& params = plugin->Params();
    std::printf("parameters:  %zu\n", params.size());
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"#", "name", "display name", "type", "range / options", "default", "group", "visible"});
    for (const qhost::ParamInfo& p : params) {
        rows.push_back({std::to_string(p.index), p.name, p.displayName, qhost::ParamTypeWord(p.type),
                        DescribeRangeOrOptions(p), DescribeDefault(p), p.group, p.visible ? "yes" : "no"});
    }
    PrintTable(rows);
    return 0;
}

bool ParseFrameSize(const std::string& text, qhost::ResizeStep* step)
{
    const size_t colon = text.find(':');
    return colon != std::string::npos && qhost::ParseInt(text.substr(0, colon), 0, 1000000000, &step->frame) &&
           qhost::ParseSize(text.substr(colon + 1), &step->width, &step->height);
}

void PrintFindings(const std::vector<std::string>& lines, const char* heading)
{
    if (lines.empty())
        return;
    // A fault repeated every frame is printed once with its count.
    std::vector<std::string> order;
    std::map<std::string, int> counts;
    for (const std::string& line : lines) {
        if (counts[line]++ == 0)
            order.push_back(line);
    }
    std::printf("%s:\n", heading);
    for (const std::string& line : order) {
        if (counts[line] > 1)
            std::printf("  %s (x%d)\n", line.c_str(), counts[line]);
        else
            std::printf("  %s\n", line.c_str());
    }
}

// Ctrl-C, and the SIGTERM or SIGHUP that timeout, CI runners, process
// managers and closing terminals send, end the run after the current frame,
// so the clip being written is finished and plays up to there. Holds the
// signal's number.
volatile std::sig_atomic_t g_stopRequested = 0;

extern "C" void RequestStop(int signal)
{
    g_stopRequested = signal;
}

#ifdef SIGHUP
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
#else
const int kStopSignals[] = {SIGINT, SIGTERM};
#endif

void CatchStopSignals(bool on)
{
    for (int signal : kStopSignals)
        std::signal(signal, on ? RequestStop : SIG_DFL);
}

// "frame 12 of 300  24.1 fps  0:12 left" on a terminal, redrawn in place.
class ProgressLine {
public:
    explicit ProgressLine(bool enabled) : enabled_(enabled), start_(Clock::now()), last_(start_) {}

    void Update(int done, int total)
    {
        if (!enabled_)
            return;
        const auto now = Clock::now();
        if (done < total && now - last_ < std::chrono::milliseconds(200))
            return;
        last_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        const double fps = seconds > 0.0 ? done / seconds : 0.0;
        const int left = fps > 0.0 ? int((total - done) / fps + 0.5) : 0;
        std::fprintf(stderr, "\rframe %d of %d  %.1f fps  %d:%02d left ", done, total, fps, left / 60, left % 60);
        std::fflush(stderr);
        shown_ = true;
    }

    void End()
    {
        if (shown_)
            std::fputc('\n', stderr);
        shown_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    Clock::time_point start_, last_;
    bool shown_ = false;
};

enum class Overwrite { Ask, Always, Never };

struct RenderCommand {
    qhost::RenderOptions o;
    std::string input, out, sheet;
    std::vector<std::string> paramFiles;
    bool haveSize = false, haveFrames = false, haveFps = false;
    bool noAudio = false;
    Overwrite overwrite = Overwrite::Ask;
};

int ParseRenderArgs(const std::vector<std::string>& args, RenderCommand& c)
{
    qhost::RenderOptions& o = c.o;
    auto overwrite = [&c](const std::string& name, const std::string&) {
        const Overwrite mode = name == "-y" || name == "--overwrite" ? Overwrite::Always : Overwrite::Never;
        if (c.overwrite != Overwrite::Ask && c.overwrite != mode)
            return std::string("-y and -n contradict each other");
        c.overwrite = mode;
        return std::string();
    };
    auto automation = [&o](const std::string& name, const std::string& v) {
        qhost::Automation a;
        std::string why;
        if (!qhost::ParseAutomation(name.substr(2), v, &a, &why))
            return why;
        o.automations.push_back(a);
        return std::string();
    };
    auto resize = [&o](const std::string& name, const std::string& v) {
        qhost::ResizeStep step;
        if (!ParseFrameSize(v, &step))
            return qhost::BadValue(name, v, "FRAME:WxH, " + qhost::SizeWanted());
        step.reinstantiate = name == "--reinstantiate";
        o.resizes.push_back(step);
        return std::string();
    };
    const qhost::OptionTable table{
        {
            qhost::FlagOption({"--all-params-every-frame"}, &o.setAllEveryFrame),
            {{"-y", "--overwrite", "-n", "--no-overwrite"}, false, overwrite},
            qhost::FlagOption({"--no-audio"}, &c.noAudio),
            qhost::FlagOption({"--float"}, &o.floatTarget),
            qhost::SizeOption("--size", &o.width, &o.height, &c.haveSize),
            qhost::SizeOption("--hw", &o.hwWidth, &o.hwHeight),
            qhost::IntOption("--frames", 1, 1000000, &o.frames, &c.haveFrames),
            qhost::DoubleOption("--fps", 1e-3, 1e6, &o.fps, &c.haveFps),
            qhost::DoubleOption("--bpm", 1e-3, 1e4, &o.bpm),
            {{"--set", "--ramp", "--key"}, true, automation},
            {{"--params"}, true,
             [&c](const std::string&, const std::string& v) {
                 c.paramFiles.push_back(v);
                 return std::string();
             }},
            {{"--resize", "--reinstantiate"}, true, resize},
            qhost::TextOption("--input", &c.input),
            {{"--scene"}, true,
             [&o](const std::string& name, const std::string& v) {
                 if (v != "disc" && v != "figure")
                     return qhost::BadValue(name, v, "disc or figure");
                 o.scene = v == "figure" ? qhost::Scene::Figure : qhost::Scene::Disc;
                 return std::string();
             }},
            qhost::TextOption("--sheet", &c.sheet),
            {{"--out"}, true,
             [&c](const std::string&, const std::string& v) {
                 c.out = v;
                 return v.empty() ? std::string("empty --out path") : std::string();
             }},
        },
        nullptr,
        "",
    };
    bool help = false;
    const std::string error = qhost::ParseOptions(args, table, &help);
    if (help) {
        std::fputs(RenderHelp().c_str(), stdout);
        return -1; // answered: nothing more to do
    }
    if (!error.empty())
        return UsageError(error);
    if (c.out.empty())
        return UsageError("render needs --out (" + OutputForms() + ")");
    return 0;
}

bool ParentFolderExists(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::absolute(path, ec).parent_path();
    return std::filesystem::is_directory(parent, ec);
}

// One file however it is reached (another path, a symbolic or a hard link):
// the same device and inode.
bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code ec;
    return !a.empty() && !b.empty() && std::filesystem::equivalent(a, b, ec) && !ec;
}

// frame_0042.png -> 42, as the render writes them; -1 for any other name.
int FrameFileNumber(const std::filesystem::path& file)
{
    const std::string name = file.filename().string();
    if (name.size() < 14 || name.rfind("frame_", 0) != 0 || name.compare(name.size() - 4, 4, ".png") != 0)
        return -1;
    const std::string digits = name.substr(6, name.size() - 10);
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoi(digits);
}

std::vector<std::filesystem::path> FrameFilesIn(const std::string& dir)
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.is_regular_file(ec) && FrameFileNumber(entry.path()) >= 0)
            files.push_back(entry.path());
    }
    return files;
}

bool IsDirectory(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

// An output that is the input (or the folder its frames come from) would be
// overwritten while it is read; found before anything opens either.
std::string OutputIsInput(const RenderCommand& c, bool outIsFolder)
{
    if (c.input.empty())
        return std::string();
    const bool pattern = c.input.find('%') != std::string::npos;
    const bool inputFolder = IsDirectory(c.input);
    std::error_code ec;
    if (!pattern && !inputFolder) {
        for (const std::string& out : {c.out, c.sheet}) {
            if (SameFile(c.input, out))
                return out + " is the input " + c.input;
        }
    }
    if (!outIsFolder)
        return std::string();
    const std::string inputDir =
        inputFolder ? c.input : std::filesystem::absolute(c.input, ec).parent_path().string();
    const bool framesCollide = inputFolder || pattern || FrameFileNumber(c.input) >= 0;
    if (framesCollide && SameFile(inputDir, c.out))
        return "the output folder " + c.out + " holds the input " + c.input;
    return std::string();
}

// Files the render would replace: the clip or sheet file, or the frames of
// an earlier render in the output folder.
std::vector<std::string> ExistingOutputs(const RenderCommand& c, bool outIsFolder)
{
    std::vector<std::string> taken;
    std::error_code ec;
    if (outIsFolder) {
        if (!FrameFilesIn(c.out).empty())
            taken.push_back(c.out + " (frames of an earlier render)");
    } else if (std::filesystem::exists(c.out, ec) && !IsDirectory(c.out)) {
        taken.push_back(c.out);
    }
    if (!c.sheet.empty() && std::filesystem::exists(c.sheet, ec))
        taken.push_back(c.sheet);
    return taken;
}

// Frames past the new clip's end would otherwise sit beside it as if they
// belonged to it.
void RemoveFramesFrom(const std::string& dir, int first)
{
    for (const std::filesystem::path& file : FrameFilesIn(dir)) {
        std::error_code ec;
        if (FrameFileNumber(file) >= first)
            std::filesystem::remove(file, ec);
    }
}

std::string SheetFormatProblem(const std::string& sheet)
{
    const std::string ext = qhost::LowerExtension(sheet);
    if (ext == ".png")
        return std::string();
    if (ext == ".jpg" || ext == ".jpeg")
        return qhost::ClipsSupported() ? std::string()
                                       : "this qivi-host writes contact sheets as .png only: " + sheet;
    return "cannot write a contact sheet as '" + ext + "': " + sheet + " (.png or .jpg)";
}

bool WriteSheet(const qhost::ContactSheet& sheet, const std::string& path, std::string* error)
{
    if (qhost::LowerExtension(path) == ".png")
        return sheet.Write(path, error);
    qhost::Picture picture;
    return sheet.Compose(picture, error) && qhost::WriteJpeg(path, qhost::FlipRows(picture), error);
}

// Plug-ins of the FX family animate some details (Studio 3D's rim) by the
// wall clock unless FX_DEMO_CLOCK asks them to follow the host's time; an
// offline render asks, so that the same clip and values give the same frames
// run after run. A value the user set is left as it is.
void FollowHostClock()
{
    qhost::platform::SetEnvironment("FX_DEMO_CLOCK", "1", true);
}

int RunRenderCommand(const std::string& path, const std::vector<std::string>& args)
{
    RenderCommand c;
    if (const int rc = ParseRenderArgs(args, c))
        return rc < 0 ? 0 : rc; // < 0: --help answered
    FollowHostClock();
    qhost::RenderOptions& o = c.o;
    o.pluginPath = path;
    // The command line wins: its automations come after the files' ones.
    std::vector<qhost::Automation> fromFiles;
    for (const std::string& file : c.paramFiles) {
        std::string why;
        if (!qhost::ReadParamFile(file, fromFiles, &why))
            return UsageError(why);
    }
    o.automations.insert(o.automations.begin(), fromFiles.begin(), fromFiles.end());
    if (!c.sheet.empty()) {
        const std::string problem = SheetFormatProblem(c.sheet);
        if (!problem.empty())
            return UsageError(problem);
    }

    const bool outIsClip = qhost::IsClipFileName(c.out);
    const std::string outForm = qhost::LowerExtension(c.out);
    if (!outIsClip && !outForm.empty() && !IsDirectory(c.out))
        return UsageError("unknown output form '" + outForm + "' (" + OutputForms() + ")");
    const std::string sameAsInput = OutputIsInput(c, !outIsClip);
    if (!sameAsInput.empty())
        return UsageError("will not overwrite the input: " + sameAsInput);
    const std::vector<std::string> taken = ExistingOutputs(c, !outIsClip);
    if (!taken.empty() && c.overwrite != Overwrite::Always)
        return UsageError(taken.front() + (c.overwrite == Overwrite::Never ? " exists; -n keeps it"
                                                                           : " exists (-y replaces it)"));

    // The clip is read and checked before the plug-in is touched.
    std::unique_ptr<qhost::ClipSource> source;
    qhost::AudioInput audio;
    if (!c.input.empty()) {
        std::string why;
        auto reader = qhost::OpenClip(c.input, &why);
        if (!reader)
            return UsageError(why);
        if (!c.haveSize) {
            o.width = reader->Width();
            o.height = reader->Height();
        }
        if (!c.haveFps && reader->Fps() > 0.0)
            o.fps = reader->Fps();
        std::vector<int> inputs;
        if (reader->Still()) {
            o.frames = c.haveFrames ? o.frames : 60;
        } else {
            // Frames keep their own times; --fps resamples them to a steady rate.
            const qhost::FramePlan plan =
                qhost::PlanFrames(reader->FrameTimes(), reader->FrameCount(), reader->Duration(),
                                  c.haveFps ? o.fps : 0.0, o.fps, c.haveFrames ? o.frames : 1000000000);
            o.frames = int(plan.times.size());
            o.frameTimes = plan.times;
            o.endTime = plan.end;
            inputs = plan.inputs;
            if (!reader->FrameTimes().empty() && !c.noAudio)
                audio = qhost::AudioInput{c.input, reader->StartTime()};
        }
        source = std::make_unique<qhost::ClipSource>(std::move(reader), std::move(inputs));
        o.source = source.get();
    } else {
        if (!c.haveSize) {
            o.width = 640;
            o.height = 360;
        }
        if (!c.haveFrames)
            o.frames = 90;
    }

    std::unique_ptr<qhost::ClipSink> sink;
    if (outIsClip) {
        std::string why;
        if (!ParentFolderExists(c.out))
            return UsageError("cannot write " + c.out + ": its folder does not exist");
        auto writer = qhost::CreateClipWriter(c.out, o.width, o.height, o.fps, &why, audio);
        if (!writer)
            return UsageError(why);
        sink = std::make_unique<qhost::ClipSink>(std::move(writer), o.width, o.height);
        o.sink = sink.get();
    } else {
        o.outDir = c.out;
    }
    if (!c.sheet.empty() && !ParentFolderExists(c.sheet))
        return UsageError("cannot write " + c.sheet + ": its folder does not exist");

    qhost::ContactSheet sheet(o.frames);
    ProgressLine progress(qhost::platform::StderrIsTerminal());
    o.onFrame = [&](const qhost::FrameView& v) {
        if (!c.sheet.empty() && sheet.Wants(v.frame))
            sheet.Add(v.frame, qhost::Picture{v.input.width, v.input.height, v.input.rgba},
                      qhost::Picture{v.output.width, v.output.height, v.output.rgba});
        progress.Update(v.frame + 1, v.total);
    };
    o.onWarning = [](const std::string& warning) { std::fprintf(stderr, "qivi-host: %s\n", warning.c_str()); };
    g_stopRequested = 0;
    o.stop = &g_stopRequested;
    CatchStopSignals(true);

    qhost::RenderReport report;
    std::string error;
    const bool ran = qhost::RunRender(o, report, &error);
    progress.End();
    std::string finishError;
    const bool finished = !sink || sink->Finish(&finishError);
    CatchStopSignals(false);
    if (!o.outDir.empty() && (ran || report.framesRendered > 0))
        RemoveFramesFrom(o.outDir, report.framesRendered);
    if (!finished && ran)
        return UsageError(finishError);
    if (!ran) {
        PrintFindings(report.violations, "GL-state violations");
        return UsageError(error);
    }
    if (!c.sheet.empty() && report.framesRendered > 0 && !WriteSheet(sheet, c.sheet, &error))
        return UsageError(error);
    // What the file holds, which for H.264 can be a padded size.
    const int writtenWidth = sink ? sink->Writer().FileWidth() : o.width;
    const int writtenHeight = sink ? sink->Writer().FileHeight() : o.height;
    std::string note;
    if (writtenWidth != o.width || writtenHeight != o.height)
        note += " (" + std::to_string(o.width) + "x" + std::to_string(o.height) +
                " padded by its edge pixels to even sides for H.264)";
    if (sink && !sink->Writer().AudioNote().empty())
        note += " with the input's sound " + sink->Writer().AudioNote();
    std::printf("rendered %d frames %dx%d of %s (%s) into %s%s: %zu violations, %zu failed calls\n",
                report.framesRendered, writtenWidth, writtenHeight, report.description.name.c_str(),
                report.description.id.c_str(), c.out.c_str(), note.c_str(), report.violations.size(),
                report.failures.size());
    std::printf("GL %s on %s\n", report.glVersion.c_str(), report.glRenderer.c_str());
    PrintFindings(report.violations, "GL-state violations");
    PrintFindings(report.failures, "failed calls");
    if (report.interrupted) {
        std::fprintf(stderr, "qivi-host: interrupted after %d frames; %s holds them\n", report.framesRendered,
                     c.out.c_str());
        return 128 + int(g_stopRequested); // as shells report a process ended by the signal
    }
    return report.Clean() ? 0 : kExitFindings;
}

int RunCompare(const std::vector<std::string>& args)
{
    std::vector<std::string> folders;
    int tolerance = 0;
    const qhost::OptionTable table{
        {qhost::IntOption("--tolerance", 0, 255, &tolerance)},
        [&folders](const std::string& folder) {
            folders.push_back(folder);
            return std::string();
        },
        "",
    };
    bool help = false;
    const std::string usage = qhost::ParseOptions(args, table, &help);
    if (help)
        return PrintHelp(kCompareHelp);
    if (!usage.empty())
        return UsageError(usage);
    if (folders.size() != 2)
        return UsageError("compare needs two folders");
    qhost::FrameComparison result;
    std::string error;
    if (!qhost::CompareFrameFolders(folders[0], folders[1], tolerance, result, &error))
        return UsageError(error);
    std::printf("compared %d frames: worst channel difference %d, %lld values over tolerance %d\n",
                result.framesCompared, result.worstDifference, result.valuesOverTolerance, tolerance);
    if (result.worstDifference > 0)
        std::printf("worst at %s pixel (%d, %d) from the top left\n", result.worstFrame.c_str(), result.worstX,
                    result.worstY);
    PrintFindings(result.problems, "not compared");
    return result.Matches() ? 0 : kExitFindings;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> all = qhost::platform::CommandLineArguments(argc, argv);
    const std::vector<std::string> args(all.begin() + (all.empty() ? 0 : 1), all.end());
    if (args.empty()) {
        std::fputs(Usage().c_str(), stderr);
        return kExitUsage;
    }
    if (IsHelp(args[0])) {
        std::fputs(Usage().c_str(), stdout);
        return PrintHelp(kTopHelp);
    }
    const std::string command = args[0];
    if (command == "compare")
        return RunCompare(std::vector<std::string>(args.begin() + 1, args.end()));
    if (command == "check")
        return qhost::RunCheckCommand(std::vector<std::string>(args.begin() + 1, args.end()));
#ifdef QIVI_HOST_PREVIEW
    if (command == "preview") {
        if (args.size() >= 2 && IsHelp(args[1]))
            return PrintHelp(qhost::PreviewHelp().c_str());
        if (args.size() < 2)
            return UsageError("preview needs a plug-in path");
        return qhost::RunPreviewCommand(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    }
#endif
    if (command != "info" && command != "render" && command != "check")
        return UsageError("unknown command '" + command + "' (info, render, check, compare or preview)");
    if (args.size() >= 2 && IsHelp(args[1]))
        return PrintHelp(command == "info" ? kInfoHelp : RenderHelp().c_str());
    if (args.size() < 2)
        return UsageError(command + " needs a plug-in path");
    const std::string path = args[1];
    if (command == "info") {
        if (args.size() > 2)
            return UsageError("info takes only a plug-in path");
        return RunInfo(path);
    }
    return RunRenderCommand(path, std::vector<std::string>(args.begin() + 2, args.end()));
}
