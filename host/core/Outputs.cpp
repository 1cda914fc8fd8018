/*
 * Gives output files and frame folders a temporary name beside their target, lets the caller write
 * there, and moves the result into place only on Commit. Anything not committed is removed by
 * Discard, which the destructor calls. A file output is replaced by one platform move. A frame
 * folder is either renamed whole into a missing target or merged frame by frame into an existing
 * one, with stale higher-numbered frames removed. Path helpers resolve and compare paths by
 * component, so callers can tell whether two paths name one place or one lies inside the other.
 */
#include "host/core/Outputs.h"

#include "host/core/Errors.h"
#include "host/core/HostPlatform.h"
#include "host/core/Paths.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <system_error>

namespace qhost {

namespace fs = std::filesystem;

namespace {

bool IsSeparator(char c)
{
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// The path as the system resolves it: absolute, links followed where they
// exist, "." and ".." gone.
fs::path Resolved(const std::string& path)
{
    std::error_code ec;
    // Trailing separators are cut first; if absolute fails, the path is used as given.
    fs::path p = fs::absolute(FsPath(WithoutTrailingSeparators(path)), ec);
    if (ec)
        p = FsPath(path);
    // weakly_canonical follows links in the part of the path that exists and keeps the missing
    // tail as written, so paths to outputs not yet made can still be compared.
    const fs::path canonical = fs::weakly_canonical(p, ec);
    return (ec ? p : canonical).lexically_normal();
}

// Components to compare; Windows names are the same whatever their case.
std::vector<fs::path::string_type> Components(const fs::path& p)
{
    std::vector<fs::path::string_type> parts;
    for (const fs::path& part : p) {
        fs::path::string_type text = part.native();
        if (text.empty())
            continue; // a trailing separator's empty name
#ifdef _WIN32
        std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return wchar_t(std::towlower(c)); });
        // Both separator spellings of a root component compare as one.
        if (text == L"/" || text == L"\\")
            text = L"\\";
#endif
        parts.push_back(text);
    }
    return parts;
}

bool StartsWith(const std::vector<fs::path::string_type>& whole, const std::vector<fs::path::string_type>& head)
{
    // Whole components are compared, so /out/clip is not taken to be inside /out/cl.
    return head.size() <= whole.size() && std::equal(head.begin(), head.end(), whole.begin());
}

// A name no other run picks: the temporary outputs of two runs side by side
// never meet.
std::string UniqueTag()
{
    static std::atomic<unsigned> counter{0};
    // The clock count separates runs started at different moments, and the counter separates calls
    // within one run.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return std::to_string(uint64_t(now) % 1000000007ull) + "-" + std::to_string(++counter);
}

fs::path TempBeside(const fs::path& target)
{
    // The temporary sits in the target's own folder, so the final move stays within that folder.
    return target.parent_path() / FsPath(".qivi-" + UniqueTag() + "-" + Utf8(target.filename()));
}

bool IsDirectory(const fs::path& p)
{
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool Exists(const fs::path& p)
{
    std::error_code ec;
    return fs::exists(p, ec);
}

} // namespace

std::string WithoutTrailingSeparators(const std::string& path)
{
    std::string p = path;
    // The size > 1 test keeps a lone "/" as the root.
    while (p.size() > 1 && IsSeparator(p.back())) {
#ifdef _WIN32
        if (p.size() == 3 && p[1] == ':')
            break; // "C:\" is a root
#endif
        p.pop_back();
    }
    return p;
}

PathRelation RelatePaths(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty())
        return PathRelation::Apart;
    std::error_code ec;
    const fs::path pa = FsPath(WithoutTrailingSeparators(a)), pb = FsPath(WithoutTrailingSeparators(b));
    // fs::equivalent is tried only when both paths exist; it catches two spellings of one file,
    // links included.
    if (Exists(pa) && Exists(pb) && fs::equivalent(pa, pb, ec) && !ec)
        return PathRelation::Same; // also two hard links to one file
    const auto ca = Components(Resolved(a)), cb = Components(Resolved(b));
    if (ca == cb)
        return PathRelation::Same;
    // For example, a "/out/clips/x" with b "/out" gives Inside, and the two swapped give Holds.
    if (StartsWith(ca, cb))
        return PathRelation::Inside;
    if (StartsWith(cb, ca))
        return PathRelation::Holds;
    return PathRelation::Apart;
}

int FrameFileNumber(const std::string& fileName)
{
    const std::string& name = fileName;
    // 14 is "frame_" plus ".png" plus four digits, so "frame_0007.png" gives 7 and "frame_12.png"
    // gives -1.
    if (name.size() < 14 || name.rfind("frame_", 0) != 0 || name.compare(name.size() - 4, 4, ".png") != 0)
        return -1;
    const std::string digits = name.substr(6, name.size() - 10);
    // At most nine digits keeps std::stoi within int.
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoi(digits);
}

