// Faster passes must keep the picture: the echo over the moving test scene
// and over a panning picture that reaches every edge, 40 frames in, compared
// with stored frames.
// Within 1/255 on 99.9 % of the channels and within 4/255 everywhere.
//
// The stored frames hold the premultiplied float output as 16-bit values
// (zlib-compressed), so the comparison sees what the plug-in wrote, not a
// straight-alpha round trip. QIVI_WRITE_REFERENCE=1 writes them anew; do that
// only for a deliberate change of the picture.
#include "effects/echo/PRAX_Echo.h"
#include "host/core/Frames.h"
#include "support/EffectHarness.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

using qtest::EffectHarness;
using qtest::HostTarget;
using qtest::RGBA;

constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr int kFrames = 40;
constexpr char kMagic[8] = {'Q', 'R', 'E', 'F', '1', '6', '\n', '\0'};

// A picture that fills the frame to every edge and pans back and forth, with
// an alpha pattern for the subject mask: the field passes' border texels
// carry as much flow as the middle does.
void PanningScene(int frame, int width, int height, std::vector<uint8_t>& rgba)
{
    rgba.resize(static_cast<size_t>(width) * height * 4);
    const double sx = 30.0 * std::sin(frame * 0.25), sy = 12.0 * std::sin(frame * 0.17);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = (x + 0.5 + sx) / 13.0, v = (y + 0.5 + sy) / 11.0;
            const double r = 0.5 + 0.5 * std::tanh(2.0 * std::sin(u) * std::cos(v * 1.3));
            const double g = 0.5 + 0.5 * std::tanh(1.5 * std::sin(u * 0.7 + v));
            const double b = 0.5 + 0.5 * std::cos(u * 1.9 - v * 0.4);
            const double a = 0.5 + 0.5 * std::tanh(3.0 * std::sin(u * 0.45 - 0.3) * std::sin(v * 0.6 + 0.2));
            uint8_t* px = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            const double straight[3] = {r, g, b};
            for (int c = 0; c < 3; ++c)
                px[c] = static_cast<uint8_t>(std::lround(straight[c] * a * 255.0));
            px[3] = static_cast<uint8_t>(std::lround(a * 255.0));
        }
}

using SceneFunction = void (*)(int, int, int, std::vector<uint8_t>&);

struct ReferenceCase {
    const char* file;
    std::vector<std::pair<const char*, float>> params;
    SceneFunction scene = qhost::TestScene::Render;
};

// Names the case by its file in test listings instead of its bytes.
void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.file; }

std::string ReferencePath(const char* file) { return std::string(QIVI_SOURCE_DIR) + "/tests/reference/" + file; }

// Runs the echo over the test scene the way a host does at 60 frames a second.
std::vector<RGBA> RenderEcho(const ReferenceCase& c)
{
    EffectHarness<PRAX_Echo> fx(kWidth, kHeight);
    EXPECT_TRUE(fx.Ok());
    for (const auto& p : c.params)
        fx.Set(p.first, p.second);
    qhost::InputTexture input(kWidth, kHeight);
    HostTarget out(kWidth, kHeight);
    std::vector<uint8_t> scene;
    for (int f = 0; f < kFrames; ++f) {
        c.scene(f, kWidth, kHeight, scene);
        input.Upload(scene);
        fx.SetTime(f / 60.0);
        out.Clear();
        EXPECT_EQ(fx.Render(&input.Texture(), out), FF_SUCCESS);
    }
    return out.Read();
}

std::vector<uint16_t> Quantise(const std::vector<RGBA>& px)
{
    std::vector<uint16_t> q;
    q.reserve(px.size() * 4);
    for (const RGBA& p : px)
        for (float v : {p.r, p.g, p.b, p.a})
            q.push_back(static_cast<uint16_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535.0f)));
    return q;
}

bool WriteReference(const std::string& path, const std::vector<uint16_t>& values)
{
    uLongf packedSize = compressBound(static_cast<uLong>(values.size() * 2));
    std::vector<Bytef> packed(packedSize);
    if (compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(values.data()),
                  static_cast<uLong>(values.size() * 2), Z_BEST_COMPRESSION) != Z_OK)
        return false;
    std::ofstream file(path, std::ios::binary);
    const int32_t size[2] = {kWidth, kHeight};
    file.write(kMagic, sizeof kMagic);
    file.write(reinterpret_cast<const char*>(size), sizeof size);
    file.write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packedSize));
    return static_cast<bool>(file);
}

