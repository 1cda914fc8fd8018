/*
 * Holds the parts of clip handling that are the same in every build: deciding a path's kind by its
 * extension, planning which input frame each output frame shows, and the PictureSource and
 * FrameSink adapters that connect a ClipReader or a ClipWriter to a run. PlanFrames produces the
 * input indexes that a ClipSource later follows, reading its reader strictly forward. ClipSink
 * scales each rendered frame to the writer's size before handing it on.
 */
#include "host/core/ClipIO.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

namespace qhost {

std::string LowerExtension(const std::string& path)
{
    // u8path keeps a UTF-8 name intact. extension() includes the dot, and lower-casing makes
    // "Clip.MP4" give ".mp4".
    std::string ext = std::filesystem::u8path(path).extension().u8string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

bool IsClipFileName(const std::string& path)
{
    const std::string ext = LowerExtension(path);
    return ext == ".mp4" || ext == ".mov" || ext == ".webm";
}

FramePlan PlanFrames(const std::vector<double>& inputTimes, int inputFrames, double duration, double resampleFps,
                     double fallbackFps, int maxFrames)
{
    FramePlan plan;
    // Input times take precedence over inputFrames when they are present; a negative frame count
    // counts as none.
    const int count = inputTimes.empty() ? std::max(inputFrames, 0) : int(inputTimes.size());
    // The !(x > 0.0) form also rejects a NaN rate.
    if (count == 0 || !(fallbackFps > 0.0) || maxFrames <= 0)
        return plan;
    auto timeOf = [&](int i) { return inputTimes.empty() ? i / fallbackFps : inputTimes[size_t(i)]; };
    // The end is the duration when it lies past the last frame's time. Otherwise it is the last
    // frame's time plus one frame at fallbackFps: 10 frames at 25 fps without times end at 0.36 +
    // 0.04 = 0.4 s.
    const double end = inputTimes.empty() || !(duration > timeOf(count - 1)) ? timeOf(count - 1) + 1.0 / fallbackFps
                                                                             : duration;
    if (!(resampleFps > 0.0)) {
        const int frames = std::min(count, maxFrames);
        for (int i = 0; i < frames; ++i) {
            plan.times.push_back(timeOf(i));
            plan.inputs.push_back(i);
        }
        // When maxFrames cuts the list short, the plan ends where the first dropped frame would
        // have begun.
        plan.end = frames == count ? end : timeOf(frames);
        return plan;
    }
    // The output count is end * rate rounded, at least 1 and at most maxFrames; a 2 s clip at 30
    // fps gives 60 frames.
    const int frames = int(std::min<long long>(std::max<long long>(1, std::llround(end * resampleFps)), maxFrames));
    int shown = 0;
    // shown only ever grows, so across all output frames each input time is passed once.
    for (int k = 0; k < frames; ++k) {
        const double t = k / resampleFps;
        // A tiny allowance, so that a frame due exactly now is not taken for
        // the next one through rounding.
        while (shown + 1 < count && timeOf(shown + 1) <= t + 1e-6)
            ++shown;
        plan.times.push_back(t);
        plan.inputs.push_back(shown);
    }
    plan.end = frames / resampleFps;
    return plan;
}

bool ClipSource::Next(int frame, int width, int height, std::vector<uint8_t>& rgba, std::string* error)
{
    // A still is decoded and converted once, on the first call, and then reused for every frame
    // number.
    if (reader_->Still()) {
        if (!current_.Valid()) {
            Picture file;
            if (!reader_->Next(file, error))
                return false;
            current_ = FileToHost(file);
        }
    } else {
        // Past the last entry of the plan there is no frame to show.
        if (!inputs_.empty() && size_t(frame) >= inputs_.size())
            return false;
        const int wanted = inputs_.empty() ? frame : inputs_[size_t(frame)];
        // Frames between are dropped unconverted; a frame shown again is kept.
        while (currentIndex_ < wanted) {
            Picture file;
            if (!reader_->Next(file, error))
                return false;
            if (++currentIndex_ == wanted)
                current_ = FileToHost(file);
        }
    }
    // Scaling runs on every call from the kept host-form frame, which is how a clip whose frames
    // change size keeps the run's size.
    rgba = ScalePicture(current_, width, height).rgba;
    return true;
}

bool ClipSink::Write(const RenderedFrame& frame, std::string* error)
{
    // The frame is scaled to the size given at construction, then converted to the file's form,
    // with alpha kept only when the writer keeps it.
    const Picture rendered = ScalePicture(Picture{frame.width, frame.height, frame.rgba}, width_, height_);
    return writer_->Write(HostToFile(rendered, writer_->KeepsAlpha()), frame.time, frame.duration, error);
}

} // namespace qhost
