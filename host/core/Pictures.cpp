/*
 * Moves RGBA8 pictures between file form (straight alpha, rows top-down) and host form
 * (premultiplied, rows bottom-up), resamples them, and assembles contact sheets. FileToHost and
 * HostToFile both start with FlipRows and then change the alpha form. ScalePicture builds one list
 * of taps per axis with ResampleTaps, applies the horizontal taps into a buffer of doubles, then
 * applies the vertical taps, and rounds only once at the end. A ContactSheet fixes its frame
 * numbers through SheetFrames when it is built. Add then scales each wanted frame to the size the
 * first column set, and Compose lays the columns out over a checkerboard that Write hands to
 * WritePng.
 */
#include "host/core/Pictures.h"

#include "host/core/Png.h"

#include <algorithm>
#include <cmath>

namespace qhost {

namespace {

// Clamping before rounding keeps sums that drift just outside 0..255 (for example -1e-9 or
// 255.0000001) at 0 or 255, so the narrowing cast never wraps.
uint8_t RoundByte(double v)
{
    return uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
}

// Weights of one output pixel over consecutive source pixels from `first`.
struct Tap {
    // Index of the source pixel that the first weight applies to.
    int first = 0;
    // One weight per consecutive source pixel starting at `first`; the weights of a tap add up to
    // 1.
    std::vector<double> weights;
};

// Shrinking: each output pixel averages the source area it covers.
// Enlarging: linear interpolation between the nearest pixel centres.
std::vector<Tap> ResampleTaps(int from, int to)
{
    // For from=3, to=2 the step is 1.5, so output 0 covers 0..1.5 with weights 0.667 and 0.333
    // from first 0, and output 1 covers 1.5..3 with weights 0.333 and 0.667 from first 1.
    std::vector<Tap> taps(static_cast<size_t>(to));
    const double step = double(from) / double(to);
    for (int o = 0; o < to; ++o) {
        Tap& tap = taps[size_t(o)];
        if (step >= 1.0) {
            const double lo = o * step, hi = (o + 1) * step;
            tap.first = int(std::floor(lo));
            // `i < from` keeps floating-point overshoot of `hi` on the last output pixel from
            // reaching past the source.
            for (int i = tap.first; i < from && i < hi; ++i)
                tap.weights.push_back((std::min(hi, i + 1.0) - std::max(lo, double(i))) / step);
        } else {
            // The source position of this output centre, clamped so that edge pixels repeat the
            // edge. For from=2, to=4, outputs 0..3 land at -0.25→0, 0.25, 0.75 and 1.25→1.
            const double centre = std::clamp((o + 0.5) * step - 0.5, 0.0, double(from - 1));
            tap.first = std::min(int(std::floor(centre)), from - 1);
            const double t = centre - tap.first;
            tap.weights.push_back(1.0 - t);
            // On the last source pixel (t is 0 there) a single weight of 1 is used, so the tap
            // never reads past the end.
            if (tap.first + 1 < from)
                tap.weights.push_back(t);
        }
    }
    return taps;
}

} // namespace

Picture FlipRows(const Picture& p)
{
    // Copies `height` whole rows of width*4 bytes, so `rgba` must hold exactly width*height*4
    // bytes.
    Picture out{p.width, p.height, std::vector<uint8_t>(p.rgba.size())};
    const size_t row = size_t(p.width) * 4;
    for (int y = 0; y < p.height; ++y)
        std::copy_n(&p.rgba[size_t(y) * row], row, &out.rgba[size_t(p.height - 1 - y) * row]);
    return out;
}

Picture FileToHost(const Picture& straight)
{
    Picture out = FlipRows(straight);
    // Premultiplies each channel as c*a/255 rounded to nearest, for example c=200, a=128 gives
    // (25600+127)/255 = 100. A trailing partial pixel is skipped.
    for (size_t i = 0; i + 3 < out.rgba.size(); i += 4) {
        const unsigned a = out.rgba[i + 3];
        for (size_t c = 0; c < 3; ++c)
            out.rgba[i + c] = uint8_t((out.rgba[i + c] * a + 127u) / 255u);
    }
    return out;
}

Picture HostToFile(const Picture& premultiplied, bool keepAlpha)
{
    Picture out = FlipRows(premultiplied);
    if (keepAlpha) {
        out.rgba = ToStraightAlpha(out.rgba);
    } else {
        // Colour bytes stay premultiplied and only alpha becomes 255.
        for (size_t i = 3; i < out.rgba.size(); i += 4)
            out.rgba[i] = 255;
    }
    return out;
}

Picture ScalePicture(const Picture& p, int width, int height)
{
    // An invalid picture or a non-positive size gives an empty Picture, which fails Valid.
    if (!p.Valid() || width <= 0 || height <= 0)
        return Picture();
    // The same size returns an unchanged copy, with no resampling or rounding.
    if (width == p.width && height == p.height)
        return p;
    const std::vector<Tap> across = ResampleTaps(p.width, width);
    const std::vector<Tap> down = ResampleTaps(p.height, height);
    // Rows first into doubles, then columns.
    std::vector<double> rows(size_t(width) * size_t(p.height) * 4, 0.0);
    for (int y = 0; y < p.height; ++y) {
        const uint8_t* src = &p.rgba[size_t(y) * size_t(p.width) * 4];
        for (int x = 0; x < width; ++x) {
            const Tap& tap = across[size_t(x)];
            double* dst = &rows[(size_t(y) * size_t(width) + size_t(x)) * 4];
            for (size_t k = 0; k < tap.weights.size(); ++k) {
                const uint8_t* s = src + size_t(tap.first + int(k)) * 4;
                for (int c = 0; c < 4; ++c)
                    dst[c] += tap.weights[k] * s[c];
            }
        }
    }
    Picture out{width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 4)};
    for (int y = 0; y < height; ++y) {
        const Tap& tap = down[size_t(y)];
        for (int x = 0; x < width; ++x) {
            double v[4] = {};
            for (size_t k = 0; k < tap.weights.size(); ++k) {
                const double* s = &rows[(size_t(tap.first + int(k)) * size_t(width) + size_t(x)) * 4];
                for (int c = 0; c < 4; ++c)
                    v[c] += tap.weights[k] * s[c];
            }
            uint8_t* d = &out.rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
            // Alpha is rounded first so that the colour channels can be capped to it.
            d[3] = RoundByte(v[3]);
            for (int c = 0; c < 3; ++c)
                d[c] = std::min(RoundByte(v[c]), d[3]); // rounding must not lift colour above alpha
        }
    }
    return out;
}

