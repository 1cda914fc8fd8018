#include "diag/PassTiming.h"

namespace diag {

// Pass timing is not switched on in this build; the pipeline already calls
// these at every stage so that measuring needs no change there.
void OpenTimingSlot(int) {}

void CloseTimingFrame() {}

}  // namespace diag
