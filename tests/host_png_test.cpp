// The host's PNG files (through libpng) and the frame comparison that decides whether two
// builds of a plug-in render alike. libpng stands in as an independent codec.
#include "host/core/ClipIO.h"
#include "host/compare/FrameCompare.h"
#include "host/core/Png.h"
#include "host_test_support.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string TestDir()
{
    const std::string dir = std::string(QIVI_BINARY_DIR) + "/host_png_test/" +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Every byte differs from its neighbours, so a shifted row or block shows.
std::vector<uint8_t> Picture(int w, int h, int seed = 0)
{
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = uint8_t((i * 7 + i / 251 + size_t(seed)) & 0xFF);
    return px;
}

TEST(HostPngTest, FilesRoundTripThroughLibpngAndTheHostReader)
{
    const std::string dir = TestDir();
    // 150 x 120 x 4 + rows is more than one stored deflate block (64 KiB).
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {150, 120}, {3, 7}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const std::vector<uint8_t> picture = Picture(w, h);
        const std::string path = dir + "/picture.png";
        std::string error;
        ASSERT_TRUE(qhost::WritePng(path, w, h, picture, &error)) << error;

        int lw = 0, lh = 0;
        EXPECT_EQ(hosttest::ReadPngWithLibpng(path, &lw, &lh), picture);
        EXPECT_EQ(lw, w);
        EXPECT_EQ(lh, h);

        int rw = 0, rh = 0;
        std::vector<uint8_t> back;
        ASSERT_TRUE(qhost::ReadPng(path, &rw, &rh, back, &error)) << error;
        EXPECT_EQ(back, picture);
        EXPECT_EQ(rw, w);
        EXPECT_EQ(rh, h);
    }
}

