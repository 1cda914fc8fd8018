/*
 * Decides when the next input frame is due and what host time it carries. A person's session is
 * paced by the clock; a script gets one frame per pass.
 */
#include "host/preview/PreviewTransport.h"

namespace qhost {

void Transport::Start(double now)
{
    nextDue_ = now;
    fpsSince_ = now;
}

void Transport::TogglePlay(double now)
{
    playing_ = !playing_;
    nextDue_ = now;
}

void Transport::StepOnce()
{
    playing_ = false;
    stepOnce_ = true;
}

void Transport::NewInput()
{
    timeBase_ = hostTime_;
    inputFrames_ = 0;
}

bool Transport::FrameDue(bool scripted, double now, double inputFps)
{
    if (stepOnce_) {
        stepOnce_ = false;
        return true;
    }
    if (!playing_)
        return false;
    if (scripted)
        return true;
    if (now < nextDue_)
        return false;
    // More than 0.25 s behind, the schedule restarts at now rather than bursting frames to catch
    // up; otherwise it steps by one frame period.
    nextDue_ = now - nextDue_ > 0.25 ? now : nextDue_ + 1.0 / inputFps;
    return true;
}

void Transport::Advance(double now, double inputFps)
{
    ++frames_;
    shownTime_ = hostTime_;
    hostTime_ = timeBase_ + ++inputFrames_ / inputFps;
    ++fpsFrames_;
    if (now - fpsSince_ >= 0.5) {
        fps_ = fpsFrames_ / (now - fpsSince_);
        fpsFrames_ = 0;
        fpsSince_ = now;
    }
}

} // namespace qhost
