// `qivi-host render PLUGIN --out ...`: the command around the render loop
// (core/Runner.h): its options, the rules for its paths and outputs, the
// plug-in in a child process whose calls the host's CallRecord names, and
// what it prints.
#include "host/render/RenderCommand.h"

#include "host/core/CallRecord.h"
#include "host/core/ClipIO.h"
#include "host/core/Errors.h"
#include "host/core/Findings.h"
#include "host/core/HostPlatform.h"
#include "host/core/Options.h"
#include "host/core/Outputs.h"
#include "host/core/Paths.h"
#include "host/core/Plugin.h"
#include "host/core/PluginFile.h"
#include "host/core/Runner.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qhost {

namespace {

std::string OutputForms()
{
    return qhost::ClipsSupported() ? "a folder for PNG frames, or .mp4, .mov or .webm" : "a folder for PNG frames";
}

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
    "  --input CLIP          a video file, a folder of PNG or JPEG frames, a pattern such as\n"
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
    "  --input-wrap repeat|clamp|mirror  the input texture's wrap mode (default repeat,\n"
    "                        GL's own default, which hosts that set none leave)\n"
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
    "  --timeout S           seconds one call into the plug-in may take before it counts\n"
    "                        as hung (default 300)\n"
    "\n"
    "Every output is written under a temporary name beside it and moved into place\n"
    "when it is whole: a run that fails, or a plug-in that crashes or hangs, leaves\n"
    "every existing file as it was. Ctrl-C, SIGTERM and SIGHUP stop after the\n"
    "current frame and finish the output with the frames rendered so far.\n";

bool ParseFrameSize(const std::string& text, qhost::ResizeStep* step)
{
    const size_t colon = text.find(':');
    return colon != std::string::npos && qhost::ParseInt(text.substr(0, colon), 0, 1000000000, &step->frame) &&
           qhost::ParseSize(text.substr(colon + 1), &step->width, &step->height);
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
    int timeoutSeconds = 300;
    std::vector<int> inputFrames; // the input frame each output frame shows
    qhost::AudioInput audio;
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
            qhost::WordOption("--input-wrap", {"repeat", "clamp", "mirror"},
                              [&o](size_t i) {
                                  const qhost::InputWrap modes[] = {qhost::InputWrap::Repeat, qhost::InputWrap::Clamp,
                                                                    qhost::InputWrap::Mirror};
                                  o.inputWrap = modes[i];
                              }),
            qhost::IntOption("--frames", 1, 1000000, &o.frames, &c.haveFrames),
            qhost::IntOption("--timeout", 1, 86400, &c.timeoutSeconds),
            qhost::RateOption("--fps", 1e-3, 1e6, &o.fps, &c.haveFps),
            qhost::DoubleOption("--bpm", 1e-3, 1e4, &o.bpm),
            {{"--set", "--ramp", "--key"}, true, automation},
            qhost::ListOption("--params", &c.paramFiles),
            {{"--resize", "--reinstantiate"}, true, resize},
            qhost::TextOption("--input", &c.input),
            qhost::SceneOption(&o.scene),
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
        return HostUsageError(error);
    if (c.out.empty())
        return HostUsageError("render needs --out (" + OutputForms() + ")");
    return 0;
}

bool IsDirectory(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_directory(qhost::FsPath(qhost::WithoutTrailingSeparators(path)), ec);
}

bool PathExists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(qhost::FsPath(qhost::WithoutTrailingSeparators(path)), ec);
}

bool ParentFolderExists(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path parent =
        std::filesystem::absolute(qhost::FsPath(qhost::WithoutTrailingSeparators(path)), ec).parent_path();
    return std::filesystem::is_directory(parent, ec);
}

// The folder the input's frames come from: a folder input, a pattern's
// folder, or the folder of a frame file of a sequence; empty otherwise.
std::string InputFrameFolder(const std::string& input)
{
    if (input.empty())
        return std::string();
    if (IsDirectory(input))
        return input;
    const std::filesystem::path p = qhost::FsPath(input);
    const bool sequence = input.find('%') != std::string::npos || qhost::FrameFileNumber(qhost::Utf8(p.filename())) >= 0;
    if (!sequence)
        return std::string();
    const std::string parent = qhost::Utf8(p.parent_path());
    return parent.empty() ? "." : parent;
}

