/*
 * A look is saved by writing the whole text to a hidden temporary file beside the target and then
 * renaming it over the target. LookFile asks for a second `s` before replacing a file it did not
 * write itself.
 */
#include "host/preview/PreviewLook.h"

#include "host/core/HostPlatform.h"

#include <cstdio>
#include <filesystem>

namespace qhost {

namespace fs = std::filesystem;

namespace {

// `text` beside `path` under a temporary name, then moved into place.
bool ReplaceWhole(const std::string& path, const std::string& text, std::string* error)
{
    const fs::path target = fs::u8path(path);
    // The file is hidden, named after the process id, and placed in the target's directory, so the
    // rename stays on one filesystem and two processes do not write the same temporary file.
    const fs::path temporary = target.parent_path() / fs::u8path("." + target.filename().u8string() + ".part-" +
                                                                 std::to_string(platform::ProcessId()));
    std::FILE* file = platform::OpenFile(temporary.u8string(), "wb");
    if (!file) {
        *error = "cannot write " + temporary.u8string();
        return false;
    }
    // Every step runs even after an earlier one fails, so the file is always closed.
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    ok = std::fflush(file) == 0 && ok;
    ok = platform::FlushToDisk(file) && ok;
    ok = std::fclose(file) == 0 && ok;
    std::error_code ec;
    if (ok)
        fs::rename(temporary, target, ec);
    // On any failure the temporary file is removed and the target stays as it was.
    if (!ok || ec) {
        fs::remove(temporary, ec);
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace

bool LookFile::Save(const std::string& text, std::string* message)
{
    std::error_code ec;
    // If the existence check itself fails, the path is treated as absent and written without
    // asking.
    if (!ours_ && !asked_ && fs::exists(fs::u8path(path_), ec)) {
        asked_ = true;
        *message = path_ + " exists: press s again to replace it";
        return false;
    }
    // Once a press gets past the question, the question is cleared, whether the write then
    // succeeds or not.
    asked_ = false;
    std::string error;
    if (!ReplaceWhole(path_, text, &error)) {
        *message = "cannot save the look: " + error;
        return false;
    }
    ours_ = true;
    *message = "look saved to " + path_ + " (qivi-host render --params " + path_ + ")";
    return true;
}

} // namespace qhost
