// PNG files of the host's frames through libpng, on every platform: frames
// are written as compressed 8-bit RGBA, and any PNG (8 or 16 bits, grey, RGB,
// palette, with or without alpha, as ffmpeg and other tools write them) is
// read as 8-bit RGBA. Files are read and written through the host's UTF-8
// file calls, so every path a user can type works on Windows too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qhost {

enum class RowOrder { TopDown, BottomUp };

// Writes an RGBA8 PNG from rows in `order` (the host keeps its frames
// bottom-up; the file is top-down).
bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba,
              std::string* error, RowOrder order = RowOrder::BottomUp);

// PNG holds straight (not premultiplied) alpha: converts the frames' premultiplied
// bytes so that viewers show the colours the plug-in meant. Colour under zero
// alpha becomes black.
std::vector<uint8_t> ToStraightAlpha(const std::vector<uint8_t>& rgbaPremultiplied);

// Reads any PNG into straight-alpha RGBA8 rows in `order`; a file that is
// not a whole PNG is refused with the reason.
bool ReadPng(const std::string& path, int* width, int* height, std::vector<uint8_t>& rgba, std::string* error,
             RowOrder order = RowOrder::BottomUp);

} // namespace qhost
