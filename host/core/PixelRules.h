// What a valid output pixel is. `qivi-host render` judges every frame and
// `qivi-host check` its bad-value frames with this one rule, both reading
// the frame as floats (OutputTarget::FirstInvalidPixel), so the two commands
// cannot judge one frame differently.
#pragma once

#include <string>
#include <vector>

namespace qhost {

// How far colour may stand above alpha and still count as premultiplied.
// Read from an RGBA8 target every value is a multiple of 1/255, so any
// tolerance below one step judges those frames exactly. In a 32-bit float
// target a plug-in that blends or filters premultiplied colour rounds each
// channel on its own and can leave colour a few units in the last place
// (about 1e-7 near 1) above alpha; that is no fault. 1e-4 is a thousand
// times such rounding and 1/40 of an 8-bit step, so it forgives rounding
// and nothing a viewer could see, while straight colour where premultiplied
// was due overshoots it by far. The 0..1 range has no tolerance: a host
// that stores the frame clamps there.
constexpr float kColourOverAlphaTolerance = 1e-4f;

// Every channel finite and within 0..1, and no colour channel above alpha
// by more than kColourOverAlphaTolerance.
bool IsValidOutputPixel(const float* rgba);

// The first invalid pixel of RGBA float rows `width` pixels wide, as
// "(x, y) = (r, g, b, a)" in the rows' own order; empty when all are valid.
std::string FindInvalidPixel(const std::vector<float>& rgba, int width);

} // namespace qhost
