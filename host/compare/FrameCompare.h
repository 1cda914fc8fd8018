// Compares two folders of frames written by `qivi-host render`, e.g. the same
// run of one plug-in built for two platforms. Drivers may round a little
// differently, so frames match when no channel differs by more than a
// tolerance.
#pragma once

#include <string>
#include <vector>

namespace qhost {

struct FrameComparison {
    int framesCompared = 0;
    int worstDifference = 0; // largest |a - b| of any channel, 0..255
    std::string worstFrame;  // file name where it first occurs
    int worstX = 0, worstY = 0; // its pixel, counted from the top left as in the file
    long long valuesOverTolerance = 0;
    // Frames present in only one folder, of different sizes, or unreadable.
    std::vector<std::string> problems;

    bool Matches() const { return problems.empty() && valuesOverTolerance == 0; }
};

// Compares every frame_*.png of folderA with the same file in folderB (and
// notes files that folderB has on its own). False (with *error) when there is
// nothing to compare: a folder is missing or folderA holds no frames.
bool CompareFrameFolders(const std::string& folderA, const std::string& folderB, int tolerance,
                         FrameComparison& result, std::string* error);

} // namespace qhost
