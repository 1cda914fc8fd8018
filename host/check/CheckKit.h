// What the checks of `qivi-host check` share: results, steps and the record
// of the call in flight; a check opens its plug-in with a host Session. A
// check is a function run in its own child process (see CheckTable in
// Check.cpp).
#pragma once

#include "host/check/Check.h"
#include "host/core/HostPlatform.h"
#include "host/core/Plugin.h"
#include "host/core/Session.h"

#include <memory>
#include <string>
#include <vector>

namespace qhost {
namespace checkkit {

using Say = platform::SayLine;

CheckResult Pass(const std::string& reason);
CheckResult Failed(const std::string& reason);
CheckResult Skip(const std::string& reason);
// The first problem, and how many more there were.
CheckResult FailWith(const std::vector<std::string>& problems);

// Names what the check is doing; a crash or a hang reports the last step.
void SayStep(const Say& say, const std::string& step);

// Inputs a plug-in of this type takes: 0, 1 or 2.
int InputsFor(FFUInt32 type);

// The next call into the plug-in is a misuse no real host makes (a null
// structure, an index past the end, a stale handle): a crash in it counts
// against robustness, not against the contract.
void NextCallIsProbe();

// For the runner. In the child: report every call into a plug-in through
// `say` from now on. In the parent: what those lines say about the last call.
void RecordCalls(const Say& say);
void StopRecordingCalls();
struct CallInFlight {
    bool inCall = false; // it had not returned when the lines stopped
    bool probe = false;    // that call was a probe
    bool probed = false;   // a probe came before the end
    std::string call;    // "FF_PROCESS_OPENGL(17) on instance 1 at frame 4"
    std::string step;    // the check's last step
};
CallInFlight LastCall(const std::vector<std::string>& said);

} // namespace checkkit
} // namespace qhost
