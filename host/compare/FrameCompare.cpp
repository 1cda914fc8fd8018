/*
 * Compares two folders of frame_*.png files channel by channel. Both folders are listed into
 * sorted name sets. Each name found in both is read and compared. Names found in only one folder,
 * unreadable files and size mismatches are recorded as problems, not errors. CompareFrame adds to
 * one shared FrameComparison: frames compared, values over the tolerance, and the first largest
 * difference with its frame and pixel.
 */
#include "host/compare/FrameCompare.h"

#include "host/core/Png.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace qhost {

namespace {

namespace fs = std::filesystem;

// The name must start with "frame_", since rfind at position 0 only matches a prefix. The
// extension check is case-sensitive, so ".PNG" files are skipped.
bool IsFrameFile(const fs::directory_entry& entry)
{
    const std::string name = entry.path().filename().u8string();
    return entry.is_regular_file() && name.rfind("frame_", 0) == 0 && entry.path().extension() == ".png";
}

// False (with *error) when the folder cannot be listed.
bool ListFrames(const std::string& folder, std::set<std::string>& names, std::string* error)
{
    std::error_code ec;
    // Only a failure to open the folder is reported. Entries are then listed without further error
    // checks.
    fs::directory_iterator it(fs::u8path(folder), ec);
    if (ec) {
        if (error)
            *error = "cannot read folder " + folder;
        return false;
    }
    for (const fs::directory_entry& entry : it) {
        if (IsFrameFile(entry))
            names.insert(entry.path().filename().u8string());
    }
    return true;
}

std::string Join(const std::string& folder, const std::string& name)
{
    return (fs::u8path(folder) / fs::u8path(name)).u8string();
}

void CompareFrame(const std::string& name, const std::string& folderA, const std::string& folderB, int tolerance,
                  FrameComparison& result)
{
    int wa = 0, ha = 0, wb = 0, hb = 0;
    std::vector<uint8_t> a, b;
    std::string why;
    // When A cannot be read, B is not read; `why` holds the message of whichever read failed.
    if (!ReadPng(Join(folderA, name), &wa, &ha, a, &why) || !ReadPng(Join(folderB, name), &wb, &hb, b, &why)) {
        result.problems.push_back(why);
        return;
    }
    if (wa != wb || ha != hb) {
        result.problems.push_back(name + ": " + std::to_string(wa) + "x" + std::to_string(ha) + " against " +
                                  std::to_string(wb) + "x" + std::to_string(hb));
        return;
    }
    ++result.framesCompared;
    // Assumes four bytes per pixel. With width 4 and height 3, i = 22 is pixel 5, so x = 1, stored
    // row 1 and y = 3 − 1 − 1 = 1. The strict > keeps the first position of a tied worst value.
    for (size_t i = 0; i < a.size(); ++i) {
        const int difference = std::abs(int(a[i]) - int(b[i]));
        if (difference > tolerance)
            ++result.valuesOverTolerance;
        if (difference > result.worstDifference) {
            const size_t pixel = i / 4;
            result.worstDifference = difference;
            result.worstFrame = name;
            result.worstX = int(pixel % size_t(wa));
            result.worstY = ha - 1 - int(pixel / size_t(wa)); // rows are stored bottom-up
        }
    }
}

} // namespace

bool CompareFrameFolders(const std::string& folderA, const std::string& folderB, int tolerance,
                         FrameComparison& result, std::string* error)
{
    // The result is reset, so counts never carry over from an earlier call.
    result = FrameComparison();
    std::set<std::string> namesA, namesB;
    if (!ListFrames(folderA, namesA, error) || !ListFrames(folderB, namesB, error))
        return false;
    // Only an empty first folder is an error. An empty second folder reports every frame of the
    // first as missing.
    if (namesA.empty()) {
        if (error)
            *error = "no frame_*.png files in " + folderA;
        return false;
    }
    for (const std::string& name : namesA) {
        if (namesB.count(name))
            CompareFrame(name, folderA, folderB, tolerance, result);
        else
            result.problems.push_back(name + " is missing from " + folderB);
    }
    for (const std::string& name : namesB) {
        if (!namesA.count(name))
            result.problems.push_back(name + " is missing from " + folderA);
    }
    // True whenever both folders could be listed. Whether the frames match is left to
    // result.Matches().
    return true;
}

} // namespace qhost
