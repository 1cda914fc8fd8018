// The function-code dispatch behind the exported plugMain.
#pragma once

#include "ffgl/FFGL.h"

#include <cstddef>

namespace ffgl {

// Never throws: every failure, including exceptions from plug-in code, is
// answered with the failure code.
FFMixed Dispatch(FFUInt32 functionCode, FFMixed inputValue, FFInstanceID instanceID) noexcept;

// Number of live GL instances in the process (tests and diagnostics).
size_t LiveInstanceCount();

// Instances deinstantiated while another GL context was current, whose GL
// objects wait for the next call made in their own context.
size_t WaitingReleaseCount();

}  // namespace ffgl
