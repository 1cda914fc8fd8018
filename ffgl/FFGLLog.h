// The host's log function, stored by the exported SetLogCallback.
#pragma once

#include "ffgl/FFGL.h"

namespace ffgl {

void SetHostLogCallback(PFNLog callback);
PFNLog HostLogCallback();

}  // namespace ffgl
