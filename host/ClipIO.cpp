/*
 * Chooses clip formats by file extension and adapts ClipReader and ClipWriter to the render loop.
 * ClipSource turns each file frame into host form and scales it to the size the run asks for,
 * converting a still only once. ClipSink scales each rendered frame to the writer's fixed size and
 * converts it to the file form the writer expects, with or without alpha.
 */
#include "host/ClipIO.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace qhost {

std::string LowerExtension(const std::string& path)
{
    // u8path keeps UTF-8 names intact, and the extension includes its dot: "Out/Clip.MP4" gives
    // ".MP4", which is then lowered to ".mp4".
    std::string ext = std::filesystem::u8path(path).extension().u8string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

bool IsClipFileName(const std::string& path)
{
    const std::string ext = LowerExtension(path);
    return ext == ".mp4" || ext == ".mov" || ext == ".webm";
}

bool ClipSource::Next(int, int width, int height, std::vector<uint8_t>& rgba, std::string* error)
{
    Picture host;
    // The first read of a still is converted and cached, and later frames reuse it without asking
    // the reader again.
    if (reader_->Still() && still_.Valid()) {
        host = still_;
    } else {
        Picture file;
        if (!reader_->Next(file, error))
            return false;
        host = FileToHost(file);
        if (reader_->Still())
            still_ = host;
    }
    rgba = ScalePicture(host, width, height).rgba;
    return true;
}

bool ClipSink::Write(const RenderedFrame& frame, std::string* error)
{
    const Picture rendered = ScalePicture(Picture{frame.width, frame.height, frame.rgba}, width_, height_);
    return writer_->Write(HostToFile(rendered, writer_->KeepsAlpha()), error);
}

} // namespace qhost
