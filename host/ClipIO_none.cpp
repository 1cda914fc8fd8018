// Hosts built without FFmpeg and libpng: no clip files in or out.
#include "host/ClipIO.h"

namespace qhost {

// This build never reports video support.
bool ClipsSupported()
{
    return false;
}

// Every path fails here, with one line in *error and a null reader.
std::unique_ptr<ClipReader> OpenClip(const std::string& path, std::string* error)
{
    if (error)
        *error = "this qivi-host is built without clip input: " + path;
    return nullptr;
}

std::unique_ptr<ClipWriter> CreateClipWriter(const std::string& path, int, int, double, std::string* error,
                                             const AudioInput&)
{
    // Nothing is opened. The path is reported in *error when one is given.
    if (error)
        *error = "this qivi-host is built without video output: " + path;
    return nullptr;
}

// Writes nothing and reports the path in *error when one is given.
bool WriteJpeg(const std::string& path, const Picture&, std::string* error)
{
    if (error)
        *error = "this qivi-host is built without JPEG output: " + path;
    return false;
}

} // namespace qhost
