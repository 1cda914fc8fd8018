/*
 * Encodes and decodes the host's RGBA8 frames as PNG through libpng's simplified in-memory calls,
 * while the host's own file calls do the reading and writing. WritePng asks libpng for the encoded
 * size first, then encodes into a buffer of that size and writes it in one piece. ReadPng reads
 * the whole file, then has libpng convert it to RGBA8. Both pass a signed row stride from one
 * helper, so the row order in memory is decided in one place. ToStraightAlpha is for frames that
 * hold premultiplied colour before they are written.
 */
#include "host/core/Png.h"

#include "host/core/Errors.h"
#include "host/core/HostPlatform.h"
#include "host/core/Outputs.h"

#include <png.h>

#include <algorithm>
#include <cstdio>

namespace qhost {

namespace {

// libpng's simplified calls take a row stride; a negative one walks the
// buffer from its last row, which turns bottom-up rows into the file's order.
png_int_32 RowStride(int width, RowOrder order)
{
    // Example: a width of 640 gives 2560 bytes a row, and bottom-up gives -2560.
    const png_int_32 stride = png_int_32(width) * 4; // PNG_FORMAT_RGBA: four components a pixel
    return order == RowOrder::BottomUp ? -stride : stride;
}

} // namespace

std::vector<uint8_t> ToStraightAlpha(const std::vector<uint8_t>& rgbaPremultiplied)
{
    std::vector<uint8_t> out(rgbaPremultiplied.size());
    // The i + 3 bound stops at the last whole pixel, so the bytes of a trailing partial pixel stay
    // zero in out.
    for (size_t i = 0; i + 3 < rgbaPremultiplied.size(); i += 4) {
        const unsigned a = rgbaPremultiplied[i + 3];
        for (size_t c = 0; c < 3; ++c) {
            const unsigned v = rgbaPremultiplied[i + c];
            // Adding a/2 rounds to the nearest value: 64 under alpha 128 gives (16320 + 64) / 128
            // = 128. The min keeps a colour above its alpha from going past 255.
            out[i + c] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (v * 255u + a / 2) / a));
        }
        out[i + 3] = static_cast<uint8_t>(a);
    }
    return out;
}

bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba, std::string* error,
              RowOrder order)
{
    // The sizes are multiplied as size_t so the product cannot overflow int; extra bytes past
    // width*height*4 are ignored.
    if (width <= 0 || height <= 0 || rgba.size() < size_t(width) * size_t(height) * 4)
        return Fail(error, "bad picture size for " + path);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    const png_int_32 stride = RowStride(width, order);
    // With a null buffer, libpng only reports in size how many bytes the PNG needs; the second
    // call encodes into a buffer of exactly that size.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), stride, nullptr))
        return Fail(error, "cannot encode " + path + ": " + image.message);
    std::vector<uint8_t> file(size);
    if (!png_image_write_to_memory(&image, file.data(), &size, 0, rgba.data(), stride, nullptr))
        return Fail(error, "cannot encode " + path + ": " + image.message);
    std::FILE* out = platform::OpenFile(path, "wb");
    if (!out)
        return Fail(error, "cannot write " + path);
    // Both the write and the close are checked, because buffered data may fail only when fclose
    // flushes it.
    const bool written = std::fwrite(file.data(), 1, size, out) == size;
    const bool closed = std::fclose(out) == 0;
    return (written && closed) || Fail(error, "cannot finish " + path);
}

bool ReadPng(const std::string& path, int* width, int* height, std::vector<uint8_t>& rgba, std::string* error,
             RowOrder order)
{
    std::string file;
    if (!ReadWholeFile(path, file))
        return Fail(error, "cannot read image " + path);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
        return Fail(error, "cannot read image " + path + ": " + image.message);
    // Set after begin_read has filled in the file's own format; asking for RGBA makes libpng
    // convert grey, palette and 16-bit files.
    image.format = PNG_FORMAT_RGBA;
    // PNG_IMAGE_SIZE uses the format just set, so the buffer holds width*height*4 bytes.
    rgba.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, rgba.data(), RowStride(int(image.width), order), nullptr)) {
        const std::string why = image.message;
        png_image_free(&image);
        return Fail(error, "cannot read image " + path + ": " + why);
    }
    *width = int(image.width);
    *height = int(image.height);
    return true;
}

} // namespace qhost
