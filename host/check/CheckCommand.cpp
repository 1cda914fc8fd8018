// `qivi-host check PLUGIN|FOLDER [options]`: options, the lines it prints,
// the summary of a folder and the files for CI.
#include "host/check/Check.h"
#include "host/check/CheckReport.h"
#include "host/core/Options.h"
#include "host/core/Outputs.h"
#include "host/core/Paths.h"
#include "host/core/PluginFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace qhost {

namespace {

#ifdef _WIN32
// Only files with this exact extension are taken from a folder, and the usage error for a folder
// with none names it.
constexpr const char* kLibraryExtension = ".dll";
#else
constexpr const char* kLibraryExtension = ".so";
#endif

// Printed by RunCheckCommand when -h or --help was given; the exit statuses it promises are the
// ones RunFolder and RunCheckCommand compute.
const char* const kCheckHelp =
    "usage: qivi-host check PLUGIN|FOLDER [options]\n"
    "\n"
    "Loads an FFGL 2.x plug-in (or every plug-in library in a folder) and drives it as hosts do;\n"
    "prints one line per check: PASS, WARN, FAIL or SKIP with the reason. FAIL breaks the\n"
    "contract with real hosts; WARN is a crash or a wrong answer only a misbehaving host\n"
    "would provoke (null structures, indices past the end, stale handles). Exit status 0\n"
    "when nothing FAILs, 1 when something does, 2 when the file is no plug-in or bad usage.\n"
    "\n"
    "options:\n"
    "  --strict             WARNs count as FAILs for the exit status\n"
    "  --report FILE.json   also write the results as JSON\n"
    "  --junit FILE.xml     also write the results as JUnit XML (one suite per plug-in)\n"
    "  --cycles N           instantiate/deinstantiate cycles of the leak check (default 100)\n"
    "  --cost-size WxH      frame size of the frame-cost check (default 1920x1080)\n"
    "  --cost-frames N      timed frames of the frame-cost check (default 5)\n"
    "  --cost-budget-ms MS  budget of one frame (default 1/60 s on a GPU, none on a\n"
    "                       software renderer)\n"
    "  --timeout S          seconds one call into the plug-in may take before it counts as\n"
    "                       hung (default 300); the checks after a hang are skipped\n"
    "  -h, --help           print this text and exit\n";

// Everything one invocation parsed: ParseCheckArgs fills it and the rest of the file only reads
// it; an empty jsonPath or junitPath means that report is not written.
struct CheckCommand {
    CheckOptions options;
    std::string target; // a plug-in file or a folder
    bool strict = false;
    bool help = false;
    std::string jsonPath, junitPath;
};

// The path is made absolute first, so a bare file name tests the working folder; any filesystem
// error lands in ec and yields false instead of throwing.
bool FolderOfExists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::absolute(FsPath(path), ec).parent_path(), ec);
}

// The reports are written over neither the plug-ins nor each other.
std::string ReportConflict(const CheckCommand& c)
{
    // Compared only when a JSON path was given, so two absent reports do not count as the same
    // file.
    if (!c.jsonPath.empty() && RelatePaths(c.jsonPath, c.junitPath) == PathRelation::Same)
        return "--report and --junit name the same file " + c.jsonPath;
    // Each report path is also set against the target, so a report naming the plug-in file itself
    // is refused before any check runs.
    for (const std::string& report : {c.jsonPath, c.junitPath}) {
        const PathRelation r = RelatePaths(report, c.target);
        if (r == PathRelation::Same)
            return "will not overwrite the plug-in " + c.target + " with the report " + report;
    }
    return std::string();
}

