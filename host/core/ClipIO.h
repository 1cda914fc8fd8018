// Clip files in and out of the host. Every build reads PNG frames with libpng
// (ClipIO_png.cpp) and writes PNG frame folders (Runner, Png.cpp); the Linux
// host adds video in and out through FFmpeg's libraries (ClipIO_ffmpeg.cpp),
// the Windows host is built without them (ClipIO_none.cpp).
#pragma once

#include "host/core/Pictures.h"
#include "host/core/Runner.h"

#include <memory>
#include <string>
#include <vector>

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
    // When each frame is shown, in seconds from the first frame, ascending,
    // one per frame; empty when the clip keeps no times (PNG frames), whose
    // frames are then evenly spaced at the run's rate.
    const std::vector<double>& FrameTimes() const { return times_; }
    // Where the last frame ends, in seconds from the first; 0 without times.
    double Duration() const { return duration_; }
    // The first frame's time on the file's own clock, in seconds, so that
    // its sound can be lined up with the frames.
    double StartTime() const { return start_; }
    // Packets that could not be decoded and were skipped, as ffmpeg skips them.
    int DamagedPackets() const { return damaged_; }

protected:
    int damaged_ = 0;
    double fps_ = 0.0;
    int frames_ = 0;
    bool still_ = false;
    int width_ = 0, height_ = 0;
    std::vector<double> times_;
    double duration_ = 0.0;
    double start_ = 0.0;
};

// Which input frame each output frame shows and when.
struct FramePlan {
    std::vector<double> times;  // of each output frame, seconds, ascending
    std::vector<int> inputs;    // input frame index of each output frame
    double end = 0.0;           // where the last output frame ends
};

// Without a rate (resampleFps <= 0) every input frame is an output frame at
// its own time; with one, output frame k comes at k / rate and shows the
// latest input frame shown by then (frames are dropped or repeated), over
// the clip's duration. At most maxFrames frames (> 0). Input times empty:
// frames evenly spaced at fallbackFps.
FramePlan PlanFrames(const std::vector<double>& inputTimes, int inputFrames, double duration, double resampleFps,
                     double fallbackFps, int maxFrames);

// A video file, a folder of PNG or JPEG frames (taken in number order), a
// printf pattern of frames ("shot_%04d.png", "shot_%04d.jpg") or a still image. The whole clip is
// checked here, before anything renders: a missing, truncated or undecodable
// clip gives null and one line in *error.
std::unique_ptr<ClipReader> OpenClip(const std::string& path, std::string* error);

// The frame forms of OpenClip: a folder, a frame pattern or a ".png" file
// (whether or not it exists, so that a missing one is reported as missing
// rather than as an unreadable video). PNG frames need no FFmpeg.
bool IsFrameClipPath(const std::string& path);
std::unique_ptr<ClipReader> OpenFrameClip(const std::string& path, std::string* error);

// One JPEG file as a picture (straight alpha, top-down rows). False with
// *error where the build has no JPEG decoder.
bool ReadJpegFrame(const std::string& path, Picture& topDown, std::string* error);

class ClipWriter {
public:
    virtual ~ClipWriter() = default;
    // Top-down rows of the writer's size; straight alpha when KeepsAlpha().
    // The frame is shown from `seconds` for `duration` seconds.
    virtual bool Write(const Picture& frame, double seconds, double duration, std::string* error) = 0;
    // Flushes the encoder, ends the sound with the last frame and closes the
    // file so that it plays. Idempotent.
    virtual bool Finish(std::string* error) = 0;
    virtual bool KeepsAlpha() const = 0;
    virtual int FramesWritten() const = 0;
    // The picture size in the file: H.264 in 4:2:0 needs even sides, so an
    // odd side is padded by one row or column of its edge pixels.
    virtual int FileWidth() const = 0;
    virtual int FileHeight() const = 0;
    // What became of the input's sound: "" (none), "copied" or "re-encoded".
    virtual std::string AudioNote() const { return std::string(); }
};

// Sound to carry from an input clip into the output: the file's audio stream,
// with `start` (the input's first frame time, ClipReader::StartTime) as the
// output's time 0. Copied when the output's container takes its codec (AAC
// in .mp4 and .mov, Opus and Vorbis in .webm), else re-encoded.
struct AudioInput {
    std::string path; // empty: no sound
    double start = 0.0;
};

// ".mp4" (H.264, yuv420p), ".mov" (ProRes 4444 with alpha), ".webm" (VP9 with
// alpha); any other name is a folder of PNG frames.
bool IsClipFileName(const std::string& path);
// ".mp4" for "Out/Clip.MP4"; empty without an extension.
std::string LowerExtension(const std::string& path);

// Opens the file at once, so that a path that cannot be written fails before
// anything renders.
std::unique_ptr<ClipWriter> CreateClipWriter(const std::string& path, int width, int height, double fps,
                                             std::string* error, const AudioInput& audio = AudioInput());

// A contact sheet or other still as JPEG (top-down rows, opaque). False with
// *error where the build has no JPEG encoder.
bool WriteJpeg(const std::string& path, const Picture& topDown, std::string* error);

// A clip as the plug-in's input: premultiplied, each frame scaled to the
// size the run asks for (so frames that change size mid-clip keep the first
// frame's size). A still image is shown for every frame.
class ClipSource : public PictureSource {
public:
    // `inputs`: the input frame each run frame shows (FramePlan::inputs);
    // empty: one input frame a run frame.
    explicit ClipSource(std::unique_ptr<ClipReader> reader, std::vector<int> inputs = {})
        : reader_(std::move(reader)), inputs_(std::move(inputs))
    {
    }
    bool Next(int frame, int width, int height, std::vector<uint8_t>& rgba, std::string* error) override;
    const ClipReader& Reader() const { return *reader_; }

private:
    std::unique_ptr<ClipReader> reader_;
    std::vector<int> inputs_;
    Picture current_; // host form of the last input frame read
    int currentIndex_ = -1;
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
    const ClipWriter& Writer() const { return *writer_; }

private:
    std::unique_ptr<ClipWriter> writer_;
    int width_, height_;
};

} // namespace qhost
