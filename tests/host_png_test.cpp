// The host's own PNG files and the frame comparison that decides whether two
// builds of a plug-in render alike. libpng stands in as an independent codec.
#include "host/FrameCompare.h"
#include "host/Png.h"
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

TEST(HostPngTest, ReaderRefusesWhatItCannotReadCorrectly)
{
    const std::string dir = TestDir();
    const int w = 16, h = 8;
    const std::vector<uint8_t> picture = Picture(w, h);
    std::string error;
    ASSERT_TRUE(qhost::WritePng(dir + "/good.png", w, h, picture, &error)) << error;

    // One flipped pixel byte in the file.
    std::ifstream in(dir + "/good.png", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes[bytes.size() / 2] ^= 0x10;
    std::ofstream(dir + "/corrupt.png", std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));

    // A valid PNG with compressed deflate blocks, as other tools write them.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(&image, (dir + "/libpng.png").c_str(), 0, picture.data(), 0, nullptr));

    for (const char* name : {"corrupt.png", "libpng.png", "missing.png"}) {
        int rw = 0, rh = 0;
        std::vector<uint8_t> back;
        error.clear();
        EXPECT_FALSE(qhost::ReadPng(dir + "/" + name, &rw, &rh, back, &error)) << name;
        EXPECT_NE(error.find(name), std::string::npos) << error;
    }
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
