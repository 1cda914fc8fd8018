// `qivi-host check`: treats an FFGL 2.x plug-in the way hosts will and
// reports one line per check. Every check runs isolated (a child process on
// Linux), so a plug-in that crashes or hangs fails that check only.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qhost {

enum class CheckStatus { Pass, Fail, Skip };

struct CheckResult {
    CheckStatus status = CheckStatus::Fail;
    std::string name;
    std::string reason;
};

struct CheckOptions {
    std::string pluginPath;
    int cycles = 100;                   // instantiate/deinstantiate cycles
    int costWidth = 1920, costHeight = 1080;
    int costFrames = 5;                 // timed frames, after two warm-up frames
    double costBudgetMs = 0.0;          // per frame; 0: 1/60 s on a GPU, none on a CPU rasteriser
    int timeoutSeconds = 300;           // per check
};

// "PASS", "FAIL" or "SKIP".
const char* CheckStatusWord(CheckStatus status);

// Runs every check in order, handing each result to `report` as it comes.
std::vector<CheckResult> RunChecks(const CheckOptions& options, const std::function<void(const CheckResult&)>& report);

} // namespace qhost