// 0, or the exit status of a usage error already printed.
int ParseCheckArgs(const std::vector<std::string>& args, CheckCommand& c)
{
    CheckOptions& o = c.options;
    // Shared by --report and --junit: the option name picks which path it fills, and a value whose
    // folder is missing is refused at parse time rather than after every check has run.
    auto report = [&c](const std::string& name, const std::string& v) {
        if (v.empty() || !FolderOfExists(v))
            return "cannot write " + name + " '" + v + "': its folder does not exist";
        (name == "--report" ? c.jsonPath : c.junitPath) = v;
        return std::string();
    };
    // Each entry binds an option to a field of c; the numeric options carry their allowed ranges,
    // e.g. --cycles takes 1 to 100000 and --timeout 1 to 86400 seconds.
    const OptionTable table{
        {
            FlagOption({"--strict"}, &c.strict),
            SizeOption("--cost-size", &o.costWidth, &o.costHeight),
            IntOption("--cost-frames", 1, 10000, &o.costFrames),
            DoubleOption("--cost-budget-ms", 0.001, 1e7, &o.costBudgetMs),
            IntOption("--cycles", 1, 100000, &o.cycles),
            IntOption("--timeout", 1, 86400, &o.timeoutSeconds),
            {{"--report", "--junit"}, true, report},
        },
        [&c](const std::string& target) {
            // Bare arguments come here: the first becomes the target and any second one is an
            // error.
            if (!c.target.empty())
                return "check takes one plug-in or folder, not also '" + target + "'";
            c.target = target;
            return std::string();
        },
        " (check --help lists them)",
    };
    const std::string error = ParseOptions(args, table, &c.help);
    // Help wins over a parse error: 0 is returned before the error is looked at, and
    // RunCheckCommand then prints the help text.
    if (c.help)
        return 0;
    if (!error.empty())
        return HostUsageError(error);
    if (c.target.empty())
        return HostUsageError("check needs a plug-in or a folder of plug-ins (check --help)");
    // Report conflicts are checked only after the target is known, since a report may collide with
    // it.
    const std::string conflict = ReportConflict(c);
    if (!conflict.empty())
        return HostUsageError(conflict);
    return 0;
}

// Probes the file in a child first and runs the checks only for a real plug-in, printing each
// result line as it arrives and then the tally; for anything else the report carries no results
// and the probe decides its verdict.
PluginCheckReport CheckOne(const std::string& path, const CheckOptions& base)
{
    PluginCheckReport report;
    report.path = path;
    // One checked copy for every check: the children of the checks find it,
    // and a rebuild during the run does not mix two versions.
    const std::shared_ptr<PluginCopy> copy = PluginCopy::Share(path, nullptr);
    report.probe = ProbePlugin(path, base.timeoutSeconds);
    if (report.probe.kind != PluginProbe::Kind::Plugin)
        return report;
    // A per-file copy of the options with the path filled in, so RunFolder can hand the same base
    // options to every file.
    CheckOptions o = base;
    o.pluginPath = path;
    report.results = RunChecks(o, [](const CheckResult& r) {
        std::printf("%s  %s: %s\n", CheckStatusWord(r.status), r.name.c_str(), r.reason.c_str());
        // Flushed after each line so results appear as each check finishes, even when stdout is a
        // pipe.
        std::fflush(stdout);
    });
    std::printf("check of %s: %d passed, %d warned, %d failed, %d skipped\n", path.c_str(),
                report.Count(CheckStatus::Pass), report.Count(CheckStatus::Warn), report.Count(CheckStatus::Fail),
                report.Count(CheckStatus::Skip));
    return report;
}

// The plug-in libraries of a folder, by name; not its subfolders.
std::vector<std::string> LibrariesIn(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code ec;
    // A listing error leaves the list empty or partial instead of throwing; an entry whose type
    // cannot be read is skipped.
    for (const auto& entry : std::filesystem::directory_iterator(FsPath(folder), ec)) {
        std::error_code typeError;
        if (entry.is_regular_file(typeError) && entry.path().extension() == kLibraryExtension)
            files.push_back(Utf8(entry.path()));
    }
    // Sorted by full path so the order of the runs and of the summary rows does not depend on the
    // filesystem.
    std::sort(files.begin(), files.end());
    return files;
}

void PrintSummary(const std::string& folder, const std::vector<PluginCheckReport>& reports)
{
    std::vector<std::vector<std::string>> rows = {
        {"file", "id", "name", "passed", "warned", "failed", "skipped", "result"}};
    for (const PluginCheckReport& r : reports) {
        const bool plugin = r.probe.kind == PluginProbe::Kind::Plugin;
        // Files that are not plug-ins show '-' instead of counts, as a missing id or name does.
        auto count = [&](CheckStatus s) { return plugin ? std::to_string(r.Count(s)) : std::string("-"); };
        rows.push_back({Utf8(FsPath(r.path).filename()), r.probe.id.empty() ? "-" : r.probe.id,
                        r.probe.name.empty() ? "-" : r.probe.name, count(CheckStatus::Pass),
                        count(CheckStatus::Warn), count(CheckStatus::Fail), count(CheckStatus::Skip), r.Verdict()});
    }
    // Column widths are the longest cell of each column, header row included.
    std::vector<size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    }
    std::printf("\nsummary of %s:\n", folder.c_str());
    for (const auto& row : rows) {
        std::string line = "  ";
        for (size_t c = 0; c < row.size(); ++c)
            line += row[c] + (c + 1 < row.size() ? std::string(widths[c] - row[c].size() + 2, ' ') : "");
        std::printf("%s\n", line.c_str());
    }
    // After the table, each file that was not a plug-in gets one line with its probe error.
    for (const PluginCheckReport& r : reports) {
        if (r.probe.kind != PluginProbe::Kind::Plugin)
            std::printf("  %s: %s\n", Utf8(FsPath(r.path).filename()).c_str(),
                        r.probe.error.c_str());
    }
}

