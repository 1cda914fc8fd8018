// Per-stage GPU timing of the frame pipeline, switched on from outside.
#pragma once

namespace diag {

// Marks the start of pipeline stage k (0..7) in the current frame.
void OpenTimingSlot(int slot);
// Ends the frame's timing record.
void CloseTimingFrame();

}  // namespace diag
