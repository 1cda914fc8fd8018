// `qivi-host info PLUGIN`.
#pragma once

#include <string>

namespace qhost {

extern const char* const kInfoHelp;

// Prints the plug-in's description and parameter table; 0, or 2 when it
// cannot be loaded.
int RunInfoCommand(const std::string& pluginPath);

} // namespace qhost
