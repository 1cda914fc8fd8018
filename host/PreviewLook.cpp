/*
 * Saves a preview look's text by writing a temporary sibling file, syncing it and renaming it over
 * the target, so the target is swapped in one rename rather than rewritten in place.
 * LookFile::Save will not silently overwrite an existing file it has not written itself: the first
 * save only warns, and a second press goes through.
 */
#include "host/PreviewLook.h"

#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace qhost {

namespace fs = std::filesystem;

namespace {

// `text` beside `path` under a temporary name, then moved into place.
bool ReplaceWhole(const std::string& path, const std::string& text, std::string* error)
{
    const fs::path target(path);
    // The temporary file sits in the same directory so the rename stays on one filesystem; the dot
    // and process id hide it and keep it distinct, e.g. look.json becomes .look.json.part-4242.
    const fs::path temporary =
        target.parent_path() / ("." + target.filename().string() + ".part-" + std::to_string(getpid()));
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        *error = "cannot write " + temporary.string();
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Each step runs even after an earlier one failed, so the file is always closed; ok stays true
    // only if every step succeeded.
    ok = std::fflush(file) == 0 && ok;
    ok = fsync(fileno(file)) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    std::error_code ec;
    if (ok)
        fs::rename(temporary, target, ec);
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
    // ours_ marks a path this object already wrote and asked_ marks that the warning was given.
    if (!ours_ && !asked_ && fs::exists(path_, ec)) {
        asked_ = true;
        *message = path_ + " exists: press s again to replace it";
        return false;
    }
    // Cleared so one confirmation covers one save; if the write then fails, the next save warns
    // again.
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
