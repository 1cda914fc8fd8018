// PNG files of the host's frames, without an image library: frames are
// written as 8-bit RGBA with stored (uncompressed) deflate blocks, which every
// PNG reader accepts, and read back for comparing two runs. The same code runs
// on every platform, so a Linux and a Windows run write the same bytes for the
// same pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qhost {

// Writes an RGBA8 PNG; rows are flipped to the file's top-down order.
bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgbaBottomUp,
              std::string* error);

// PNG holds straight (not premultiplied) alpha: converts the frames' premultiplied
// bytes so that viewers show the colours the plug-in meant. Colour under zero
// alpha becomes black.
std::vector<uint8_t> ToStraightAlpha(const std::vector<uint8_t>& rgbaPremultiplied);

// Reads a PNG as WritePng writes it (RGBA8, not interlaced, stored deflate
// blocks, no row filters) back into bottom-up rows. Checksums are verified;
// any other encoding is refused with an error rather than misread.
bool ReadPng(const std::string& path, int* width, int* height, std::vector<uint8_t>& rgbaBottomUp,
             std::string* error);

} // namespace qhost
