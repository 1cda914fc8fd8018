// Frame folders and patterns in: PNG through libpng on every build of the
// host, JPEG through the build's JPEG decoder (FFmpeg's on Linux; the Windows
// host has none and says so). The Linux host adds video through FFmpeg on top
// (ClipIO_ffmpeg.cpp), the Windows host reads PNG frames alone (ClipIO_none.cpp).
#include "host/core/ClipIO.h"

#include "host/core/Errors.h"
#include "host/core/Png.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace qhost {

namespace fs = std::filesystem;

namespace {

bool IsJpegName(const std::string& path)
{
    const std::string ext = LowerExtension(path);
    return ext == ".jpg" || ext == ".jpeg";
}

bool ReadFrameFile(const std::string& path, Picture& out, std::string* error)
{
    if (IsJpegName(path))
        return ReadJpegFrame(path, out, error);
    return ReadPng(path, &out.width, &out.height, out.rgba, error, RowOrder::TopDown);
}

class PngFrames : public ClipReader {
public:
    // Every file is decoded once here: a damaged frame fails before rendering.
    bool Open(std::vector<std::string> files, bool still, std::string* error)
    {
        files_ = std::move(files);
        for (const std::string& file : files_) {
            Picture p;
            if (!ReadFrameFile(file, p, error))
                return false;
            if (file == files_.front()) {
                width_ = p.width;
                height_ = p.height;
            }
        }
        frames_ = int(files_.size());
        still_ = still;
        return true;
    }

    bool Next(Picture& out, std::string* error) override
    {
        if (next_ >= files_.size())
            return false;
        return ReadFrameFile(files_[next_++], out, error);
    }

private:
    std::vector<std::string> files_;
    size_t next_ = 0;
};

// "f2" before "f10": runs of digits compare as numbers, as file managers and
// ffmpeg's %d patterns order frames; equal numbers fall back to the text.
bool NaturalLess(const std::string& a, const std::string& b)
{
    auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            size_t ei = i, ej = j;
            while (ei < a.size() && digit(a[ei]))
                ++ei;
            while (ej < b.size() && digit(b[ej]))
                ++ej;
            // Leading zeros do not count; then the longer number is larger.
            size_t zi = i, zj = j;
            while (zi + 1 < ei && a[zi] == '0')
                ++zi;
            while (zj + 1 < ej && b[zj] == '0')
                ++zj;
            if (ei - zi != ej - zj)
                return ei - zi < ej - zj;
            const int c = a.compare(zi, ei - zi, b, zj, ej - zj);
            if (c != 0)
                return c < 0;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j])
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    if ((i < a.size()) != (j < b.size()))
        return j < b.size();
    return a < b;
}

// The folder's PNG or JPEG frames in number order; a folder holding both
// kinds is refused rather than played as one interleaved clip.
bool FrameFilesIn(const std::string& folder, std::vector<std::string>& files, std::string* error)
{
    std::vector<std::string> png, jpeg;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::u8path(folder), ec)) {
        const std::string path = entry.path().u8string();
        if (!entry.is_regular_file(ec))
            continue;
        if (LowerExtension(path) == ".png")
            png.push_back(path);
        else if (IsJpegName(path))
            jpeg.push_back(path);
    }
    if (!png.empty() && !jpeg.empty())
        return Fail(error, "both PNG and JPEG frames in " + folder + ": keep one kind in a frame folder");
    files = png.empty() ? std::move(jpeg) : std::move(png);
    std::sort(files.begin(), files.end(), NaturalLess);
    return true;
}

// "shot_%04d.png": the first number that exists among 0..9999, then every
// following one until a gap.
std::vector<std::string> FrameFilesOfPattern(const std::string& pattern)
{
    std::vector<std::string> files;
    auto name = [&](int i) {
        char text[4096];
        std::snprintf(text, sizeof text, pattern.c_str(), i);
        return std::string(text);
    };
    auto exists = [](const std::string& path) {
        std::error_code ec;
        return fs::is_regular_file(fs::u8path(path), ec);
    };
    int i = 0;
    while (i < 10000 && !exists(name(i)))
        ++i;
    for (; i < 10000000 && exists(name(i)); ++i)
        files.push_back(name(i));
    return files;
}

// One printf conversion of an integer and nothing else with a '%'.
bool IsFramePattern(const std::string& path)
{
    const size_t percent = path.find('%');
    if (percent == std::string::npos)
        return false;
    size_t i = percent + 1;
    while (i < path.size() && (std::isdigit(static_cast<unsigned char>(path[i])) != 0))
        ++i;
    return i < path.size() && path[i] == 'd' && path.find('%', i) == std::string::npos;
}

bool IsFolder(const std::string& path)
{
    std::error_code ec;
    return fs::is_directory(fs::u8path(path), ec);
}

std::unique_ptr<ClipReader> OpenFrames(const std::vector<std::string>& files, bool still, const std::string& path,
                                          std::string* error)
{
    if (files.empty()) {
        Fail(error, "no PNG or JPEG frames in " + path);
        return nullptr;
    }
    auto reader = std::make_unique<PngFrames>();
    if (!reader->Open(files, still, error))
        return nullptr;
    return reader;
}

} // namespace

bool IsFrameClipPath(const std::string& path)
{
    return IsFramePattern(path) || IsFolder(path) || LowerExtension(path) == ".png";
}

std::unique_ptr<ClipReader> OpenFrameClip(const std::string& path, std::string* error)
{
    if (IsFramePattern(path))
        return OpenFrames(FrameFilesOfPattern(path), false, path, error);
    if (IsFolder(path)) {
        std::vector<std::string> files;
        if (!FrameFilesIn(path, files, error))
            return nullptr;
        return OpenFrames(files, false, path, error);
    }
    std::error_code ec;
    if (!fs::is_regular_file(fs::u8path(path), ec)) {
        Fail(error, "no such clip: " + path);
        return nullptr;
    }
    return OpenFrames({path}, true, path, error);
}

} // namespace qhost