// False, with the reason printed, when a file cannot be written.
bool WriteReports(const CheckCommand& c, const std::vector<PluginCheckReport>& reports, int exitStatus)
{
    std::string error;
    // The && chain stops at the first failure: a JSON file that cannot be written leaves the JUnit
    // file unwritten, and error holds that failure's reason.
    const bool written = (c.jsonPath.empty() || WriteJsonReport(c.jsonPath, reports, c.strict, exitStatus, &error)) &&
                         (c.junitPath.empty() || WriteJUnitReport(c.junitPath, reports, c.strict, &error));
    if (!written)
        HostUsageError(error);
    return written;
}

// Checks each library of the folder in turn under a header line, with a blank line between files,
// then prints the summary and writes the reports.
int RunFolder(const CheckCommand& c)
{
    const std::vector<std::string> files = LibrariesIn(c.target);
    // A folder without a single library is a usage error before anything is loaded.
    if (files.empty())
        return HostUsageError(std::string("no plug-in libraries (*") + kLibraryExtension + ") in " + c.target);
    std::vector<PluginCheckReport> reports;
    for (const std::string& file : files) {
        std::printf("%s%s\n", reports.empty() ? "" : "\n", file.c_str());
        std::fflush(stdout);
        reports.push_back(CheckOne(file, c.options));
        if (reports.back().probe.kind != PluginProbe::Kind::Plugin)
            std::printf("%s\n", reports.back().probe.error.c_str());
    }
    PrintSummary(c.target, reports);
    // Helper libraries beside the plug-ins are fine; a folder of nothing else is not.
    const bool onlyHelpers = std::all_of(reports.begin(), reports.end(), [](const PluginCheckReport& r) {
        return r.probe.kind == PluginProbe::Kind::NotPlugin;
    });
    const bool fails = std::any_of(reports.begin(), reports.end(),
                                   [&](const PluginCheckReport& r) { return r.Fails(c.strict); });
    // A folder of only helpers gives kExitUsage; otherwise any file failing under the strict
    // setting gives kExitFindings; e.g. one FAIL plug-in beside one helper gives kExitFindings.
    const int status = onlyHelpers ? kExitUsage : fails ? kExitFindings : 0;
    // Reports are written, carrying the status just computed, before the helpers-only usage error,
    // so CI still gets its files in that case.
    if (!WriteReports(c, reports, status))
        return kExitUsage;
    if (onlyHelpers)
        return HostUsageError("no FFGL plug-in in " + c.target);
    return status;
}

} // namespace

// A directory target, tested after trailing separators are removed, goes to RunFolder; anything
// else is checked as a single file.
int RunCheckCommand(const std::vector<std::string>& args)
{
    CheckCommand c;
    // A nonzero value is a usage error that has already been printed.
    if (const int rc = ParseCheckArgs(args, c))
        return rc;
    if (c.help) {
        std::fputs(kCheckHelp, stdout);
        return 0;
    }
    std::error_code ec;
    if (std::filesystem::is_directory(FsPath(WithoutTrailingSeparators(c.target)), ec))
        return RunFolder(c);
    const PluginCheckReport report = CheckOne(c.target, c.options);
    if (report.probe.kind != PluginProbe::Kind::Plugin) {
        // Not a plug-in at all: one line, as render and info say it.
        WriteReports(c, {report}, kExitUsage);
        // The probe's error becomes the printed usage error and the exit status, whatever
        // WriteReports returned.
        return HostUsageError(report.probe.error);
    }
    // Findings come from Fails, so under --strict a WARN alone gives kExitFindings.
    const int status = report.Fails(c.strict) ? kExitFindings : 0;
    if (!WriteReports(c, {report}, status))
        return kExitUsage;
    return status;
}

} // namespace qhost
