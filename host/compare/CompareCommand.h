// `qivi-host compare A B [--tolerance N]`.
#pragma once

#include <string>
#include <vector>

namespace qhost {

// `args` are the words after "compare". 0 when the frames match, 1 when
// they differ, 2 on bad usage.
int RunCompareCommand(const std::vector<std::string>& args);

} // namespace qhost
