// How the host's outputs reach the user's disk: each is written under a
// temporary name beside its target and moved into place only when it is
// whole, so a run that fails, crashes or is refused leaves every existing
// file as it was. And the one rule that tells whether two paths name the same
// file, or one lies inside the other, for every pair of inputs and outputs.
#pragma once

#include <string>
#include <vector>

namespace qhost {

// How path `a` stands to path `b`, after symbolic links, "." and "..",
// repeated and trailing separators (and, on Windows, either separator and
// the case of letters) are taken into account; hard links to one file are
// Same. Paths that do not exist yet are judged by their existing part.
enum class PathRelation {
    Apart,
    Same,   // one file or folder
    Inside, // a lies inside folder b
    Holds,  // folder a holds b
};
PathRelation RelatePaths(const std::string& a, const std::string& b);

// "in/" and "in\\" (Windows) are "in"; a root stays as it is.
std::string WithoutTrailingSeparators(const std::string& path);

// "frame_0042.png" -> 42 (the names the host writes); -1 for other names.
int FrameFileNumber(const std::string& fileName);
// The frame files of a folder, in their numbers' order.
std::vector<std::string> FrameFilesIn(const std::string& folder);

// An output built under a temporary name beside its target and moved into
// place by Commit; anything not committed is removed.
//  - File: the temporary file keeps the target's extension (format guessing
//    by name still works) and is moved over the target in one step.
//  - Frames: a folder of PNG frames built in a temporary folder (beside the
//    target, or beside the first of its folders still to be made). Commit
//    makes a missing target from it whole; into an existing one it moves the
//    new frames over those of the same numbers and removes the old frames
//    past the new clip's end, leaving every other file of the folder alone.
class PendingOutput {
public:
    enum class Kind { File, Frames };
    PendingOutput(const std::string& target, Kind kind);
    ~PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // Makes the temporary folder of Frames (a File needs nothing).
    bool Begin(std::string* error);
    const std::string& Target() const { return target_; }
    const std::string& Temp() const { return temp_; }
    bool Commit(std::string* error);
    void Discard();

private:
    bool CommitFrames(std::string* error);

    std::string target_, temp_;
    Kind kind_;
    bool done_ = false;
};

// The whole of a file the user named (a look, a script, a picture), read
// through the host's UTF-8 file calls; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& bytes);

} // namespace qhost
