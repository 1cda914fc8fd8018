// `qivi-host render PLUGIN --out DIR|FILE [options]`.
#pragma once

#include <string>
#include <vector>

namespace qhost {

// The render command's help, with what this build leaves out (video).
std::string RenderHelp();

// `args` are the words after the plug-in's path. 0 clean, 1 findings, 2 bad
// usage, bad input or a plug-in that crashed or hung, 128 + N stopped by
// signal N.
int RunRenderCommand(const std::string& pluginPath, const std::vector<std::string>& args);

} // namespace qhost
