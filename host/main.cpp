// qivi-host: a headless FFGL 2.x host for checking plug-ins without a VJ app.
//   qivi-host info PLUGIN
//   qivi-host render PLUGIN --out DIR|FILE.mp4|FILE.mov|FILE.webm [--input CLIP] [...]
//   qivi-host check PLUGIN|FOLDER
//   qivi-host compare DIR_A DIR_B [--tolerance N]
//   qivi-host preview PLUGIN [--input CLIP | --scene NAME] [...] (Linux)
// Exit status: 0 clean, 1 GL-state violations, failed calls, failed checks or
// frames that differ, 2 bad usage, bad input or setup, 128 + the signal's
// number when stopped by SIGINT (130), SIGTERM (143) or SIGHUP (129).
#include "host/check/Check.h"
#include "host/compare/CompareCommand.h"
#include "host/core/ClipIO.h"
#include "host/core/HostPlatform.h"
#include "host/core/Options.h"
#include "host/info/InfoCommand.h"
#include "host/render/RenderCommand.h"
#ifdef QIVI_HOST_PREVIEW
#include "host/preview/Preview.h"
#endif

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* kHostVersion = "1.0";
using qhost::kExitUsage;

// A build without video (the Windows host) names only the PNG forms it takes.
std::string Usage()
{
    const bool video = qhost::ClipsSupported();
    return std::string("usage: qivi-host info PLUGIN\n") +
           (video ? "       qivi-host render PLUGIN --out DIR|FILE.mp4|FILE.mov|FILE.webm\n"
                    "                 [--input VIDEO|FOLDER|PATTERN%04d.png|IMAGE] [--scene disc|figure]\n"
                  : "       qivi-host render PLUGIN --out DIR\n"
                    "                 [--input FOLDER|PATTERN%04d.png|IMAGE.png] [--scene disc|figure]\n") +
           "                 [--size WxH] [--frames N] [--fps F] [--hw WxH] [--bpm B]\n"
           "                 [--set Name=V] [--ramp Name=A:B] [--key Name=FRAME:V,FRAME:V,...]\n"
           "                 [--params FILE] [--all-params-every-frame] [--float] [--sheet FILE.png|FILE.jpg]\n"
           "                 [--resize FRAME:WxH] [--reinstantiate FRAME:WxH] [--no-audio] [--timeout S] [-y | -n]\n"
           "       qivi-host check PLUGIN|FOLDER [--strict] [--report FILE.json] [--junit FILE.xml] ...\n"
           "                 (qivi-host check --help lists every option)\n"
           "       qivi-host compare DIR_A DIR_B [--tolerance N]\n" +
#ifdef QIVI_HOST_PREVIEW
           qhost::kPreviewUsage +
#endif
           (video ? "" : "This build reads and writes PNG frames only; video files need the Linux build.\n");
}

const char* const kTopHelp =
    "qivi-host: a headless FFGL 2.x host for trying and checking plug-ins.\n"
    "\n"
    "commands:\n"
    "  info PLUGIN       the plug-in's description and its parameter table\n"
    "  render PLUGIN     renders the built-in scene or a clip through the plug-in into\n"
    "                    PNG frames or a video file\n"
    "  check PLUGIN      drives the plug-in like real hosts do and reports what breaks\n"
    "  compare A B       compares two folders of frames\n"
#ifdef QIVI_HOST_PREVIEW
    "  preview PLUGIN    the plug-in live in a window, with its parameters at hand\n"
#endif
    "\n"
    "'qivi-host COMMAND --help' describes a command's options.\n"
    "exit status: 0 clean, 1 findings (GL-state violations, failed calls or checks,\n"
    "frames that differ), 2 bad usage, input or setup, 128+N stopped by signal N.\n";

bool IsHelp(const std::string& arg)
{
    return arg == "--help" || arg == "-h";
}

int PrintHelp(const char* text)
{
    std::fputs(text, stdout);
    return 0;
}

int UsageError(const std::string& message)
{
    return qhost::HostUsageError(message);
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> all = qhost::platform::CommandLineArguments(argc, argv);
    const std::vector<std::string> args(all.begin() + (all.empty() ? 0 : 1), all.end());
    if (args.empty()) {
        std::fputs(Usage().c_str(), stderr);
        return kExitUsage;
    }
    if (IsHelp(args[0])) {
        std::fputs(Usage().c_str(), stdout);
        return PrintHelp(kTopHelp);
    }
    if (args[0] == "--version") {
        std::printf("qivi-host %s (FFGL 2.x host%s)\n", kHostVersion, qhost::ClipsSupported() ? "" : ", PNG frames only");
        return 0;
    }
    const std::string command = args[0];
    if (command == "compare")
        return qhost::RunCompareCommand(std::vector<std::string>(args.begin() + 1, args.end()));
    if (command == "check")
        return qhost::RunCheckCommand(std::vector<std::string>(args.begin() + 1, args.end()));
    if (command == "info")
        return qhost::RunInfoCommand(std::vector<std::string>(args.begin() + 1, args.end()));
#ifdef QIVI_HOST_PREVIEW
    if (command == "preview") {
        // "preview X --help" as well as "preview --help".
        if (std::any_of(args.begin() + 1, args.end(), IsHelp))
            return PrintHelp(qhost::PreviewHelp().c_str());
        if (args.size() < 2)
            return UsageError("preview needs a plug-in path");
        return qhost::RunPreviewCommand(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    }
#endif
    if (command != "render")
        return UsageError("unknown command '" + command + "' (info, render, check, compare or preview)");
    // "render X --help" as well as "render --help".
    if (std::any_of(args.begin() + 1, args.end(), IsHelp))
        return PrintHelp(qhost::RenderHelp().c_str());
    if (args.size() < 2)
        return UsageError("render needs a plug-in path");
    return qhost::RunRenderCommand(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
}
