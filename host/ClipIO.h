// Clip files in and out of the host. Every build reads PNG frames with libpng
// (ClipIO_png.cpp) and writes PNG frame folders (Runner, Png.cpp); the Linux
// host adds video in and out through FFmpeg's libraries (ClipIO_ffmpeg.cpp),
// the Windows host is built without them (ClipIO_none.cpp).
#pragma once

#include "host/Pictures.h"
#include "host/Runner.h"

#include <memory>
#include <string>

namespace qhost {

// Video files in and out; PNG frames work in every build.
bool ClipsSupported();

class ClipReader {
public:
    virtual ~ClipReader() = default;
    // The next frame at the size it has in the file: straight alpha, rows
    // top-down. False at the end, or on a fault with *error set.
    virtual bool Next(Picture& frame, std::string* error) = 0;
    double Fps() const { return fps_; }         // 0 when the clip does not say
    int FrameCount() const { return frames_; }  // counted when the clip was opened
    bool Still() const { return still_; }       // one picture, shown for every frame
    int Width() const { return width_; }        // of the first frame
    int Height() const { return height_; }

protected:
    double fps_ = 0.0;
    int frames_ = 0;
    bool still_ = false;
    int width_ = 0, height_ = 0;
};

// A video file, a folder of PNG frames (taken in name order), a printf
// pattern of PNG frames ("shot_%04d.png") or a still image. The whole clip is
// checked here, before anything renders: a missing, truncated or undecodable
// clip gives null and one line in *error.
std::unique_ptr<ClipReader> OpenClip(const std::string& path, std::string* error);

// The PNG forms of OpenClip, which need no FFmpeg: a folder, a frame pattern or
// a ".png" file (whether or not it exists, so that a missing one is reported
// as missing rather than as an unreadable video).
bool IsPngClipPath(const std::string& path);
std::unique_ptr<ClipReader> OpenPngClip(const std::string& path, std::string* error);

class ClipWriter {
public:
    virtual ~ClipWriter() = default;
    // Top-down rows of the writer's size; straight alpha when KeepsAlpha().
    virtual bool Write(const Picture& frame, std::string* error) = 0;
    // Flushes the encoder and closes the file so that it plays. Idempotent.
    virtual bool Finish(std::string* error) = 0;
    virtual bool KeepsAlpha() const = 0;
    virtual int FramesWritten() const = 0;
};

// ".mp4" (H.264, yuv420p), ".mov" (ProRes 4444 with alpha), ".webm" (VP9 with
// alpha); any other name is a folder of PNG frames.
bool IsClipFileName(const std::string& path);
// ".mp4" for "Out/Clip.MP4"; empty without an extension.
std::string LowerExtension(const std::string& path);

// Opens the file at once, so that a path that cannot be written fails before
// anything renders.
std::unique_ptr<ClipWriter> CreateClipWriter(const std::string& path, int width, int height, double fps,
                                             std::string* error);

// A clip as the plug-in's input: premultiplied, each frame scaled to the
// size the run asks for (so frames that change size mid-clip keep the first
// frame's size). A still image is shown for every frame.
class ClipSource : public PictureSource {
public:
    explicit ClipSource(std::unique_ptr<ClipReader> reader) : reader_(std::move(reader)) {}
    bool Next(int frame, int width, int height, std::vector<uint8_t>& rgba, std::string* error) override;

private:
    std::unique_ptr<ClipReader> reader_;
    Picture still_; // host form, once read
};

// Rendered frames into a clip file, scaled to the clip's size if a resize
// changed the output.
class ClipSink : public FrameSink {
public:
    ClipSink(std::unique_ptr<ClipWriter> writer, int width, int height)
        : writer_(std::move(writer)), width_(width), height_(height)
    {
    }
    bool Write(const RenderedFrame& frame, std::string* error) override;
    bool Finish(std::string* error) { return writer_->Finish(error); }
    int FramesWritten() const { return writer_->FramesWritten(); }

private:
    std::unique_ptr<ClipWriter> writer_;
    int width_, height_;
};

} // namespace qhost