// The pixel formats other tools write (ffmpeg writes RGB24, RGBA and 16-bit
// PNGs, compressed and filtered), each read as the RGBA it shows; a damaged
// or missing file is refused with its name.
TEST(HostPngTest, ReadsEveryPixelFormatAndRefusesDamage)
{
    const std::string dir = TestDir();
    const int w = 5, h = 3;
    // Black, white and one grey level: values every format holds exactly.
    auto level = [](int x, int y) { return uint8_t((x + y) % 3 == 0 ? 0 : (x + y) % 3 == 1 ? 255 : 128); };
    const struct {
        const char* name;
        png_uint_32 format;
        int bytes; // per component
    } formats[] = {
        {"rgb", PNG_FORMAT_RGB, 1},           {"rgba", PNG_FORMAT_RGBA, 1},
        {"grey", PNG_FORMAT_GRAY, 1},         {"grey_alpha", PNG_FORMAT_GA, 1},
        {"bgr", PNG_FORMAT_BGR, 1},           {"rgba16", PNG_FORMAT_LINEAR_RGB_ALPHA, 2},
        {"grey16", PNG_FORMAT_LINEAR_Y, 2},   {"palette", PNG_FORMAT_RGB_COLORMAP, 1},
    };
    for (const auto& f : formats) {
        SCOPED_TRACE(f.name);
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = w;
        image.height = h;
        image.format = f.format;
        const int channels = int(PNG_IMAGE_SAMPLE_CHANNELS(f.format));
        const bool mapped = (f.format & PNG_FORMAT_FLAG_COLORMAP) != 0;
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> colormap = {0, 0, 0, 255, 255, 255, 128, 128, 128};
        std::vector<uint16_t> words;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const uint8_t v = level(x, y);
                if (mapped) {
                    bytes.push_back(uint8_t(v == 0 ? 0 : v == 255 ? 1 : 2));
                    continue;
                }
                for (int c = 0; c < channels; ++c) {
                    const bool alpha = (f.format & PNG_FORMAT_FLAG_ALPHA) && c == channels - 1;
                    // 16-bit files are linear: only black and white keep their value.
                    const uint8_t value = alpha ? 255 : f.bytes == 2 && v == 128 ? 255 : v;
                    bytes.push_back(value);
                    words.push_back(uint16_t(value * 257));
                }
            }
        }
        image.colormap_entries = mapped ? 3 : 0;
        const std::string path = dir + "/" + f.name + ".png";
        const void* pixels = f.bytes == 2 ? static_cast<const void*>(words.data()) : bytes.data();
        ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels, 0, mapped ? colormap.data() : nullptr))
            << image.message;
        int rw = 0, rh = 0;
        std::vector<uint8_t> back;
        std::string error;
        ASSERT_TRUE(qhost::ReadPng(path, &rw, &rh, back, &error, qhost::RowOrder::TopDown)) << error;
        ASSERT_EQ(rw, w);
        ASSERT_EQ(rh, h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const uint8_t v = f.bytes == 2 && level(x, y) == 128 ? 255 : level(x, y);
                const uint8_t* px = &back[(size_t(y) * w + x) * 4];
                EXPECT_EQ(std::vector<int>(px, px + 4), (std::vector<int>{v, v, v, 255})) << x << "," << y;
            }
        }
    }

    // One flipped byte in the middle of a file.
    std::ifstream in(dir + "/rgba.png", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes[bytes.size() / 2] ^= 0x10;
    std::ofstream(dir + "/corrupt.png", std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    std::ofstream(dir + "/cut.png", std::ios::binary).write(bytes.data(), std::streamsize(bytes.size() / 2));
    for (const char* name : {"corrupt.png", "cut.png", "missing.png"}) {
        int rw = 0, rh = 0;
        std::vector<uint8_t> back;
        std::string error;
        EXPECT_FALSE(qhost::ReadPng(dir + "/" + name, &rw, &rh, back, &error)) << name;
        EXPECT_NE(error.find(name), std::string::npos) << error;
    }
}

// A frame is compressed as other tools compress it: a smooth 1920x1080
// picture takes a small part of its 8 MB of pixels (stored blocks took all).
TEST(HostPngTest, FramesAreCompressed)
{
    const std::string dir = TestDir();
    const int w = 1920, h = 1080;
    std::vector<uint8_t> picture(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = &picture[(size_t(y) * w + x) * 4];
            px[0] = uint8_t(x * 255 / w);
            px[1] = uint8_t(y * 255 / h);
            px[2] = uint8_t((x / 64 + y / 64) % 2 ? 200 : 40);
            px[3] = 255;
        }
    std::string error;
    ASSERT_TRUE(qhost::WritePng(dir + "/frame.png", w, h, picture, &error)) << error;
    EXPECT_LT(fs::file_size(dir + "/frame.png"), picture.size() / 20);
}

struct Folders {
    std::string a, b;
};

Folders TwoFolders(const std::string& dir)
{
    Folders f{dir + "/a", dir + "/b"};
    fs::create_directories(f.a);
    fs::create_directories(f.b);
    return f;
}

void Write(const std::string& path, int w, int h, const std::vector<uint8_t>& px)
{
    std::string error;
    ASSERT_TRUE(qhost::WritePng(path, w, h, px, &error)) << error;
}

TEST(HostPngTest, ComparisonFindsTheWorstChannelAndHonoursTheTolerance)
{
    const Folders f = TwoFolders(TestDir());
    const int w = 8, h = 4;
    std::vector<uint8_t> picture = Picture(w, h);
    // Pixel (5, 1) from the top is row h - 2 from the bottom; its blue goes
    // from 100 to 103, and the first byte changes by 1.
    uint8_t& blue = picture[(size_t(h - 2) * w + 5) * 4 + 2];
    blue = 100;
    picture[0] = 50;
    for (const char* name : {"frame_0000.png", "frame_0001.png"})
        Write(f.a + "/" + name, w, h, picture);
    Write(f.b + "/frame_0000.png", w, h, picture);
    blue = 103;
    picture[0] = 51;
    Write(f.b + "/frame_0001.png", w, h, picture);

    qhost::FrameComparison result;
    std::string error;
    ASSERT_TRUE(qhost::CompareFrameFolders(f.a, f.b, 2, result, &error)) << error;
    EXPECT_EQ(result.framesCompared, 2);
    EXPECT_EQ(result.worstDifference, 3);
    EXPECT_EQ(result.worstFrame, "frame_0001.png");
    EXPECT_EQ(result.worstX, 5);
    EXPECT_EQ(result.worstY, 1);
    EXPECT_EQ(result.valuesOverTolerance, 1);
    EXPECT_FALSE(result.Matches());

    ASSERT_TRUE(qhost::CompareFrameFolders(f.a, f.b, 3, result, &error)) << error;
    EXPECT_TRUE(result.Matches());
}

TEST(HostPngTest, ComparisonReportsFramesItCannotCompare)
{
    const std::string dir = TestDir();
    const Folders f = TwoFolders(dir);
    Write(f.a + "/frame_0000.png", 4, 4, Picture(4, 4));
    Write(f.b + "/frame_0000.png", 4, 2, Picture(4, 2)); // other size
    Write(f.a + "/frame_0001.png", 4, 4, Picture(4, 4)); // only in a
    Write(f.b + "/frame_0002.png", 4, 4, Picture(4, 4)); // only in b

    qhost::FrameComparison result;
    std::string error;
    ASSERT_TRUE(qhost::CompareFrameFolders(f.a, f.b, 255, result, &error)) << error;
    EXPECT_EQ(result.framesCompared, 0);
    EXPECT_EQ(result.problems.size(), 3u);
    EXPECT_FALSE(result.Matches()) << "a missing frame is a mismatch at any tolerance";

    fs::create_directories(dir + "/empty");
    EXPECT_FALSE(qhost::CompareFrameFolders(dir + "/empty", f.b, 0, result, &error)) << "nothing to compare";
    EXPECT_FALSE(qhost::CompareFrameFolders(dir + "/absent", f.b, 0, result, &error));
}

// f2 plays before f10, as file managers and ffmpeg's %d patterns order them.
TEST(HostPngTest, FrameFoldersPlayInNumberOrder)
{
    const std::string dir = TestDir();
    const std::vector<int> numbers = {1, 2, 9, 10, 11, 100};
    for (int n : {10, 1, 100, 11, 2, 9}) // each frame as wide as its number
        Write(dir + "/f" + std::to_string(n) + ".png", n, 1, Picture(n, 1));
    std::string error;
    auto clip = qhost::OpenFrameClip(dir, &error);
    ASSERT_TRUE(clip) << error;
    for (int n : numbers) {
        qhost::Picture p;
        ASSERT_TRUE(clip->Next(p, &error)) << error;
        EXPECT_EQ(p.width, n);
    }
}

int RunCompareCli(const Folders& f, const std::string& tolerance)
{
    const std::string command = std::string("'") + QIVI_HOST_CLI_PATH + "' compare '" + f.a + "' '" + f.b +
                                "' --tolerance " + tolerance + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HostPngTest, CompareCommandFailsOnDifferentFrames)
{
    const Folders f = TwoFolders(TestDir());
    std::vector<uint8_t> picture = Picture(4, 4);
    Write(f.a + "/frame_0000.png", 4, 4, picture);
    picture[9] ^= 8;
    Write(f.b + "/frame_0000.png", 4, 4, picture);
    EXPECT_EQ(RunCompareCli(f, "7"), 1);
    EXPECT_EQ(RunCompareCli(f, "8"), 0);
    EXPECT_EQ(RunCompareCli(f, "x"), 2);
}

} // namespace
