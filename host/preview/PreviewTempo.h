// The preview's tempo: a BPM, typed or tapped, sent to the plug-in as the
// host's beat information (FF_SET_BEATINFO) with every frame, as `render
// --bpm` sends it: four beats to the bar, the bar's phase from the host time.
#pragma once

#include <string>
#include <vector>

namespace qhost {

class Tempo {
public:
    static constexpr double kMinBpm = 20.0, kMaxBpm = 999.0;

    double Bpm() const { return bpm_; }
    bool On() const { return bpm_ > 0.0; }
    // From `seconds` of host time on; 0 switches beat information off.
    void Set(double bpm, double seconds);
    // A tap at `clock` seconds (the person's time), which is `seconds` of
    // host time. Taps less than kTapGap apart make a run; from its second tap
    // on, the tempo is the run's mean interval, and the bar starts at the
    // run's first tap. True when the tap set a tempo.
    bool Tap(double clock, double seconds);
    // Where the bar is at `seconds` of host time, 0..1.
    float BarPhase(double seconds) const;

private:
    static constexpr double kTapGap = 2.0;
    static constexpr size_t kTapsKept = 8;

    double bpm_ = 0.0;
    // The bar count is continuous across tempo changes: `anchorBars_` bars
    // had passed at `anchorSeconds_`.
    double anchorSeconds_ = 0.0, anchorBars_ = 0.0;
    std::vector<double> taps_;
    double runStart_ = 0.0; // host time of the run's first tap
};

} // namespace qhost
