// `qivi-host preview`: the plug-in live in a window (GLFW, OpenGL 4.1 core)
// with its parameters in a Dear ImGui panel, a transport, live readouts and
// the same GL contract checks as `render`; the plug-in is reloaded whenever
// its file changes. Linux only.
#pragma once

#include <string>
#include <vector>

namespace qhost {

// `args` are the words after the plug-in's path. Returns the exit status:
// 0 clean, 1 contract violations or failed calls seen, 2 bad usage or input.
int RunPreviewCommand(const std::string& pluginPath, const std::vector<std::string>& args);

extern const char* const kPreviewUsage;
// The preview's help, with what this build leaves out (video, OSC).
std::string PreviewHelp();

} // namespace qhost
