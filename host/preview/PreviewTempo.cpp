/*
 * Maps host time to a bar phase from a tempo that is set directly or tapped; an anchor of bars
 * passed at a host time keeps the phase continuous across tempo changes.
 */
#include "host/preview/PreviewTempo.h"

#include <algorithm>
#include <cmath>

namespace qhost {

namespace {

double Bars(double seconds, double bpm)
{
    // At 120 BPM, 2 s make one bar.
    return seconds * bpm / 240.0; // four beats to the bar
}

} // namespace

void Tempo::Set(double bpm, double seconds)
{
    anchorBars_ += Bars(seconds - anchorSeconds_, bpm_);
    anchorSeconds_ = seconds;
    bpm_ = bpm > 0.0 ? std::clamp(bpm, kMinBpm, kMaxBpm) : 0.0;
}

bool Tempo::Tap(double clock, double seconds)
{
    if (!taps_.empty() && (clock - taps_.back() > kTapGap || clock <= taps_.back()))
        taps_.clear();
    if (taps_.empty())
        runStart_ = seconds;
    taps_.push_back(clock);
    if (taps_.size() > kTapsKept)
        taps_.erase(taps_.begin());
    if (taps_.size() < 2)
        return false;
    // The mean interval over the kept taps: taps at 0, 0.5 and 1.0 s give 0.5 s, which is 120 BPM.
    const double interval = (taps_.back() - taps_.front()) / double(taps_.size() - 1);
    const double bpm = std::clamp(60.0 / interval, kMinBpm, kMaxBpm);
    // The bar starts on the run's first tap.
    bpm_ = bpm;
    anchorSeconds_ = runStart_;
    anchorBars_ = 0.0;
    return true;
}

float Tempo::BarPhase(double seconds) const
{
    const double bars = anchorBars_ + Bars(seconds - anchorSeconds_, bpm_);
    return float(bars - std::floor(bars));
}

} // namespace qhost
