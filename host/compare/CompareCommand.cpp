// `qivi-host compare A B`: two folders of frames, value by value.
#include "host/compare/CompareCommand.h"

#include "host/compare/FrameCompare.h"
#include "host/core/Findings.h"
#include "host/core/Options.h"

#include <cstdio>
#include <string>
#include <vector>

namespace qhost {

namespace {

// Printed for --help. The tolerance range given here matches the 0..255 bounds set on the option
// below.
const char* const kCompareHelp =
    "usage: qivi-host compare DIR_A DIR_B [--tolerance N]\n"
    "\n"
    "Compares the PNG frames of two folders by name and prints the worst channel\n"
    "difference and where it is; exits 1 when any value differs by more than N.\n"
    "  --tolerance N         largest channel difference (0..255) still taken as equal\n"
    "                        (default 0)\n";

} // namespace

int RunCompareCommand(const std::vector<std::string>& args)
{
    std::vector<std::string> folders;
    int tolerance = 0;
    // Every word that is not an option is taken as a folder. The count of folders is checked only
    // after parsing.
    const qhost::OptionTable table{
        {qhost::IntOption("--tolerance", 0, 255, &tolerance)},
        [&folders](const std::string& folder) {
            folders.push_back(folder);
            return std::string();
        },
        "",
    };
    bool help = false;
    const std::string usage = qhost::ParseOptions(args, table, &help);
    // Help is handled before usage errors, so --help succeeds even when other arguments are wrong.
    if (help) {
        std::fputs(kCompareHelp, stdout);
        return 0;
    }
    if (!usage.empty())
        return HostUsageError(usage);
    if (folders.size() != 2)
        return HostUsageError("compare needs two folders");
    qhost::FrameComparison result;
    std::string error;
    // An unreadable folder, or a first folder with no frames, is a usage error. Per-frame trouble
    // lands in result.problems instead.
    if (!qhost::CompareFrameFolders(folders[0], folders[1], tolerance, result, &error))
        return HostUsageError(error);
    std::printf("compared %d frames: worst channel difference %d, %lld values over tolerance %d\n",
                result.framesCompared, result.worstDifference, result.valuesOverTolerance, tolerance);
    // The location is printed only when some value differs, since worstX and worstY are set only
    // then.
    if (result.worstDifference > 0)
        std::printf("worst at %s pixel (%d, %d) from the top left\n", result.worstFrame.c_str(), result.worstX,
                    result.worstY);
    PrintFindings(result.problems, "not compared");
    return result.Matches() ? 0 : kExitFindings;
}

} // namespace qhost
