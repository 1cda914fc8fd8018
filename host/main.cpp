// qivi-host: a headless FFGL 2.x host for checking plug-ins without a VJ app.
//   qivi-host info PLUGIN
//   qivi-host render PLUGIN --out DIR|FILE.mp4|FILE.mov|FILE.webm [--input CLIP] [...]
//   qivi-host check PLUGIN
//   qivi-host compare DIR_A DIR_B [--tolerance N]
//   qivi-host preview PLUGIN [--input CLIP | --scene NAME] [...] (Linux)
// Exit status: 0 clean, 1 GL-state violations, failed calls, failed checks or
// frames that differ, 2 bad usage, bad input or setup, 130 interrupted.
#include "host/Check.h"
#include "host/ClipIO.h"
#include "host/FrameCompare.h"
#include "host/HostPlatform.h"
#include "host/Plugin.h"
#include "host/Runner.h"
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
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130; // as shells report a Ctrl-C

const char* const kUsage =
    "usage: qivi-host info PLUGIN\n"
    "       qivi-host render PLUGIN --out DIR|FILE.mp4|FILE.mov|FILE.webm\n"
    "                 [--input VIDEO|FOLDER|PATTERN%04d.png|IMAGE] [--scene disc|figure]\n"
    "                 [--size WxH] [--frames N] [--fps F] [--hw WxH] [--bpm B]\n"
    "                 [--set Name=V] [--ramp Name=A:B] [--key Name=FRAME:V,FRAME:V,...]\n"
    "                 [--params FILE] [--all-params-every-frame] [--float] [--sheet FILE.png]\n"
    "                 [--resize FRAME:WxH] [--reinstantiate FRAME:WxH]\n"
    "       qivi-host check PLUGIN [--cycles N] [--cost-size WxH] [--cost-frames N]\n"
    "                 [--cost-budget-ms MS]\n"
    "       qivi-host compare DIR_A DIR_B [--tolerance N]\n";

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "qivi-host: %s\n", message.c_str());
    return kExitUsage;
}

bool ParseInt(const std::string& text, long long lo, long long hi, int* out)
{
    if (text.empty() || text.size() > 12)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    const long long v = std::stoll(text);
    if (v < lo || v > hi)
        return false;
    *out = int(v);
    return true;
}

bool ParseSize(const std::string& text, int* w, int* h)
{
    const size_t x = text.find('x');
    if (x == std::string::npos)
        return false;
    return ParseInt(text.substr(0, x), 1, 16384, w) && ParseInt(text.substr(x + 1), 1, 16384, h);
}

bool ParseDouble(const std::string& text, double lo, double hi, double* out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !(v >= lo && v <= hi))
        return false;
    *out = v;
    return true;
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
    std::string error;
    auto plugin = qhost::Plugin::Load(path, &error);
    if (!plugin)
        return UsageError(error);
    const qhost::PluginDescription before = plugin->Describe();
    if (!before.ok)
        return UsageError("FF_GET_INFO(0) failed: " + path);
    if (!plugin->Initialise())
        return UsageError("FF_INITIALISE_V2(34) failed: " + path);
    const qhost::PluginDescription d = plugin->Describe();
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
    return colon != std::string::npos && ParseInt(text.substr(0, colon), 0, 1000000000, &step->frame) &&
           ParseSize(text.substr(colon + 1), &step->width, &step->height);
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

// Ctrl-C ends the run after the current frame, so the clip being written
// is finished and plays up to there.
volatile std::sig_atomic_t g_stopRequested = 0;

