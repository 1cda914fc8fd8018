// The picture depends only on the input and the parameters: not on how large
// the host's texture around the picture is, not on what memory the GPU hands
// out for new targets, not on which instance draws it.
#include "effects/echo/PRAX_Echo.h"
#include "ffgl/FBO.h"
#include "support/EffectHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using qtest::EffectHarness;
using qtest::HostTarget;
using qtest::RGBA;

using Params = std::vector<std::pair<const char*, float>>;

// Time follows the host for as long as this lives, so that the rim tube's
// drifting lumps are the same for every instance.
struct HostClock {
    HostClock() { ffglqs::Plugin::FollowHostClockForTesting(true); }
    ~HostClock() { ffglqs::Plugin::FollowHostClockForTesting(false); }
};

// Moving content to every edge, with a subject in its alpha and a bright
// band that crosses the frame.
std::vector<RGBA> Scene(int frame, int w, int h)
{
    std::vector<RGBA> px(static_cast<size_t>(w) * h);
    const float sx = 9.0f * std::sin(frame * 0.6f), sy = 4.0f * std::sin(frame * 0.4f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float u = (x + sx) / 7.0f, v = (y + sy) / 5.0f;
            const float a = 0.5f + 0.5f * std::tanh(3.0f * std::sin(u * 0.5f) * std::sin(v * 0.6f + 0.4f));
            const float r = 0.5f + 0.5f * std::sin(u), g = 0.5f + 0.5f * std::cos(v), b = x > w - 10 ? 1.0f : 0.3f;
            px[static_cast<size_t>(y) * w + x] = {r * a, g * a, b * a, a};
        }
    return px;
}

// How the host made its input texture: its padding beyond the picture, what
// the padding holds, its format and its wrap mode.
struct HostTexture {
    int padX = 0, padY = 0;
    GLenum wrap = GL_CLAMP_TO_EDGE;
    GLenum format = GL_RGBA8;
    RGBA fill = {1, 0, 1, 1}; // bright opaque magenta
};

std::string Describe(const HostTexture& t)
{
    const char* wrap = t.wrap == GL_REPEAT ? "REPEAT" : "CLAMP";
    return std::to_string(t.padX) + "x" + std::to_string(t.padY) + " padding, " + wrap + ", fill " +
           std::to_string(t.fill.r);
}

// The host's input: the picture in the lower-left corner of a texture that
// may be larger, with the fill in the rest.
class HostInput {
public:
    HostInput(int w, int h, const HostTexture& t)
        : w_(w), h_(h), t_(t),
          texture_(w + t.padX, h + t.padY, std::vector<RGBA>(static_cast<size_t>(w + t.padX) * (h + t.padY)),
                   t.format)
    {
        texture_.SetWrap(t.wrap);
    }
    void Show(const std::vector<RGBA>& picture)
    {
        const int tw = w_ + t_.padX, th = h_ + t_.padY;
        std::vector<RGBA> full(static_cast<size_t>(tw) * th, t_.fill);
        for (int y = 0; y < h_; ++y)
            std::copy_n(&picture[static_cast<size_t>(y) * w_], w_, &full[static_cast<size_t>(y) * tw]);
        texture_.Upload(full);
    }
    FFGLTextureStruct Info() const
    {
        FFGLTextureStruct info = texture_.Info();
        info.Width = static_cast<FFUInt32>(w_);
        info.Height = static_cast<FFUInt32>(h_);
        return info;
    }

private:
    int w_, h_;
    HostTexture t_;
    qtest::TestTexture texture_;
};

// Every frame of one instance, read from a float target.
std::vector<std::vector<RGBA>> RenderFrames(int w, int h, const HostTexture& texture, const Params& params,
                                            int frames)
{
    EffectHarness<PRAX_Echo> fx(w, h);
    EXPECT_TRUE(fx.Ok());
    for (const auto& p : params)
        fx.Set(p.first, p.second);
    HostInput input(w, h, texture);
    HostTarget out(w, h);
    std::vector<std::vector<RGBA>> shown;
    for (int f = 0; f < frames; ++f) {
        input.Show(Scene(f, w, h));
        fx.SetTime(1.0 + f / 60.0);
        out.Clear();
        const FFGLTextureStruct info = input.Info();
        EXPECT_EQ(fx.Render(&info, out), FF_SUCCESS);
        shown.push_back(out.Read());
    }
    return shown;
}

std::string Describe(const Params& params)
{
    std::string text;
    for (const auto& p : params)
        text += std::string(p.first) + "=" + std::to_string(p.second).substr(0, 4) + " ";
    return text;
}

