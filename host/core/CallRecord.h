// A record of the calls into a plug-in, written line by line from a child
// process so the parent can name the call in flight when the child dies or
// hangs: `check` names a failing check's call this way, `render` a crashing
// render's.
#pragma once

#include "host/core/HostPlatform.h"

#include <string>
#include <vector>

namespace qhost {

// Names what the child is doing; a crash or a hang reports the last step.
void SayStep(const platform::SayLine& say, const std::string& step);

// The next call into the plug-in is a misuse no real host makes (a null
// structure, an index past the end, a stale handle): a crash in it counts
// against robustness, not against the contract.
void NextCallIsProbe();

// In the child: report every call into a plug-in through `say` from now on.
// In the parent: what those lines say about the last call.
void RecordCalls(const platform::SayLine& say);
void StopRecordingCalls();
struct CallInFlight {
    bool inCall = false; // it had not returned when the lines stopped
    bool probe = false;  // that call was a probe
    bool probed = false; // a probe came before the end
    std::string call;    // "FF_PROCESS_OPENGL(17) on instance 1 at frame 4"
    std::string step;    // the last step
};
CallInFlight LastCall(const std::vector<std::string>& said);

} // namespace qhost