// Every pair of paths the run reads and writes, judged by the one rule of
// RelatePaths: no output is the input or lands among the input's frames,
// and the contact sheet is neither the output nor one of its frames.
std::string PathConflict(const RenderCommand& c, bool outIsFolder)
{
    using qhost::PathRelation;
    using qhost::RelatePaths;
    const std::string frames = InputFrameFolder(c.input);
    if (!c.input.empty()) {
        if (RelatePaths(c.out, c.input) == PathRelation::Same)
            return "will not overwrite the input: " + c.out + " is the input " + c.input;
        if (outIsFolder && !frames.empty() && RelatePaths(c.out, frames) == PathRelation::Same)
            return "will not overwrite the input: the output folder " + c.out + " holds the input " + c.input;
        if (RelatePaths(c.sheet, c.input) == PathRelation::Same)
            return "will not overwrite the input: " + c.sheet + " is the input " + c.input;
        if (!frames.empty() && RelatePaths(c.sheet, frames) == PathRelation::Inside)
            return "will not write the contact sheet " + c.sheet + " among the input's frames in " + frames;
    }
    if (RelatePaths(c.sheet, c.out) == PathRelation::Same)
        return "the contact sheet " + c.sheet + " is the output " + c.out;
    if (outIsFolder && RelatePaths(c.sheet, c.out) == PathRelation::Inside &&
        qhost::FrameFileNumber(qhost::Utf8(qhost::FsPath(c.sheet).filename())) >= 0)
        return "the contact sheet " + c.sheet + " would take the place of a rendered frame in " + c.out;
    return std::string();
}

