// What the checks of `qivi-host check` share: results and the inputs a type
// takes; steps and the call in flight are the host's CallRecord. A check
// opens its plug-in with a host Session. A check is a function run in its
// own child process (see CheckTable in Check.cpp).
#pragma once

#include "host/check/Check.h"
#include "host/core/CallRecord.h"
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

// Inputs a plug-in of this type takes: 0, 1 or 2.
int InputsFor(FFUInt32 type);

} // namespace checkkit
} // namespace qhost
