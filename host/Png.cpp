/*
 * Encodes and decodes the host's PNG frames by hand. WritePng turns bottom-up RGBA rows into
 * top-down rows, each with a zero filter byte, and wraps them in a zlib stream of stored deflate
 * blocks. It then adds the IHDR, IDAT and IEND chunks, each ending in a CRC-32. ReadPng walks
 * those chunks back, checks every CRC and the Adler-32, and accepts only the layout WritePng
 * produces. ToStraightAlpha is a separate pixel pass that callers apply before writing.
 */
#include "host/Png.h"

#include "host/Errors.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qhost {

namespace {

// The fixed eight bytes every PNG file begins with; ReadPng compares a file's first eight bytes to
// them.
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// A stored deflate block's length is a 16-bit field, so longer row data is split into blocks of at
// most this many bytes.
constexpr size_t kMaxStoredBlock = 65535;
constexpr uint32_t kAdlerModulus = 65521;

// Passing a previous result as `crc` continues that checksum, because the value is inverted on the
// way in and on the way out.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0)
{
    // The 256-entry lookup table is built once, on the first call, and shared by every later call.
    static const auto table = [] {
        struct Table {
            uint32_t v[256];
        } t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t.v[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
        crc = table.v[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// The whole buffer is summed at once, so both sums are reduced after every byte to stay below the
// modulus.
uint32_t Adler32(const std::vector<uint8_t>& data)
{
    uint32_t a = 1, b = 0;
    for (uint8_t byte : data) {
        a = (a + byte) % kAdlerModulus;
        b = (b + a) % kAdlerModulus;
    }
    return (b << 16) | a;
}

void PutBigEndian(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

uint32_t GetBigEndian(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Appends one chunk: the length, the type, the data, then a CRC over the type and data only, not
// over the length.
void PutChunk(std::vector<uint8_t>& file, const char type[4], const std::vector<uint8_t>& data)
{
    PutBigEndian(file, uint32_t(data.size()));
    const size_t typeAt = file.size();
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), data.begin(), data.end());
    PutBigEndian(file, Crc32(&file[typeAt], 4 + data.size()));
}

// The zlib stream of the image rows: each row starts with filter type 0.
std::vector<uint8_t> StoredZlibStream(int width, int height, const std::vector<uint8_t>& rgbaBottomUp)
{
    // Example at 640x360: rows of 2560 bytes plus one filter byte each, 2561 * 360 = 921960 raw
    // bytes.
    const size_t rowBytes = size_t(width) * 4;
    std::vector<uint8_t> raw;
    raw.reserve((rowBytes + 1) * size_t(height));
    // Walking y downward puts the buffer's last row first, because PNG rows run top-down.
    for (int y = height - 1; y >= 0; --y) {
        raw.push_back(0);
        const uint8_t* row = &rgbaBottomUp[size_t(y) * rowBytes];
        raw.insert(raw.end(), row, row + rowBytes);
    }
    std::vector<uint8_t> z = {0x78, 0x01}; // deflate, 32 KiB window, no dictionary
    size_t at = 0;
    // do-while emits at least one block. The 921960 bytes above become 14 full blocks and a final
    // block of 4470 bytes, each with a 5-byte header.
    do {
        const size_t n = std::min(kMaxStoredBlock, raw.size() - at);
        const bool last = at + n == raw.size();
        z.push_back(last ? 1 : 0); // BFINAL, BTYPE 00 = stored
        // LEN is little-endian, followed by NLEN, its one's complement, which InflateStored
        // checks.
        z.push_back(uint8_t(n));
        z.push_back(uint8_t(n >> 8));
        z.push_back(uint8_t(~n));
        z.push_back(uint8_t(~n >> 8));
        z.insert(z.end(), raw.begin() + std::ptrdiff_t(at), raw.begin() + std::ptrdiff_t(at + n));
        at += n;
    } while (at < raw.size());
    // The zlib trailer is big-endian, unlike the block lengths.
    PutBigEndian(z, Adler32(raw));
    return z;
}

// Undoes StoredZlibStream; false for anything it would not have written.
bool InflateStored(const std::vector<uint8_t>& z, std::vector<uint8_t>& raw, std::string* why)
{
    // Needs at least the 2 header bytes, one block header and the 4-byte trailer. It requires the
    // deflate method, a header divisible by 31 and no preset dictionary.
    if (z.size() < 6 || (z[0] & 0x0F) != 8 || ((z[0] << 8) | z[1]) % 31 != 0 || (z[1] & 0x20))
        return Fail(why, "not a plain zlib stream");
    size_t at = 2;
    for (bool last = false; !last;) {
        if (at + 5 > z.size())
            return Fail(why, "deflate data ends early");
        // `raw` is appended to, not cleared, so the caller passes it empty.
        last = z[at] & 1;
        // The two type bits must be zero (stored). Any other bit above BFINAL also makes this
        // refuse the block.
        if ((z[at] >> 1) != 0)
            return Fail(why, "compressed deflate blocks are not supported (only stored blocks)");
        const size_t n = size_t(z[at + 1]) | size_t(z[at + 2]) << 8;
        const size_t complement = size_t(z[at + 3]) | size_t(z[at + 4]) << 8;
        if ((n ^ 0xFFFF) != complement || at + 5 + n > z.size())
            return Fail(why, "broken stored deflate block");
        raw.insert(raw.end(), z.begin() + std::ptrdiff_t(at + 5), z.begin() + std::ptrdiff_t(at + 5 + n));
        at += 5 + n;
    }
    // Bytes after the Adler-32 trailer are ignored.
    if (at + 4 > z.size() || GetBigEndian(&z[at]) != Adler32(raw))
        return Fail(why, "Adler-32 mismatch");
    return true;
}

} // namespace

std::vector<uint8_t> ToStraightAlpha(const std::vector<uint8_t>& rgbaPremultiplied)
{
    std::vector<uint8_t> out(rgbaPremultiplied.size());
    // Any trailing bytes short of a whole pixel stay zero in the output.
    for (size_t i = 0; i + 3 < rgbaPremultiplied.size(); i += 4) {
        const unsigned a = rgbaPremultiplied[i + 3];
        for (size_t c = 0; c < 3; ++c) {
            const unsigned v = rgbaPremultiplied[i + c];
            // Rounds to nearest and clamps. Example: v 64 with a 128 gives (16320 + 64) / 128 =
            // 128. Colour above alpha is clamped to 255.
            out[i + c] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (v * 255u + a / 2) / a));
        }
        out[i + 3] = static_cast<uint8_t>(a);
    }
    return out;
}

bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba, std::string* error)
{
    // Extra bytes in `rgba` beyond width * height * 4 are ignored.
    if (width <= 0 || height <= 0 || rgba.size() < size_t(width) * size_t(height) * 4)
        return Fail(error, "bad picture size for " + path);
    std::vector<uint8_t> file(std::begin(kSignature), std::end(kSignature));
    std::vector<uint8_t> header;
    PutBigEndian(header, uint32_t(width));
    PutBigEndian(header, uint32_t(height));
    header.insert(header.end(), {8, 6, 0, 0, 0}); // 8 bits, RGBA, deflate, filter set 0, not interlaced
    PutChunk(file, "IHDR", header);
    PutChunk(file, "IDAT", StoredZlibStream(width, height, rgba));
    PutChunk(file, "IEND", {});

    // The whole file is built in memory first, then written in one go, truncating any file already
    // there.
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    if (!out)
        return Fail(error, "cannot write " + path);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    out.close();
    // A write error only shows once the stream is closed, so success is judged after close().
    return out ? true : Fail(error, "cannot finish " + path);
}

bool ReadPng(const std::string& path, int* width, int* height, std::vector<uint8_t>& rgba, std::string* error)
{
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    if (!in)
        return Fail(error, "cannot read " + path);
    // The whole file is read into memory before any chunk is parsed.
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 8 || !std::equal(std::begin(kSignature), std::end(kSignature), file.begin()))
        return Fail(error, path + ": not a PNG file");