extern "C" void RequestStop(int)
{
    g_stopRequested = 1;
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

struct RenderCommand {
    qhost::RenderOptions o;
    std::string input, out, sheet;
    std::vector<std::string> paramFiles;
    bool haveSize = false, haveFrames = false, haveFps = false;
};

int ParseRenderArgs(const std::vector<std::string>& args, RenderCommand& c)
{
    qhost::RenderOptions& o = c.o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        auto value = [&]() { return args[++i]; };
        if (a == "--all-params-every-frame") {
            o.setAllEveryFrame = true;
        } else if (a == "--float") {
            o.floatTarget = true;
        } else if (!hasValue && a.rfind("--", 0) == 0) {
            return UsageError("missing value after " + a);
        } else if (a == "--size") {
            const std::string v = value();
            if (!ParseSize(v, &o.width, &o.height))
                return UsageError("bad --size '" + v + "' (want WxH, 1..16384)");
            c.haveSize = true;
        } else if (a == "--hw") {
            const std::string v = value();
            if (!ParseSize(v, &o.hwWidth, &o.hwHeight))
                return UsageError("bad --hw '" + v + "' (want WxH, 1..16384)");
        } else if (a == "--frames") {
            const std::string v = value();
            if (!ParseInt(v, 1, 1000000, &o.frames))
                return UsageError("bad --frames '" + v + "' (want 1..1000000)");
            c.haveFrames = true;
        } else if (a == "--fps") {
            const std::string v = value();
            if (!ParseDouble(v, 1e-3, 1e6, &o.fps))
                return UsageError("bad --fps '" + v + "'");
            c.haveFps = true;
        } else if (a == "--bpm") {
            const std::string v = value();
            if (!ParseDouble(v, 1e-3, 1e4, &o.bpm))
                return UsageError("bad --bpm '" + v + "'");
        } else if (a == "--set" || a == "--ramp" || a == "--key") {
            qhost::Automation automation;
            std::string why;
            if (!qhost::ParseAutomation(a.substr(2), value(), &automation, &why))
                return UsageError(why);
            o.automations.push_back(automation);
        } else if (a == "--params") {
            c.paramFiles.push_back(value());
        } else if (a == "--resize" || a == "--reinstantiate") {
            const std::string v = value();
            qhost::ResizeStep step;
            if (!ParseFrameSize(v, &step))
                return UsageError("bad " + a + " '" + v + "' (want FRAME:WxH)");
            step.reinstantiate = a == "--reinstantiate";
            o.resizes.push_back(step);
        } else if (a == "--input") {
            c.input = value();
        } else if (a == "--scene") {
            const std::string v = value();
            if (v != "disc" && v != "figure")
                return UsageError("bad --scene '" + v + "' (disc or figure)");
            o.scene = v == "figure" ? qhost::Scene::Figure : qhost::Scene::Disc;
        } else if (a == "--sheet") {
            c.sheet = value();
        } else if (a == "--out") {
            c.out = value();
            if (c.out.empty())
                return UsageError("empty --out path");
        } else {
            return UsageError("unknown option '" + a + "'");
        }
    }
    if (c.out.empty())
        return UsageError("render needs --out (a folder for PNG frames, or .mp4, .mov or .webm)");
    return 0;
}

bool ParentFolderExists(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::absolute(path, ec).parent_path();
    return std::filesystem::is_directory(parent, ec);
}