// Files the render would replace: the clip or sheet file, or the frames of
// an earlier render in the output folder.
std::vector<std::string> ExistingOutputs(const RenderCommand& c, bool outIsFolder)
{
    std::vector<std::string> taken;
    if (outIsFolder) {
        if (!qhost::FrameFilesIn(c.out).empty())
            taken.push_back(c.out + " (frames of an earlier render)");
    } else if (PathExists(c.out) && !IsDirectory(c.out)) {
        taken.push_back(c.out);
    }
    if (!c.sheet.empty() && PathExists(c.sheet))
        taken.push_back(c.sheet);
    return taken;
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

// Everything that can be said about the paths before anything is read or
// written; an empty answer lets the run go on.
std::string RenderPathProblem(const RenderCommand& c)
{
    if (!c.sheet.empty()) {
        const std::string problem = SheetFormatProblem(c.sheet);
        if (!problem.empty())
            return problem;
    }
    const bool outIsClip = qhost::IsClipFileName(c.out);
    const std::string outForm = qhost::LowerExtension(qhost::WithoutTrailingSeparators(c.out));
    if (!outIsClip && !outForm.empty() && !IsDirectory(c.out))
        return "unknown output form '" + outForm + "' (" + OutputForms() + ")";
    if (!outIsClip && PathExists(c.out) && !IsDirectory(c.out))
        return "cannot write frames into " + c.out + ": it is a file, not a folder";
    const std::string conflict = PathConflict(c, !outIsClip);
    if (!conflict.empty())
        return conflict;
    const std::vector<std::string> taken = ExistingOutputs(c, !outIsClip);
    if (!taken.empty() && c.overwrite != Overwrite::Always)
        return taken.front() + (c.overwrite == Overwrite::Never ? " exists; -n keeps it" : " exists (-y replaces it)");
    for (const std::string& file : {outIsClip ? c.out : std::string(), c.sheet}) {
        if (!file.empty() && IsDirectory(file))
            return "cannot write " + file + ": it is a folder";
    }
    if (outIsClip && !ParentFolderExists(c.out))
        return "cannot write " + c.out + ": its folder does not exist";
    if (!c.sheet.empty() && !ParentFolderExists(c.sheet))
        return "cannot write " + c.sheet + ": its folder does not exist";
    return std::string();
}

// What the input decides before the run: size, rate, frame times and the
// input frame each output frame shows. The clip is read and checked here,
// before the plug-in is touched, and closed again: the render reopens it.
std::string PlanInput(RenderCommand& c)
{
    qhost::RenderOptions& o = c.o;
    if (c.input.empty()) {
        if (!c.haveSize) {
            o.width = 640;
            o.height = 360;
        }
        if (!c.haveFrames)
            o.frames = 90;
        return std::string();
    }
    std::string why;
    auto reader = qhost::OpenClip(c.input, &why);
    if (!reader)
        return why;
    if (!c.haveSize) {
        o.width = reader->Width();
        o.height = reader->Height();
    }
    if (!c.haveFps && reader->Fps() > 0.0)
        o.fps = reader->Fps();
    if (reader->Still()) {
        o.frames = c.haveFrames ? o.frames : 60;
        return std::string();
    }
    // Frames keep their own times; --fps resamples them to a steady rate.
    const qhost::FramePlan plan = qhost::PlanFrames(reader->FrameTimes(), reader->FrameCount(), reader->Duration(),
                                                    c.haveFps ? o.fps : 0.0, o.fps,
                                                    c.haveFrames ? o.frames : 1000000000);
    o.frames = int(plan.times.size());
    o.frameTimes = plan.times;
    o.endTime = plan.end;
    c.inputFrames = plan.inputs;
    if (!reader->FrameTimes().empty() && !c.noAudio)
        c.audio = qhost::AudioInput{c.input, reader->StartTime()};
    return std::string();
}

// The outputs of one run, each under its temporary name until the run is
// over; what is not committed is removed, so a run that fails leaves every
// existing file as it was.
struct RenderOutputs {
    using Pending = qhost::PendingOutput;
    std::unique_ptr<Pending> clip, frames, sheet;

    explicit RenderOutputs(const RenderCommand& c)
    {
        if (qhost::IsClipFileName(c.out))
            clip = std::make_unique<Pending>(c.out, Pending::Kind::File);
        else
            frames = std::make_unique<Pending>(c.out, Pending::Kind::Frames);
        if (!c.sheet.empty())
            sheet = std::make_unique<Pending>(c.sheet, Pending::Kind::File);
    }

    bool Commit(std::string* error)
    {
        return (!clip || clip->Commit(error)) && (!frames || frames->Commit(error)) &&
               (!sheet || sheet->Commit(error));
    }
};

// What the file holds, which for H.264 can be a padded size, and the sound.
void PrintRenderSummary(const RenderCommand& c, const qhost::RenderReport& report, const qhost::ClipSink* sink)
{
    const qhost::RenderOptions& o = c.o;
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
}

// Damaged packets are skipped and the render goes on, as ffmpeg goes on;
// the user hears of them, and of a clip that ends before its planned end.
void SayWhatTheClipLacked(const RenderCommand& c, const qhost::RenderReport& report, const qhost::ClipSource* source)
{
    if (!source)
        return;
    const int damaged = source->Reader().DamagedPackets();
    if (damaged > 0)
        std::fprintf(stderr, "qivi-host: %s: %d damaged packets could not be decoded and were skipped\n",
                     c.input.c_str(), damaged);
    if (!report.interrupted && report.framesRendered < c.o.frames)
        std::fprintf(stderr, "qivi-host: %s ended after %d of its %d frames\n", c.input.c_str(),
                     report.framesRendered, c.o.frames);
}

// Error texts of the writers name the temporary file; the user knows the target.
std::string NamingTarget(std::string text, const qhost::PendingOutput* file)
{
    if (!file)
        return text;
    for (size_t at = text.find(file->Temp()); at != std::string::npos; at = text.find(file->Temp(), at))
        text.replace(at, file->Temp().size(), file->Target());
    return text;
}

// The input clip and the output clip of a run, as the render loop reads
// and writes them.
struct RenderStreams {
    std::unique_ptr<qhost::ClipSource> source;
    std::unique_ptr<qhost::ClipSink> sink;
};

// Opens the input clip and the output clip (or names the frame folder);
// false with a line naming the target, not the temporary file.
bool OpenStreams(RenderCommand& c, RenderOutputs& outputs, RenderStreams& streams, std::string* error)
{
    qhost::RenderOptions& o = c.o;
    if (!c.input.empty()) {
        auto reader = qhost::OpenClip(c.input, error);
        if (!reader)
            return false;
        streams.source = std::make_unique<qhost::ClipSource>(std::move(reader), c.inputFrames);
        o.source = streams.source.get();
    }
    if (!outputs.clip) {
        o.outDir = outputs.frames->Temp();
        return true;
    }
    std::string why;
    auto writer = qhost::CreateClipWriter(outputs.clip->Temp(), o.width, o.height, o.fps, &why, c.audio);
    if (!writer)
        return Fail(error, NamingTarget(why, outputs.clip.get()));
    streams.sink = std::make_unique<qhost::ClipSink>(std::move(writer), o.width, o.height);
    o.sink = streams.sink.get();
    return true;
}

// The summary, what the clip lacked, and the exit status of a run whose
// outputs are in place.
int ReportRun(const RenderCommand& c, const qhost::RenderReport& report, const RenderStreams& streams)
{
    PrintRenderSummary(c, report, streams.sink.get());
    SayWhatTheClipLacked(c, report, streams.source.get());
    if (report.interrupted) {
        std::fprintf(stderr, "qivi-host: interrupted after %d frames; %s holds them\n", report.framesRendered,
                     c.out.c_str());
        return 128 + int(g_stopRequested); // as shells report a process ended by the signal
    }
    return report.Clean() ? 0 : kExitFindings;
}

// The run itself, with the plug-in loaded: in a child process where there is
// one, so that a crash or a hang in the plug-in cannot take the host down.
// Returns the exit status.
int RenderAndCommit(RenderCommand& c, RenderOutputs& outputs)
{
    qhost::RenderOptions& o = c.o;
    std::string error;
    RenderStreams streams;
    if (!OpenStreams(c, outputs, streams, &error))
        return HostUsageError(error);

    qhost::ContactSheet sheet(o.frames);
    ProgressLine progress(qhost::platform::StderrIsTerminal());
    o.onFrame = [&](const qhost::FrameView& v) {
        if (outputs.sheet && sheet.Wants(v.frame))
            sheet.Add(v.frame, qhost::Picture{v.input.width, v.input.height, v.input.rgba},
                      qhost::Picture{v.output.width, v.output.height, v.output.rgba});
        progress.Update(v.frame + 1, v.total);
    };
    o.onWarning = [](const std::string& warning) { std::fprintf(stderr, "qivi-host: %s\n", warning.c_str()); };
    o.stop = &g_stopRequested;

    qhost::RenderReport report;
    const bool ran = qhost::RunRender(o, report, &error);
    progress.End();
    std::string finishError;
    const bool finished = !streams.sink || streams.sink->Finish(&finishError);
    if (!ran) {
        PrintFindings(report.violations, "GL-state violations");
        return HostUsageError(error + "; no output was written");
    }
    if (!finished)
        return HostUsageError(NamingTarget(finishError, outputs.clip.get()) + "; no output was written");
    // A run stopped before its first frame replaces nothing.
    if (report.framesRendered > 0) {
        if (outputs.sheet && !WriteSheet(sheet, outputs.sheet->Temp(), &error))
            return HostUsageError(NamingTarget(error, outputs.sheet.get()) + "; no output was written");
        if (!outputs.Commit(&error))
            return HostUsageError(error);
    }
    return ReportRun(c, report, streams);
}

constexpr const char* kExitTag = "@exit ";

// RenderAndCommit where the plug-in cannot take the host with it; a crash
// or a hang is one line naming the call in flight, as `check` names it.
int RenderIsolated(RenderCommand& c, RenderOutputs& outputs)
{
    std::vector<std::string> said;
    std::string death;
    const bool finished = qhost::platform::RunIsolated(
        [&](const qhost::platform::SayLine& say) {
            qhost::RecordCalls(say);
            const int status = RenderAndCommit(c, outputs);
            qhost::StopRecordingCalls();
            std::fflush(stdout);
            std::fflush(stderr);
            say(kExitTag + std::to_string(status));
        },
        c.timeoutSeconds, &said, &death, &g_stopRequested);
    for (auto line = said.rbegin(); finished && line != said.rend(); ++line) {
        if (line->rfind(kExitTag, 0) == 0)
            return std::atoi(line->c_str() + std::strlen(kExitTag));
    }
    const qhost::CallInFlight last = qhost::LastCall(said);
    std::string where;
    if (last.inCall)
        where = " in " + last.call;
    else if (!last.call.empty())
        where = " after " + last.call + " returned";
    if (qhost::platform::StderrIsTerminal())
        std::fputc('\n', stderr); // past a progress line
    return HostUsageError("the plug-in " + (death.empty() ? std::string("gave no answer") : death) + where +
                      "; no output was written");
}

} // namespace

// The Windows host takes PNG frames only; its help says so.
std::string RenderHelp()
{
    return std::string(kRenderHelp) +
           (qhost::ClipsSupported() ? "" : "\nThis build reads and writes PNG frames only; video files need the Linux build.\n");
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
            return HostUsageError(why);
    }
    o.automations.insert(o.automations.begin(), fromFiles.begin(), fromFiles.end());
    std::string problem = RenderPathProblem(c);
    if (problem.empty())
        problem = PlanInput(c);
    if (!problem.empty())
        return HostUsageError(problem);

    // The checked copy the child loads: made here, so that it goes with this
    // process even when the plug-in takes the child down.
    std::string error;
    const std::shared_ptr<qhost::PluginCopy> copy = qhost::PluginCopy::Share(path, &error);
    if (!copy)
        return HostUsageError(error);
    RenderOutputs outputs(c);
    if (outputs.frames && !outputs.frames->Begin(&error))
        return HostUsageError(error);
    g_stopRequested = 0;
    CatchStopSignals(true);
    const int status = RenderIsolated(c, outputs);
    CatchStopSignals(false);
    return status;
}

} // namespace qhost