// Values in channel order, rows bottom-up; empty when the file is missing or
// does not hold a 320 x 180 frame.
std::vector<uint16_t> ReadReference(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t header = sizeof kMagic + 2 * sizeof(int32_t);
    if (bytes.size() < header || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return {};
    int32_t size[2];
    std::memcpy(size, bytes.data() + sizeof kMagic, sizeof size);
    if (size[0] != kWidth || size[1] != kHeight)
        return {};
    std::vector<uint16_t> values(static_cast<size_t>(kWidth) * kHeight * 4);
    uLongf unpackedSize = static_cast<uLongf>(values.size() * 2);
    if (uncompress(reinterpret_cast<Bytef*>(values.data()), &unpackedSize,
                   reinterpret_cast<const Bytef*>(bytes.data() + header), static_cast<uLong>(bytes.size() - header)) !=
            Z_OK ||
        unpackedSize != values.size() * 2)
        return {};
    return values;
}

class ReferenceFrames : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(ReferenceFrames, StayWithinTolerance)
{
    const ReferenceCase& c = GetParam();
    const std::vector<RGBA> frame = RenderEcho(c);
    const char* write = std::getenv("QIVI_WRITE_REFERENCE");
    if (write && std::string(write) == "1") {
        ASSERT_TRUE(WriteReference(ReferencePath(c.file), Quantise(frame)));
        GTEST_SKIP() << "wrote " << ReferencePath(c.file);
    }
    const std::vector<uint16_t> reference = ReadReference(ReferencePath(c.file));
    ASSERT_EQ(reference.size(), frame.size() * 4) << "missing or unreadable " << ReferencePath(c.file);

    // The stored values carry half a 16-bit step of rounding.
    const double slack = 0.5 / 65535.0;
    size_t overOne = 0;
    double worst = 0.0;
    size_t worstIndex = 0;
    bool finite = true;
    for (size_t i = 0; i < frame.size(); ++i) {
        const float got[4] = {frame[i].r, frame[i].g, frame[i].b, frame[i].a};
        for (int ch = 0; ch < 4; ++ch) {
            finite = finite && std::isfinite(got[ch]);
            const double diff = std::fabs(got[ch] - reference[i * 4 + ch] / 65535.0);
            if (diff > 1.0 / 255.0 + slack)
                ++overOne;
            if (diff > worst) {
                worst = diff;
                worstIndex = i;
            }
        }
    }
    ASSERT_TRUE(finite);
    const size_t channels = frame.size() * 4;
    std::printf("reference %s: worst %.2f/255, %zu of %zu channels over 1/255\n", c.file, worst * 255.0, overOne,
                channels);
    EXPECT_LE(static_cast<double>(overOne), 0.001 * static_cast<double>(channels))
        << overOne << " of " << channels << " channels differ by more than 1/255";
    EXPECT_LE(worst, 4.0 / 255.0 + slack) << "worst difference " << worst * 255.0 << "/255 at pixel ("
                                           << worstIndex % kWidth << ", " << worstIndex / kWidth << ")";
}

const char* const kCaseNames[] = {"Defaults", "PersonMotionInertia", "PanInertia", "PanPersonInertia"};

INSTANTIATE_TEST_SUITE_P(Echo, ReferenceFrames,
                         ::testing::Values(ReferenceCase{"echo_default.q16", {}},
                                           ReferenceCase{"echo_person_motion_inertia.q16",
                                                         {{"Scope", 1.0f}, {"Motion_Mode", 1.0f}, {"Inertia", 1.5f}}},
                                           ReferenceCase{"echo_pan_inertia.q16", {{"Inertia", 2.0f}}, PanningScene},
                                           ReferenceCase{"echo_pan_person_inertia.q16",
                                                         {{"Scope", 1.0f}, {"Inertia", 2.0f}},
                                                         PanningScene}),
                         [](const ::testing::TestParamInfo<ReferenceCase>& param) {
                             return std::string(kCaseNames[param.index]);
                         });

}  // namespace