int RunRenderCommand(const std::string& path, const std::vector<std::string>& args)
{
    RenderCommand c;
    if (const int rc = ParseRenderArgs(args, c))
        return rc;
    qhost::RenderOptions& o = c.o;
    o.pluginPath = path;
    for (const std::string& file : c.paramFiles) {
        std::string why;
        if (!qhost::ReadParamFile(file, o.automations, &why))
            return UsageError(why);
    }

    // The clip is read and checked before the plug-in is touched.
    std::unique_ptr<qhost::ClipSource> source;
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
        if (reader->Still())
            o.frames = c.haveFrames ? o.frames : 60;
        else
            o.frames = c.haveFrames ? std::min(o.frames, reader->FrameCount()) : reader->FrameCount();
        source = std::make_unique<qhost::ClipSource>(std::move(reader));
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
    const std::string outForm = qhost::LowerExtension(c.out);
    if (qhost::IsClipFileName(c.out)) {
        std::string why;
        if (!ParentFolderExists(c.out))
            return UsageError("cannot write " + c.out + ": its folder does not exist");
        auto writer = qhost::CreateClipWriter(c.out, o.width, o.height, o.fps, &why);
        if (!writer)
            return UsageError(why);
        sink = std::make_unique<qhost::ClipSink>(std::move(writer), o.width, o.height);
        o.sink = sink.get();
    } else if (!outForm.empty() && !std::filesystem::is_directory(c.out)) {
        return UsageError("unknown output form '" + outForm + "' (a folder, .mp4, .mov or .webm)");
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
    g_stopRequested = 0;
    o.stop = &g_stopRequested;
    std::signal(SIGINT, RequestStop);

    qhost::RenderReport report;
    std::string error;
    const bool ran = qhost::RunRender(o, report, &error);
    progress.End();
    std::signal(SIGINT, SIG_DFL);
    std::string finishError;
    if (sink && !sink->Finish(&finishError) && ran)
        return UsageError(finishError);
    if (!ran) {
        PrintFindings(report.violations, "GL-state violations");
        return UsageError(error);
    }
    if (!c.sheet.empty() && report.framesRendered > 0 && !sheet.Write(c.sheet, &error))
        return UsageError(error);
    std::printf("rendered %d frames %dx%d of %s (%s) into %s: %zu violations, %zu failed calls\n",
                report.framesRendered, o.width, o.height, report.description.name.c_str(),
                report.description.id.c_str(), c.out.c_str(), report.violations.size(), report.failures.size());
    std::printf("GL %s on %s\n", report.glVersion.c_str(), report.glRenderer.c_str());
    PrintFindings(report.violations, "GL-state violations");
    PrintFindings(report.failures, "failed calls");
    if (report.interrupted) {
        std::fprintf(stderr, "qivi-host: interrupted after %d frames; %s holds them\n", report.framesRendered,
                     c.out.c_str());
        return kExitInterrupted;
    }
    return report.Clean() ? 0 : kExitFindings;
}

int RunCheckCommand(const std::string& path, const std::vector<std::string>& args)
{
    qhost::CheckOptions o;
    o.pluginPath = path;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (i + 1 >= args.size())
            return UsageError("unknown option or missing value '" + a + "'");
        const std::string v = args[++i];
        if (a == "--cost-size") {
            if (!ParseSize(v, &o.costWidth, &o.costHeight))
                return UsageError("bad --cost-size '" + v + "' (want WxH, 1..16384)");
        } else if (a == "--cost-frames") {
            if (!ParseInt(v, 1, 10000, &o.costFrames))
                return UsageError("bad --cost-frames '" + v + "' (want 1..10000)");
        } else if (a == "--cost-budget-ms") {
            if (!ParseDouble(v, 0.001, 1e7, &o.costBudgetMs))
                return UsageError("bad --cost-budget-ms '" + v + "'");
        } else if (a == "--cycles") {
            if (!ParseInt(v, 1, 100000, &o.cycles))
                return UsageError("bad --cycles '" + v + "' (want 1..100000)");
        } else {
            return UsageError("unknown option '" + a + "'");
        }
    }
    int passed = 0, failed = 0, skipped = 0;
    qhost::RunChecks(o, [&](const qhost::CheckResult& r) {
        std::printf("%s  %s: %s\n", qhost::CheckStatusWord(r.status), r.name.c_str(), r.reason.c_str());
        std::fflush(stdout);
        passed += r.status == qhost::CheckStatus::Pass;
        failed += r.status == qhost::CheckStatus::Fail;
        skipped += r.status == qhost::CheckStatus::Skip;
    });
    std::printf("check of %s: %d passed, %d failed, %d skipped\n", path.c_str(), passed, failed, skipped);
    return failed == 0 ? 0 : kExitFindings;
}

int RunCompare(const std::vector<std::string>& args)
{
    std::vector<std::string> folders;
    int tolerance = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--tolerance") {
            if (i + 1 >= args.size() || !ParseInt(args[i + 1], 0, 255, &tolerance))
                return UsageError("bad --tolerance (want 0..255)");
            ++i;
        } else if (args[i].rfind("--", 0) == 0) {
            return UsageError("unknown option '" + args[i] + "'");
        } else {
            folders.push_back(args[i]);
        }
    }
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
    if (args.empty() || args[0] == "-h" || args[0] == "--help") {
        std::fputs(kUsage, args.empty() ? stderr : stdout);
#ifdef QIVI_HOST_PREVIEW
        std::fputs(qhost::kPreviewUsage, args.empty() ? stderr : stdout);
#endif
        return args.empty() ? kExitUsage : 0;
    }
    const std::string command = args[0];
    if (command == "compare")
        return RunCompare(std::vector<std::string>(args.begin() + 1, args.end()));
#ifdef QIVI_HOST_PREVIEW
    if (command == "preview") {
        if (args.size() < 2)
            return UsageError("preview needs a plug-in path");
        return qhost::RunPreviewCommand(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    }
#endif
    if (command != "info" && command != "render" && command != "check")
        return UsageError("unknown command '" + command + "' (info, render, check or compare)");
    if (args.size() < 2)
        return UsageError(command + " needs a plug-in path");
    const std::string path = args[1];
    if (command == "info") {
        if (args.size() > 2)
            return UsageError("info takes only a plug-in path");
        return RunInfo(path);
    }
    if (command == "check")
        return RunCheckCommand(path, std::vector<std::string>(args.begin() + 2, args.end()));
    return RunRenderCommand(path, std::vector<std::string>(args.begin() + 2, args.end()));
}
