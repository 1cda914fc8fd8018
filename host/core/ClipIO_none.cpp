// Hosts built without FFmpeg (the Windows host): PNG frames in, PNG frame
// folders out, no video files and no JPEG frames.
#include "host/core/ClipIO.h"

#include <filesystem>
#include <system_error>

namespace qhost {

// Always false in this build, which opens and writes no video files.
bool ClipsSupported()
{
    return false;
}

std::unique_ptr<ClipReader> OpenClip(const std::string& path, std::string* error)
{
    // Frame patterns, folders and .png files go to the shared frame reader; any other path fails
    // below.
    if (IsFrameClipPath(path))
        return OpenFrameClip(path, error);
    // Passing ec makes is_regular_file report failure as false instead of throwing, which yields
    // the "no such clip" message.
    std::error_code ec;
    if (error) {
        *error = std::filesystem::is_regular_file(std::filesystem::u8path(path), ec)
                     ? "this qivi-host reads PNG frames only (a folder, a pattern like frame_%04d.png or a .png "
                       "file), not " + path
                     : "no such clip: " + path;
    }
    return nullptr;
}

// Size, rate and audio are ignored: every call fails with a message.
std::unique_ptr<ClipWriter> CreateClipWriter(const std::string& path, int, int, double, std::string* error,
                                             const AudioInput&)
{
    if (error)
        *error = "this qivi-host writes PNG frames into a folder only, not " + path;
    return nullptr;
}

// Always fails and leaves the Picture untouched.
bool ReadJpegFrame(const std::string& path, Picture&, std::string* error)
{
    if (error)
        *error = "this qivi-host reads PNG frames only, not JPEG frames: " + path;
    return false;
}

bool WriteJpeg(const std::string& path, const Picture&, std::string* error)
{
    if (error)
        *error = "this qivi-host is built without JPEG output: " + path;
    return false;
}

} // namespace qhost
