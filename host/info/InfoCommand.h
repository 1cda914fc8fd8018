// `qivi-host info PLUGIN`.
#pragma once

#include <string>
#include <vector>

namespace qhost {

// Prints the plug-in's description and parameter table; 0, or 2 on bad
// usage or when it cannot be loaded.
int RunInfoCommand(const std::vector<std::string>& args);

} // namespace qhost
