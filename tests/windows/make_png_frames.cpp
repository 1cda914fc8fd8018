// Writes a folder of PNG frames the way other tools write them: compressed,
// filtered rows, and a different pixel format from frame to frame (RGBA, RGB,
// grey with alpha, 16-bit linear, palette with transparency), so that a host's
// PNG reader is tried on each of libpng's decoding paths. The picture moves,
// so that an echo effect has a trail to draw.
//
//   make_png_frames <folder> <first number> <count> <width> <height>
//
// Frames are named frame_NNNN.png from the first number on.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Pixel {
    unsigned r, g, b, a; // 0..255, straight alpha
};

// A diagonal colour ramp with a square that slides right and pulses in alpha.
Pixel PictureAt(int x, int y, int w, int h, int frame)
{
    Pixel p{unsigned(x * 255 / (w > 1 ? w - 1 : 1)), unsigned(y * 255 / (h > 1 ? h - 1 : 1)),
            unsigned((x + y + frame * 7) * 5) & 0xFF, unsigned(64 + (x * 191) / (w > 1 ? w - 1 : 1))};
    const int left = (frame * w / 8) % w, top = h / 4;
    if (x >= left && x < left + w / 4 && y >= top && y < top + h / 2)
        p = {255, 200, 40, unsigned(255 - frame * 9 % 128)};
    return p;
}

bool Write(const std::string& path, png_image& image, const void* pixels, const void* colormap = nullptr)
{
    image.version = PNG_IMAGE_VERSION;
    if (png_image_write_to_file(&image, path.c_str(), 0, pixels, 0, colormap))
        return true;
    std::fprintf(stderr, "make_png_frames: %s: %s\n", path.c_str(), image.message);
    return false;
}

bool WriteFrame(const std::string& path, int w, int h, int frame)
{
    png_image image{};
    image.width = png_uint_32(w);
    image.height = png_uint_32(h);
    const size_t n = size_t(w) * size_t(h);
    switch (frame % 5) {
    case 0:
    case 1: { // RGBA, then RGB without alpha
        const bool alpha = frame % 5 == 0;
        image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
        std::vector<uint8_t> px;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const Pixel p = PictureAt(x, y, w, h, frame);
                px.insert(px.end(), {uint8_t(p.r), uint8_t(p.g), uint8_t(p.b)});
                if (alpha)
                    px.push_back(uint8_t(p.a));
            }
        }
        return Write(path, image, px.data());
    }
    case 2: { // grey with alpha
        image.format = PNG_FORMAT_GA;
        std::vector<uint8_t> px;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const Pixel p = PictureAt(x, y, w, h, frame);
                px.insert(px.end(), {uint8_t((p.r + p.g + p.b) / 3), uint8_t(p.a)});
            }
        }
        return Write(path, image, px.data());
    }
    case 3: { // 16 bits a channel, linear light, premultiplied as libpng takes it
        image.format = PNG_FORMAT_LINEAR_RGB_ALPHA;
        std::vector<uint16_t> px;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const Pixel p = PictureAt(x, y, w, h, frame);
                const unsigned a = p.a * 257u;
                for (unsigned c : {p.r, p.g, p.b})
                    px.push_back(uint16_t(c * 257u * a / 65535u));
                px.push_back(uint16_t(a));
            }
        }
        return Write(path, image, px.data());
    }
    default: { // a 64-colour palette with transparency
        image.format = PNG_FORMAT_RGBA_COLORMAP;
        image.colormap_entries = 64;
        std::vector<uint8_t> palette;
        for (unsigned k = 0; k < 64; ++k)
            palette.insert(palette.end(), {uint8_t(k * 4), uint8_t(255 - k * 4), uint8_t(k * 37), uint8_t(96 + k * 2)});
        std::vector<uint8_t> index(n);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                index[size_t(y) * size_t(w) + size_t(x)] = uint8_t(((x + frame * 3) / 6 + y / 6) % 64);
        }
        return Write(path, image, index.data(), palette.data());
    }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: make_png_frames <folder> <first number> <count> <width> <height>\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int first = std::atoi(argv[2]), count = std::atoi(argv[3]);
    const int w = std::atoi(argv[4]), h = std::atoi(argv[5]);
    if (first < 0 || count < 1 || w < 1 || h < 1) {
        std::fprintf(stderr, "make_png_frames: bad numbers\n");
        return 2;
    }
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame_%04d.png", first + i);
        if (!WriteFrame(folder + name, w, h, i))
            return 1;
    }
    return 0;
}