// The largest channel difference over all frames, and where.
struct Difference {
    float worst = 0.0f;
    size_t frame = 0, pixel = 0;
};

Difference Compare(const std::vector<std::vector<RGBA>>& a, const std::vector<std::vector<RGBA>>& b)
{
    Difference d;
    for (size_t f = 0; f < a.size() && f < b.size(); ++f)
        for (size_t i = 0; i < a[f].size(); ++i) {
            const RGBA& p = a[f][i];
            const RGBA& q = b[f][i];
            for (float diff : {p.r - q.r, p.g - q.g, p.b - q.b, p.a - q.a}) {
                if (!(std::fabs(diff) <= d.worst)) {
                    d = {std::isnan(diff) ? 1e9f : std::fabs(diff), f, i};
                }
            }
        }
    return d;
}

// Renders each way the host may have made its texture and compares every
// frame with an exact texture of the same format clamped to its edge.
void ExpectTheExactTexturesPicture(int w, int h, const Params& params, const std::vector<HostTexture>& textures,
                                   int frames)
{
    SCOPED_TRACE(Describe(params));
    HostTexture exact;
    exact.format = textures.front().format;
    const auto expected = RenderFrames(w, h, exact, params, frames);
    for (const HostTexture& texture : textures) {
        SCOPED_TRACE(Describe(texture));
        const Difference d = Compare(expected, RenderFrames(w, h, texture, params, frames));
        EXPECT_LE(d.worst, 1.0f / 255.0f + 1e-6f)
            << d.worst * 255.0f << "/255 in frame " << d.frame << " at pixel (" << d.pixel % w << ", "
            << d.pixel / w << ")";
    }
}

// A host texture larger than its picture (odd padding on both axes, filled
// with bright magenta) or left in GL's default REPEAT wrap gives the picture
// of an exact texture clamped to its edge: no read of the input, displaced by
// inertia or not, reaches beyond the picture or wraps round to its other
// edge. Content reaches every edge; debris starts after a few frames.
TEST(PictureInvariance, PaddingAndWrapModeOfTheHostTextureLeaveThePictureAlone)
{
    HostClock hostClock;
    const int w = 64, h = 36;
    std::vector<HostTexture> textures(3);
    textures[0].padX = 37;
    textures[0].padY = 19;
    textures[1].wrap = GL_REPEAT;
    textures[2] = textures[0];
    textures[2].wrap = GL_REPEAT;
    ExpectTheExactTexturesPicture(w, h, {}, textures, 6);
    const Params common = {{"Studio_3D", 1.0f}, {"Debris", 1.0f}, {"Material", 1.0f}, {"Inertia", 2.0f},
                           {"Decay", 0.8f}};
    for (float scope : {0.0f, 1.0f})
        for (float scale : {1.0f, 2.0f, 3.0f}) {
            Params params = common;
            params.push_back({"Scope", scope});
            params.push_back({"Render_Scale", scale});
            ExpectTheExactTexturesPicture(w, h, params, textures, 20);
        }
}

// Hosts pad to powers of two. There the picture's coordinate and its reads
// at a pixel's own position come out as with an exact texture, so a padded
// texture gives the exact texture's frames bit for bit, trails and inertia
// included, where a difference of one rounding would be carried on from frame
// to frame.
TEST(PictureInvariance, PowerOfTwoPaddingGivesTheExactTexturesFramesBitForBit)
{
    HostClock hostClock;
    const int w = 160, h = 90;
    const Params moving = {{"Inertia", 2.0f}, {"Drift_X", 0.3f}, {"Zoom", 0.4f}};
    HostTexture padded;
    padded.padX = 256 - w;
    padded.padY = 128 - h;
    padded.wrap = GL_REPEAT;
    for (const Params& params : {Params{}, moving}) {
        SCOPED_TRACE(Describe(params));
        const Difference d =
            Compare(RenderFrames(w, h, HostTexture{}, params, 30), RenderFrames(w, h, padded, params, 30));
        EXPECT_EQ(d.worst, 0.0f) << d.worst * 255.0f << "/255 in frame " << d.frame << " at pixel (" << d.pixel % w
                                 << ", " << d.pixel / w << ")";
    }
}

