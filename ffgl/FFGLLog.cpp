/*
 * Keeps the host's log function in an atomic, so it can be replaced and read from any thread.
 */
#include "ffgl/FFGLLog.h"

#include <atomic>

namespace ffgl {

namespace {
std::atomic<PFNLog> g_logCallback{nullptr};
}

void SetHostLogCallback(PFNLog callback) { g_logCallback.store(callback); }

PFNLog HostLogCallback() { return g_logCallback.load(); }

}  // namespace ffgl