std::vector<std::string> FrameFilesIn(const std::string& folder)
{
    std::vector<std::pair<int, std::string>> numbered;
    std::error_code ec;
    // An unreadable folder ends the loop at once with ec set, which gives an empty list.
    for (const auto& entry : fs::directory_iterator(FsPath(folder), ec)) {
        std::error_code typeError;
        const int number = FrameFileNumber(Utf8(entry.path().filename()));
        if (number >= 0 && entry.is_regular_file(typeError))
            numbered.emplace_back(number, Utf8(entry.path()));
    }
    // Pairs sort by number first, so frame_0010 follows frame_0009 whatever the text order.
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::string> files;
    for (auto& n : numbered)
        files.push_back(std::move(n.second));
    return files;
}

namespace {

// Beside the target, or beside the first of its folders still to be made.
fs::path TempFolderFor(const std::string& target)
{
    std::error_code ec;
    fs::path base = fs::absolute(FsPath(target), ec).lexically_normal();
    // A trailing separator leaves an empty filename, so the folder itself is taken.
    if (base.filename().empty())
        base = base.parent_path();
    // Climbing to the first level whose parent exists puts the temporary where it can be created:
    // for /a/b/c with only /a present, the temporary is /a/.qivi-TAG-b.
    while (base.has_relative_path() && !Exists(base.parent_path()))
        base = base.parent_path();
    return TempBeside(base);
}

} // namespace

PendingOutput::PendingOutput(const std::string& target, Kind kind)
    : target_(WithoutTrailingSeparators(target)), kind_(kind)
{
    temp_ = Utf8(kind == Kind::File ? TempBeside(FsPath(target_)) : TempFolderFor(target_));
}

PendingOutput::~PendingOutput()
{
    Discard();
}

bool PendingOutput::Begin(std::string* error)
{
    std::error_code ec;
    // create_directory returns false when the name already exists, so an existing folder of that
    // name is refused rather than shared.
    if (kind_ == Kind::Frames && (!fs::create_directory(FsPath(temp_), ec) || ec))
        return Fail(error, "cannot write into the folder of " + target_ + (ec ? ": " + ec.message() : std::string()));
    return true;
}

bool PendingOutput::Commit(std::string* error)
{
    // A second Commit returns true without moving anything.
    if (done_)
        return true;
    if (kind_ == Kind::Frames)
        return CommitFrames(error);
    std::string why;
    if (!platform::MoveFileOver(temp_, target_, &why)) {
        // On a failed move the temporary file is removed at once.
        Discard();
        return Fail(error, "cannot move the finished file into place as " + target_ + ": " + why);
    }
    done_ = true;
    return true;
}

bool PendingOutput::CommitFrames(std::string* error)
{
    std::error_code ec;
    const fs::path target = FsPath(target_);
    if (!Exists(target)) {
        // Missing parents are made first, so the whole temporary folder can be renamed into place
        // in one step.
        fs::create_directories(target.parent_path(), ec);
        fs::rename(FsPath(temp_), target, ec);
        if (ec)
            return Fail(error, "cannot move the frames into place as " + target_ + ": " + ec.message());
        done_ = true;
        return true;
    }
    // A file in the way is refused; the temporary folder stays until Discard or the destructor.
    if (!IsDirectory(target))
        return Fail(error, target_ + " is not a folder");
    const std::vector<std::string> fresh = FrameFilesIn(temp_);
    // Each new frame replaces the one with the same name; other frames are left alone until the
    // clean-up below.
    for (const std::string& file : fresh) {
        std::string why;
        const std::string into = Utf8(target / FsPath(file).filename());
        if (!platform::MoveFileOver(file, into, &why))
            return Fail(error, "cannot move " + into + " into place: " + why);
    }
    // Older frames past the new clip's end would sit beside it as if they
    // belonged to it.
    for (const std::string& old : FrameFilesIn(target_)) {
        // The count of new files is the bound: with three new frames, frame_0003 and higher are
        // removed.
        if (FrameFileNumber(Utf8(FsPath(old).filename())) >= int(fresh.size()))
            fs::remove(FsPath(old), ec);
    }
    // The emptied temporary folder is removed and done_ is set, which also keeps the destructor
    // from acting.
    Discard();
    return true;
}

void PendingOutput::Discard()
{
    // After Commit or an earlier Discard there is nothing left to remove.
    if (done_)
        return;
    std::error_code ec;
    fs::remove_all(FsPath(temp_), ec);
    done_ = true;
}

bool ReadWholeFile(const std::string& path, std::string& bytes)
{
    std::FILE* file = platform::OpenFile(path, "rb");
    if (!file)
        return false;
    char buffer[1 << 16];
    // Bytes are appended, so anything already in bytes stays in front.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, n);
    // Both end of file and a read error end the loop; ferror tells them apart.
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

} // namespace qhost
