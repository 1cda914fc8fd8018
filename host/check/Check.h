// `qivi-host check`: treats an FFGL 2.x plug-in the way hosts will and
// reports one line per check. Every check runs isolated (a child process on
// Linux), so a plug-in that crashes or hangs fails that check only, and the
// line names the call that was in flight.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qhost {

enum class CheckStatus { Pass, Warn, Fail, Skip };

// Contract: what real hosts do (GL state, GL errors, leaks, pixels, valid
// calls and queries); a finding FAILs. Robustness: calls only a misbehaving
// host makes (null structures, indices past the end, stale handles); a
// finding WARNs, since nearly every plug-in in the field trusts its host.
enum class CheckTier { Contract, Robustness };

struct CheckResult {
    CheckStatus status = CheckStatus::Fail;
    std::string name;
    std::string reason;
    CheckTier tier = CheckTier::Contract;
    double seconds = 0.0;
};

struct CheckOptions {
    std::string pluginPath;
    int cycles = 100;                   // instantiate/deinstantiate cycles
    int costWidth = 1920, costHeight = 1080;
    int costFrames = 5;                 // timed frames, after two warm-up frames
    double costBudgetMs = 0.0;          // per frame; 0: 1/60 s on a GPU, none on a CPU rasteriser
    int timeoutSeconds = 300;           // per check
};

// "PASS", "WARN", "FAIL" or "SKIP".
const char* CheckStatusWord(CheckStatus status);
// "contract" or "robustness".
const char* CheckTierWord(CheckTier tier);

// Runs every check in order, handing each result to `report` as it comes.
std::vector<CheckResult> RunChecks(const CheckOptions& options, const std::function<void(const CheckResult&)>& report);

// What a file turned out to be when loaded in a child process.
struct PluginProbe {
    enum class Kind { Plugin, NotPlugin, Unloadable };
    Kind kind = Kind::Unloadable;
    std::string error; // one line, for NotPlugin and Unloadable
    std::string id, name;
};
PluginProbe ProbePlugin(const std::string& path, int timeoutSeconds);

// `qivi-host check ARGS...` (the arguments after "check"); the exit status.
int RunCheckCommand(const std::vector<std::string>& args);

} // namespace qhost
