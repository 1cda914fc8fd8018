// The frame clock: host-clock wrap and cap, wall-clock time since
// construction, and the per-frame counters.
#include "effects/echo/PRAX_Echo.h"
#include "ffgl/QSPlugin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using Clock = ffglqs::Plugin::ClockValues;

TEST(FrameClock, HostClockWrapsAndCapsItsSteps)
{
    struct Step {
        double host;
        float time, delta;
    };
    // A run from one clock: each row follows the previous one.
    const Step steps[] = {
        {4096.0 * 3 + 4.5, 4.5f, 0.25f},       // 4.5 s past a multiple of 4096 s; first step capped
        {4096.0 * 3 + 4.52, 4.52f, 0.02f},     // a normal frame
        {4096.0 * 3 + 7.52, 7.52f, 0.25f},     // resumed after a 3 s pause
        {4096.0 * 4 + 0.01, 0.01f, 0.0f},      // crossing the wrap: time drops, no negative step
        {4096.0 * 4 + 0.01, 0.01f, 0.0f},      // a repeated host time
        {4096.0 * 4 - 100.0, 3996.0f, 0.25f},  // going back in time
    };
    Clock clock;
    for (const Step& s : steps) {
        ffglqs::Plugin::StepHostClock(s.host, clock);
        EXPECT_NEAR(clock.time, s.time, 1e-3) << s.host;
        EXPECT_NEAR(clock.deltaTime, s.delta, 1e-3) << s.host;
    }
}

TEST(FrameClock, WallClockHasNoLimits)
{
    Clock clock;
    ffglqs::Plugin::StepWallClock(2500000000LL, clock);
    EXPECT_FLOAT_EQ(clock.time, 2.5f);
    EXPECT_FLOAT_EQ(clock.deltaTime, 2.5f);
    ffglqs::Plugin::StepWallClock(2000000000LL, clock);
    EXPECT_FLOAT_EQ(clock.deltaTime, -0.5f) << "a clock that steps back gives one negative step";
}

TEST(FrameClock, CountsFromConstructionNotFromTheFirstFrame)
{
    PRAX_Echo effect;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    effect.UpdateClock();
    EXPECT_EQ(effect.GetFrame(), 1);
    if (!ffglqs::Plugin::HostClockEnabled()) {
        EXPECT_GE(effect.GetTime(), 0.029f);
        EXPECT_FLOAT_EQ(effect.GetDeltaTime(), effect.GetTime());
    }
    effect.UpdateClock();
    EXPECT_EQ(effect.GetFrame(), 2);
    EXPECT_FLOAT_EQ(effect.GetBpm(), 120.0f);
    EXPECT_FLOAT_EQ(effect.GetPhase(), 0.0f);
}

}  // namespace
