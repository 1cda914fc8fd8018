// qivi-host: a headless FFGL 2.x host for checking plug-ins without a VJ app.
//   qivi-host info PLUGIN
//   qivi-host render PLUGIN --size WxH --frames N [--hw WxH] [--set Name=Value ...]
//                    [--all-params-every-frame] [--float] [--fps F] [--bpm B]
//                    [--resize FRAME:WxH] [--reinstantiate FRAME:WxH] --out DIR
//   qivi-host compare DIR_A DIR_B [--tolerance N]
// Exit status: 0 clean, 1 GL-state violations, failed calls or frames that
// differ, 2 bad usage or setup.
#include "host/FrameCompare.h"
#include "host/HostPlatform.h"
#include "host/Plugin.h"
#include "host/Runner.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kExitFindings = 1;
constexpr int kExitUsage = 2;

const char* const kUsage =
    "usage: qivi-host info PLUGIN\n"
    "       qivi-host render PLUGIN --size WxH --frames N --out DIR [--hw WxH]\n"
    "                 [--set Name=Value ...] [--all-params-every-frame] [--float] [--fps F] [--bpm B]\n"
    "                 [--resize FRAME:WxH] [--reinstantiate FRAME:WxH]\n"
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

int RunRenderCommand(const std::string& path, const std::vector<std::string>& args)
{
    qhost::RenderOptions o;
    o.pluginPath = path;
    bool haveSize = false, haveFrames = false;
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
            haveSize = true;
        } else if (a == "--hw") {
            const std::string v = value();
            if (!ParseSize(v, &o.hwWidth, &o.hwHeight))
                return UsageError("bad --hw '" + v + "' (want WxH, 1..16384)");
        } else if (a == "--frames") {
            const std::string v = value();
            if (!ParseInt(v, 1, 1000000, &o.frames))
                return UsageError("bad --frames '" + v + "' (want 1..1000000)");
            haveFrames = true;
        } else if (a == "--fps") {
            const std::string v = value();
            if (!ParseDouble(v, 1e-3, 1e6, &o.fps))
                return UsageError("bad --fps '" + v + "'");
        } else if (a == "--bpm") {
            const std::string v = value();
            if (!ParseDouble(v, 1e-3, 1e4, &o.bpm))
                return UsageError("bad --bpm '" + v + "'");
        } else if (a == "--set") {
            const std::string v = value();
            const size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0)
                return UsageError("bad --set '" + v + "' (want Name=Value)");
            o.textSets.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else if (a == "--resize" || a == "--reinstantiate") {
            const std::string v = value();
            qhost::ResizeStep step;
            if (!ParseFrameSize(v, &step))
                return UsageError("bad " + a + " '" + v + "' (want FRAME:WxH)");
            step.reinstantiate = a == "--reinstantiate";
            o.resizes.push_back(step);
        } else if (a == "--out") {
            o.outDir = value();
            if (o.outDir.empty())
                return UsageError("empty --out folder");
        } else {
            return UsageError("unknown option '" + a + "'");
        }
    }
    if (!haveSize || !haveFrames || o.outDir.empty())
        return UsageError("render needs --size, --frames and --out");

    qhost::RenderReport report;
    std::string error;
    if (!qhost::RunRender(o, report, &error)) {
        PrintFindings(report.violations, "GL-state violations");
        return UsageError(error);
    }
    std::printf("rendered %d frames %dx%d of %s (%s) into %s: %zu violations, %zu failed calls\n",
                report.framesRendered, o.width, o.height, report.description.name.c_str(),
                report.description.id.c_str(), o.outDir.c_str(), report.violations.size(), report.failures.size());
    std::printf("GL %s on %s\n", report.glVersion.c_str(), report.glRenderer.c_str());
    PrintFindings(report.violations, "GL-state violations");
    PrintFindings(report.failures, "failed calls");
    return report.Clean() ? 0 : kExitFindings;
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
        return args.empty() ? kExitUsage : 0;
    }
    const std::string command = args[0];
    if (command == "compare")
        return RunCompare(std::vector<std::string>(args.begin() + 1, args.end()));
    if (command != "info" && command != "render")
        return UsageError("unknown command '" + command + "' (info, render or compare)");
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