    std::vector<uint8_t> header, z;
    bool ended = false;
    // Chunks are read until IEND. A file without one ends in the truncation error.
    for (size_t at = 8; !ended;) {
        if (at + 12 > file.size())
            return Fail(error, path + ": truncated");
        const size_t length = GetBigEndian(&file[at]);
        // Written as a subtraction so a huge length cannot overflow. It guarantees the data and
        // its 4-byte CRC lie inside the file.
        if (length > file.size() - at - 12)
            return Fail(error, path + ": truncated");
        const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        const uint8_t* data = &file[at + 8];
        if (GetBigEndian(data + length) != Crc32(&file[at + 4], 4 + length))
            return Fail(error, path + ": CRC mismatch in " + type);
        // A second IHDR replaces the first. IDAT data is concatenated in order, and every other
        // chunk is skipped once its CRC has matched.
        if (type == "IHDR")
            header.assign(data, data + length);
        else if (type == "IDAT")
            z.insert(z.end(), data, data + length);
        ended = type == "IEND";
        at += 12 + length;
    }
    // The five IHDR bytes after width and height must be exactly those WritePng writes.
    const uint8_t rgba8[5] = {8, 6, 0, 0, 0};
    if (header.size() != 13 || !std::equal(rgba8, rgba8 + 5, header.begin() + 8))
        return Fail(error, path + ": not an 8-bit RGBA PNG without interlacing");
    const uint32_t w = GetBigEndian(&header[0]), h = GetBigEndian(&header[4]);
    // 16384 is the same upper bound that the preview's --size accepts.
    if (w == 0 || h == 0 || w > 16384 || h > 16384)
        return Fail(error, path + ": bad picture size");

    std::vector<uint8_t> raw;
    std::string why;
    if (!InflateStored(z, raw, &why))
        return Fail(error, path + ": " + why);
    const size_t rowBytes = size_t(w) * 4;
    // Exactly one filter byte plus one row of pixels per line; anything shorter or longer is
    // refused.
    if (raw.size() != (rowBytes + 1) * h)
        return Fail(error, path + ": image data has the wrong size");
    rgba.assign(rowBytes * h, 0);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* row = &raw[size_t(y) * (rowBytes + 1)];
        if (row[0] != 0)
            return Fail(error, path + ": row filters are not supported");
        // File row y goes to buffer row h - 1 - y, undoing the flip WritePng made. `rgba` may be
        // partly filled if a later row fails. Width and height are set only on success.
        std::copy(row + 1, row + 1 + rowBytes, &rgba[size_t(h - 1 - y) * rowBytes]);
    }
    *width = int(w);
    *height = int(h);
    return true;
}

} // namespace qhost
