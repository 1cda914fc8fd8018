// Per-stage GPU timing of the frame pipeline. Switched on by FX_PASS_TIMES
// being present when the library loads; then the GPU time of each of the
// eight stages is averaged over 30 frames and printed to standard error as
// "passes ms: stab ... debris ...". Shared by every instance of the process:
// the queries belong to the first context that times a frame, and frames in
// any other context, or while the host runs an elapsed-time query of its own,
// go untimed. Safe to call from several threads, each in its own context.
#pragma once

namespace diag {

// The stages a frame may time. The pipeline numbers its stages from 0 in the
// order they run and names them; the timing line lists them in that order.
constexpr int kTimingSlots = 8;

// Marks the start of stage `slot` in the current frame, named `name` (a
// string literal) on the timing line; the stage's time runs until the next
// stage opens or the frame is collected.
void OpenTimingSlot(int slot, const char* name);
// At the end of every completed frame: waits for the frame's stage times,
// adds them up and prints the averages every 30 frames.
void CloseTimingFrame();
// In an instance's GL release: deletes the timing queries when they belong to
// the current context; the next timed frame creates them again. Hosts check
// that a released instance leaves no GL object behind.
void ReleaseTimingQueries();

}  // namespace diag