// What lies in a float texture's padding never reaches the picture, not
// even NaN or infinity, which a filtered read that gives it weight 0 would
// still turn into NaN.
TEST(PictureInvariance, NaNAndInfinityInAFloatTexturesPaddingNeverReachThePicture)
{
    HostClock hostClock;
    const int w = 97, h = 61; // in a 128 x 80 texture
    std::vector<HostTexture> textures;
    for (float fill : {std::nanf(""), INFINITY, -INFINITY}) {
        HostTexture t;
        t.padX = 128 - w;
        t.padY = 80 - h;
        t.format = GL_RGBA32F;
        t.fill = {fill, fill, fill, fill};
        textures.push_back(t);
    }
    ExpectTheExactTexturesPicture(w, h, {}, textures, 3);
    ExpectTheExactTexturesPicture(
        w, h, {{"Inertia", 2.0f}, {"Motion_Mode", 1.0f}, {"Zoom", 0.6f}, {"Drift_X", 0.4f}, {"Scope", 1.0f}}, textures,
        6);
}

// Fills textures of the sizes and formats the framework allocates with noise
// and frees them, so that the next allocations may be handed that memory.
void FillAndFreeNoise(unsigned seed)
{
    qtest::SharedContext();
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{512, 512}, {480, 270}, {480, 270}, {480, 270}, {480, 270}, {48, 27},
                          {48, 27},   {24, 16},   {96, 1},    {384, 256}, {64, 64}};
    static const std::vector<float> noise = [] {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> value(-2.0f, 2.0f);
        std::vector<float> v(512 * 512 * 4 + 1024);
        for (float& x : v)
            x = value(random);
        return v;
    }();
    std::vector<GLuint> textures;
    for (GLenum format : {GL_RGBA8, GL_RGBA16F, GL_RGBA32F})
        for (const Size& size : sizes) {
            const float* data = noise.data() + (seed * 61u + textures.size() * 4u) % 1024u;
            GLuint texture = 0;
            glGenTextures(1, &texture);
            glBindTexture(GL_TEXTURE_2D, texture);
            glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), size.w, size.h, 0, GL_RGBA, GL_FLOAT, data);
            textures.push_back(texture);
        }
    glBindTexture(GL_TEXTURE_2D, 0);
    glFinish();
    glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
    glFinish();
}

// Two instances, one after the other in one process and each after noise
// was freed, draw the same frames bit for bit: no pass reads a texel that
// nothing has written, whatever the scope, Studio 3D, debris and scale (the
// luma key with the motion reveal, which adds the reveal pair).
// Software rasterisers hand out zeroed memory whatever was freed before, so
// each instance's new targets also start filled with a colour of its own.
TEST(PictureInvariance, InstancesAfterFreedNoiseDrawTheSameFrames)
{
    HostClock hostClock;
    const int w = 48, h = 27;
    // Keeps the shared programs built, so that each instance below does not
    // compile them again: its frames at "50%" with debris build the rest.
    EffectHarness<PRAX_Echo> keeper(w, h);
    ASSERT_TRUE(keeper.Ok());
    for (const auto& p : Params{{"Debris", 1.0f}, {"Material", 2.0f}, {"Render_Scale", 3.0f}})
        keeper.Set(p.first, p.second);
    {
        HostInput input(w, h, HostTexture{});
        HostTarget out(w, h);
        input.Show(Scene(0, w, h));
        const FFGLTextureStruct info = input.Info();
        for (int f = 0; f < 60; ++f)
            ASSERT_EQ(keeper.Render(&info, out), FF_SUCCESS);
    }
    const Params scopes[] = {{{"Scope", 0.0f}}, {{"Scope", 1.0f}, {"Mask_Source", 0.0f}},
                             {{"Scope", 1.0f}, {"Mask_Source", 1.0f}, {"Luma_Key", 0.3f}, {"Motion_Mode", 1.0f}}};
    for (const Params& scope : scopes)
        for (float studio3D : {0.0f, 1.0f})
            for (float debris : {0.0f, 1.0f})
                for (float scale : {1.0f, 3.0f}) {
                    Params params = scope;
                    params.insert(params.end(), {{"Studio_3D", studio3D},
                                                 {"Debris", debris},
                                                 {"Material", 2.0f},
                                                 {"Render_Scale", scale},
                                                 {"Inertia", 2.0f}});
                    SCOPED_TRACE(Describe(params));
                    FillAndFreeNoise(1);
                    ffglex::FFGLFBO::FillNewTargetsForTesting(1);
                    const auto first = RenderFrames(w, h, HostTexture{}, params, 18);
                    FillAndFreeNoise(2);
                    ffglex::FFGLFBO::FillNewTargetsForTesting(2);
                    const auto second = RenderFrames(w, h, HostTexture{}, params, 18);
                    ffglex::FFGLFBO::FillNewTargetsForTesting(0);
                    const Difference d = Compare(first, second);
                    EXPECT_EQ(d.worst, 0.0f) << d.worst * 255.0f << "/255 in frame " << d.frame << " at pixel ("
                                             << d.pixel % w << ", " << d.pixel / w << ")";
                }
}

}  // namespace
