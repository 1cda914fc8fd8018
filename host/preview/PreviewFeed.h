// The preview's input, frame by frame (a built-in scene or a clip), and the
// GPU timestamps around the plug-in's frame. Both need the preview's GL
// context current.
#pragma once

#include "host/core/ClipIO.h"
#include "host/core/Runner.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef unsigned int GLuint;

namespace qhost {

constexpr double kPreviewSceneFps = 60.0;

class InputFeed {
public:
    InputFeed(Scene scene, std::string clipPath, std::unique_ptr<ClipReader> reader);

    bool UsingClip() const { return usingClip_; }
    int Position() const { return position_; }
    // Frames a second: the clip's own rate, or 60 for scenes.
    double Fps() const { return usingClip_ ? fps_ : kPreviewSceneFps; }
    std::string Name() const;

    // disc -> figure -> clip (when there is one) -> disc.
    void Next();
    // Shows `reader` (opened from `path`) from its first frame on.
    void UseClip(const std::string& path, std::unique_ptr<ClipReader> reader);
    // False at the clip's end without looping (error empty) or on a fault.
    bool Read(int width, int height, bool loop, std::vector<uint8_t>& rgba, std::string* error);

private:
    bool Rewind(std::string* error);

    Scene scene_;
    std::string clipPath_;
    std::unique_ptr<ClipSource> clip_;
    bool usingClip_ = false;
    double fps_ = kPreviewSceneFps;
    int position_ = 0;
};

// Timestamps around the plug-in's frame, read back a few frames later so
// that the readout never waits for the GPU.
class FrameTimer {
public:
    static constexpr int kSlots = 4;
    FrameTimer();
    ~FrameTimer();
    FrameTimer(const FrameTimer&) = delete;
    FrameTimer& operator=(const FrameTimer&) = delete;
    void Begin();
    void End();
    double LastMs() const { return lastMs_; }

private:
    void Collect();

    GLuint queries_[kSlots * 2] = {};
    bool issued_[kSlots] = {};
    int slot_ = 0;
    double lastMs_ = -1.0;
};

} // namespace qhost
