/*
 * Applies the single output-pixel rule to one float pixel, and scans a frame for the first pixel
 * that breaks it so the pixel can be named in a message.
 */
#include "host/core/PixelRules.h"

#include <cmath>
#include <cstdio>

namespace qhost {

namespace {

bool InRange(float v)
{
    // NaN and infinities fail `isfinite`, so they never reach the range comparisons.
    return std::isfinite(v) && v >= 0.0f && v <= 1.0f;
}

} // namespace

bool IsValidOutputPixel(const float* p)
{
    for (int c = 0; c < 4; ++c) {
        if (!InRange(p[c]))
            return false;
    }
    // Colour is compared only after all four channels are known to be in 0..1; for example alpha
    // 0.5 allows colour up to 0.5001.
    const float limit = p[3] + kColourOverAlphaTolerance;
    return p[0] <= limit && p[1] <= limit && p[2] <= limit;
}

std::string FindInvalidPixel(const std::vector<float>& rgba, int width)
{
    if (width <= 0)
        return std::string();
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const float* p = &rgba[i];
        if (IsValidOutputPixel(p))
            continue;
        const size_t pixel = i / 4;
        char text[200];
        // x is pixel % width and y is pixel / width. %.9g prints enough digits to tell any two
        // floats apart.
        std::snprintf(text, sizeof text, "(%d, %d) = (%.9g, %.9g, %.9g, %.9g)", int(pixel % size_t(width)),
                      int(pixel / size_t(width)), double(p[0]), double(p[1]), double(p[2]), double(p[3]));
        return text;
    }
    return std::string();
}

} // namespace qhost
