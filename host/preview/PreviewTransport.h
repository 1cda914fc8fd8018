// The preview's transport: playing or paused, looping, which input frame is
// next and the host time it goes to the plug-in at, and the frame rate the
// panel shows. The host time goes on from where it was when the input
// changes: the next frame's time is the base plus the input's frames over
// its rate, as `render` has it.
#pragma once

namespace qhost {

class Transport {
public:
    bool Playing() const { return playing_; }
    bool* Loop() { return &loop_; }
    bool Looping() const { return loop_; }
    // Input frames processed so far.
    int Frames() const { return frames_; }
    // The host time of the next frame, and of the one shown.
    double HostTime() const { return hostTime_; }
    double ShownTime() const { return shownTime_; }
    double Fps() const { return fps_; }

    // The loop starts at `now`.
    void Start(double now);
    void TogglePlay(double now);
    void StepOnce();
    void ToggleLoop() { loop_ = !loop_; }
    void Pause() { playing_ = false; }
    // A new input: its frames count from the host time reached.
    void NewInput();

    // Scripted sessions take one frame per pass, so that `wait N` means N
    // frames on any machine; a person sees the clip at `inputFps`.
    bool FrameDue(bool scripted, double now, double inputFps);
    // A frame went through the plug-in at HostTime().
    void Advance(double now, double inputFps);

private:
    bool playing_ = true, stepOnce_ = false, loop_ = true;
    int frames_ = 0;
    double timeBase_ = 0.0, hostTime_ = 0.0, shownTime_ = 0.0, nextDue_ = 0.0;
    int inputFrames_ = 0;
    double fps_ = 0.0, fpsSince_ = 0.0;
    int fpsFrames_ = 0;
};

} // namespace qhost
