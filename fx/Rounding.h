// The one rounding rule of the framework's sizes: halves away from zero.
#pragma once

#include <cmath>

namespace fx {

// A float argument widens exactly, so float and double sizes round alike.
inline int RoundHalfAway(double v) { return static_cast<int>(std::round(v)); }

}  // namespace fx
