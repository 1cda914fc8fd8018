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

// A file output written under a temporary name beside `target` (keeping its
// extension, so that format guessing by name still works) and moved over
// the target by Commit. Anything not committed is removed.
class PendingFile {
public:
    explicit PendingFile(const std::string& target);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::string& Target() const { return target_; }
    const std::string& Temp() const { return temp_; }
    // Moves the whole temporary file over the target in one step.
    bool Commit(std::string* error);
    void Discard();

private:
    std::string target_, temp_;
    bool done_ = false;
};

// A folder of PNG frames built in a temporary folder beside the target and
// moved into it by Commit: the new frames replace the old ones of the same
// numbers, the old frames past the new clip's end go, and every other file
// in the folder stays. A target that does not exist yet (nor its parents) is
// made by Commit alone.
class PendingFrames {
public:
    explicit PendingFrames(const std::string& target);
    ~PendingFrames();
    PendingFrames(const PendingFrames&) = delete;
    PendingFrames& operator=(const PendingFrames&) = delete;

    bool Begin(std::string* error);
    const std::string& Target() const { return target_; }
    const std::string& Temp() const { return temp_; }
    bool Commit(std::string* error);
    void Discard();

private:
    std::string target_, temp_;
    bool done_ = false;
};

} // namespace qhost