// Example: frames=100, count=6 gives i*99/5 rounded, that is 0, 20, 40, 59, 79 and 99.
std::vector<int> SheetFrames(int frames, int count)
{
    std::vector<int> chosen;
    if (frames <= 0 || count <= 0)
        return chosen;
    // Limiting count to the number of frames means there is never more than one column per frame.
    count = std::min(count, frames);
    for (int i = 0; i < count; ++i) {
        // With count 1 only frame 0 is chosen, which also avoids dividing by zero.
        const int f = count == 1 ? 0 : int(std::lround(double(i) * (frames - 1) / (count - 1)));
        if (chosen.empty() || chosen.back() != f)
            chosen.push_back(f);
    }
    return chosen;
}

// Thumbnails are at least 8 pixels wide.
ContactSheet::ContactSheet(int frames, int columns, int thumbWidth)
    : frames_(SheetFrames(frames, columns)), thumbWidth_(std::max(8, thumbWidth))
{
}

bool ContactSheet::Wants(int frame) const
{
    return std::find(frames_.begin(), frames_.end(), frame) != frames_.end();
}

void ContactSheet::Add(int frame, const Picture& input, const Picture& output)
{
    // Frames that were not chosen, and pictures that are not Valid, are ignored without a message.
    if (!Wants(frame) || !input.Valid() || !output.Valid())
        return;
    // Every column takes the first one's size, even after a resize.
    const int w = columns_.empty() ? std::min(thumbWidth_, output.width) : columns_[0].output.width;
    // The first output sets the aspect ratio, for example 1920×1080 at w=200 gives 112.5, which
    // rounds to 113. `w` never exceeds the output's width, so the first thumbnail is never
    // enlarged.
    const int h = columns_.empty() ? std::max(1, int(std::lround(double(output.height) * w / output.width)))
                                   : columns_[0].output.height;
    columns_.push_back({frame, ScalePicture(input, w, h), ScalePicture(output, w, h)});
}

bool ContactSheet::Write(const std::string& path, std::string* error) const
{
    Picture sheet;
    if (!Compose(sheet, error)) {
        // The target path is appended to Compose's message.
        if (error)
            *error += " " + path;
        return false;
    }
    return WritePng(path, sheet.width, sheet.height, sheet.rgba, error);
}

bool ContactSheet::Compose(Picture& sheet, std::string* error) const
{
    if (columns_.empty()) {
        if (error)
            *error = "no frames for the contact sheet";
        return false;
    }
    // Gap in pixels around and between thumbnails. For 6 columns of 200×113 the sheet is 6*204+4 =
    // 1228 by 2*117+4 = 238.
    constexpr int kGap = 4;
    const int w = columns_[0].output.width, h = columns_[0].output.height;
    const int sheetW = int(columns_.size()) * (w + kGap) + kGap;
    const int sheetH = 2 * (h + kGap) + kGap;
    sheet = Picture{sheetW, sheetH, std::vector<uint8_t>(size_t(sheetW) * size_t(sheetH) * 4, 0)};
    // The sheet starts opaque black, so the gaps stay black; `place` writes colour only.
    for (size_t i = 3; i < sheet.rgba.size(); i += 4)
        sheet.rgba[i] = 255;
    auto place = [&](const Picture& thumb, int left, int topFromTop) {
        for (int y = 0; y < thumb.height; ++y) {
            // Thumbnails are bottom-up; the sheet is assembled bottom-up too.
            const int sheetY = sheetH - 1 - (topFromTop + (thumb.height - 1 - y));
            for (int x = 0; x < thumb.width; ++x) {
                const uint8_t* s = &thumb.rgba[(size_t(y) * size_t(thumb.width) + size_t(x)) * 4];
                uint8_t* d = &sheet.rgba[(size_t(sheetY) * size_t(sheetW) + size_t(left + x)) * 4];
                // A checkerboard of 8-pixel squares at grey levels 102 and 153, keyed to the
                // thumbnail's own coordinates. Each premultiplied pixel is composited as colour +
                // grey*(1-alpha).
                const double under = (((x / 8) + (y / 8)) % 2) ? 102.0 : 153.0;
                for (int c = 0; c < 3; ++c)
                    d[c] = RoundByte(s[c] + under * (1.0 - s[3] / 255.0));
            }
        }
    };
    for (size_t i = 0; i < columns_.size(); ++i) {
        const int left = kGap + int(i) * (w + kGap);
        place(columns_[i].input, left, kGap);
        place(columns_[i].output, left, 2 * kGap + h);
    }
    return true;
}

} // namespace qhost
