// RGBA8 pictures moving between files and the host: alpha form, row order
// and size. Files hold straight alpha with rows top-down; the host hands the
// plug-in premultiplied colour with rows bottom-up, as GL stores them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qhost {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba; // width * height * 4
    bool Valid() const
    {
        return width > 0 && height > 0 && rgba.size() == size_t(width) * size_t(height) * 4;
    }
};

// Straight, top-down file pixels to premultiplied, bottom-up host pixels.
Picture FileToHost(const Picture& straightTopDown);
// Host pixels to top-down file pixels: straight alpha when the file keeps
// alpha, else the premultiplied colour, i.e. the picture over black, opaque.
Picture HostToFile(const Picture& premultipliedBottomUp, bool keepAlpha);

Picture FlipRows(const Picture& picture);

// Shrinking averages the area each new pixel covers; enlarging interpolates
// linearly. Run it on
// premultiplied pixels: straight colour would bleed dark fringes from
// transparent neighbours.
Picture ScalePicture(const Picture& picture, int width, int height);

// The frame numbers of a contact sheet: `count` evenly spaced over
// 0..frames-1, first and last included, no repeats.
std::vector<int> SheetFrames(int frames, int count);

// Builds a contact sheet: one column per chosen frame, the input above the
// output, over a grey checkerboard so that transparency shows.
class ContactSheet {
public:
    ContactSheet(int frames, int columns = 6, int thumbWidth = 200);
    bool Wants(int frame) const;
    // Both pictures premultiplied, bottom-up.
    void Add(int frame, const Picture& input, const Picture& output);
    // The sheet: opaque, bottom-up rows. False without any frame.
    bool Compose(Picture& sheet, std::string* error) const;
    // An opaque PNG, rows top-down as files keep them.
    bool Write(const std::string& path, std::string* error) const;

private:
    struct Column {
        int frame;
        Picture input, output;
    };
    std::vector<int> frames_;
    int thumbWidth_;
    std::vector<Column> columns_;
};

} // namespace qhost
