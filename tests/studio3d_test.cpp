// Studio 3D through whole frames of the echo effect: the relief block off and
// on, the drop shadow on transparent parts, the key light of a body at rest,
// and the simpler vol3D relief on a flat full-frame field.
#include "effects/echo/PRAX_Echo.h"
#include "support/EffectHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using qtest::EffectHarness;
using qtest::HostTarget;
using qtest::RGBA;
using qtest::TestTexture;

using qtest::Image;
using qtest::ReadTexture;

std::vector<RGBA> Picture(int w, int h, RGBA (*f)(int x, int y, int w, int h))
{
    std::vector<RGBA> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[static_cast<size_t>(y) * w + x] = f(x, y, w, h);
    return px;
}

// Transparent left half, opaque orange right half.
RGBA HalfOrange(int x, int, int w, int)
{
    return x < w / 2 ? RGBA{0, 0, 0, 0} : RGBA{0.8f, 0.4f, 0.2f, 1};
}

// Renders `frames` frames of a still picture through an echo whose own look
// is the identity (Decay 0, Tint 0, Mix 1) and without displacement.
Image RenderEcho(EffectHarness<PRAX_Echo>& fx, const std::vector<RGBA>& picture, int w, int h, int frames = 3)
{
    fx.Set("Decay", 0.0f);
    fx.Set("Tint", 0.0f);
    fx.Set("Inertia", 0.0f);
    TestTexture input(w, h, picture, GL_RGBA32F);
    HostTarget out(w, h);
    const FFGLTextureStruct info = input.Info();
    for (int f = 0; f < frames; ++f) {
        fx.SetTime(1.0 + f / 60.0);
        EXPECT_EQ(fx.Render(&info, out), FF_SUCCESS);
    }
    return Image{w, h, out.Read()};
}

TEST(Studio3D, ZeroLeavesTheEffectAlone)
{
    const int w = 96, h = 16;
    const auto picture = Picture(w, h, HalfOrange);
    struct Case {
        float studio;
        bool changes;
    };
    for (const Case c : {Case{0.0f, false}, Case{0.001f, false}, Case{1.0f, true}}) {
        SCOPED_TRACE(testing::Message() << "Studio_3D " << c.studio);
        EffectHarness<PRAX_Echo> fx(w, h);
        ASSERT_TRUE(fx.Ok());
        fx.Set("Studio_3D", c.studio);
        const Image out = RenderEcho(fx, picture, w, h);
        float change = 0.0f;
        for (size_t i = 0; i < picture.size(); ++i)
            change = std::max({change, std::abs(out.px[i].r - picture[i].r), std::abs(out.px[i].g - picture[i].g),
                               std::abs(out.px[i].b - picture[i].b), std::abs(out.px[i].a - picture[i].a)});
        if (c.changes)
            EXPECT_GT(change, 0.1f);
        else
            EXPECT_LT(change, 1e-5f);
    }
}

// sh = 0.55 smoothstep(0.05, 0.55, b) + 0.35 smoothstep(0.3, 0.6, b) read up
// and to the left; with b = 1 everywhere (Full Frame) that is 0.9 on every
// pixel, edges included, and a transparent pixel gets alpha 0.9 * 0.7 * Studio_3D.
// A bright disc with a soft edge on black: opaque black for the luma key,
// transparent for the alpha mask. A NaN texel sits on the disc's edge.
RGBA BrightDisc(int x, int y, int w, int h)
{
    const float dx = (static_cast<float>(x) + 0.5f - 0.5f * static_cast<float>(w)) / (0.3f * static_cast<float>(h));
    const float dy = (static_cast<float>(y) + 0.5f - 0.5f * static_cast<float>(h)) / (0.3f * static_cast<float>(h));
    const float inside = std::min(std::max((1.2f - std::sqrt(dx * dx + dy * dy)) / 0.4f, 0.0f), 1.0f);
    return RGBA{0.95f * inside, 0.8f * inside, 0.3f * inside, inside};
}

// Every pixel that leaves the plug-in is valid premultiplied colour, also
// after the relief lights a Person subject: read from a float target, where
// nothing is clamped, and from RGBA8, where colour above alpha is a fringe.
TEST(Studio3D, PersonReliefLeavesOnlyValidPremultipliedColour)
{
    const int w = 64, h = 32;
    auto picture = Picture(w, h, BrightDisc);
    struct Case {
        const char* name;
        float maskSource;
        RGBA background;
        GLenum target;
    };
    const Case cases[] = {
        {"Luma Key over black, float target", 1.0f, {0, 0, 0, 1}, GL_RGBA32F},
        {"Luma Key over black, RGBA8 target", 1.0f, {0, 0, 0, 1}, GL_RGBA8},
        {"Alpha, float target", 0.0f, {0, 0, 0, 0}, GL_RGBA32F},
        {"Alpha, RGBA8 target", 0.0f, {0, 0, 0, 0}, GL_RGBA8},
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (RGBA& p : picture)
            if (p.a == 0.0f)
                p = c.background;
        picture[static_cast<size_t>(h / 2) * w + w / 2 + static_cast<int>(0.3f * h)] = RGBA{nan, 0.5f, 0.5f, 1};
        EffectHarness<PRAX_Echo> fx(w, h);
        ASSERT_TRUE(fx.Ok());
        fx.Set("Scope", 1.0f);
        fx.Set("Mask_Source", c.maskSource);
        fx.Set("Studio_3D", 1.0f);
        fx.Set("Inertia", 0.0f);
        TestTexture input(w, h, picture, GL_RGBA32F);
        HostTarget out(w, h, c.target);
        const FFGLTextureStruct info = input.Info();
        for (int f = 0; f < 3; ++f) {
            fx.SetTime(1.0 + f / 60.0);
            ASSERT_EQ(fx.Render(&info, out), FF_SUCCESS);
            const auto px = out.Read();
            for (size_t i = 0; i < px.size(); ++i) {
                const RGBA& p = px[i];
                for (float v : {p.r, p.g, p.b, p.a})
                    ASSERT_TRUE(std::isfinite(v) && v >= 0.0f && v <= 1.0f) << "pixel " << i << ": " << v;
                ASSERT_LE(std::max({p.r, p.g, p.b}), p.a) << "colour above alpha at pixel " << i << ", frame " << f;
            }
        }
        // The relief did act: the lit subject is not the flat input.
        const auto px = out.Read();
        const RGBA centre = px[static_cast<size_t>(h / 2) * w + w / 2];
        EXPECT_GT(std::fabs(centre.r - 0.95f) + std::fabs(centre.b - 0.3f), 0.02f);
    }
}

TEST(Studio3D, TransparentPartsGetTheDropShadow)
{
    const int w = 96, h = 16;  // field grid 480 x 80
    const auto picture = Picture(w, h, HalfOrange);
    struct Case {
        const char* name;
        float scope, studio;
        float alpha;
    };
    const Case cases[] = {
        {"Full Frame, Studio_3D 1: 0.63", 0, 1.0f, 0.63f},
        {"Full Frame, Studio_3D 0.5", 0, 0.5f, 0.315f},
        {"Person: far from the subject nothing falls", 1, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectHarness<PRAX_Echo> fx(w, h);
        ASSERT_TRUE(fx.Ok());
        fx.Set("Scope", c.scope);
        fx.Set("Studio_3D", c.studio);
        const Image out = RenderEcho(fx, picture, w, h);
        // Full Frame: the whole transparent half; Person: its outer part, well
        // beyond the wide blur of the subject's edge.
        const int lastX = c.scope < 0.5f ? w / 2 - 1 : w / 5;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < lastX; ++x) {
                const RGBA p = out.At(x, y);
                ASSERT_NEAR(p.a, c.alpha, 1e-3f) << x << "," << y;
                ASSERT_EQ(p.r, 0.0f) << x << "," << y << ": the shadow is black";
                ASSERT_EQ(p.g, 0.0f) << x << "," << y;
                ASSERT_EQ(p.b, 0.0f) << x << "," << y;
            }
        EXPECT_NEAR(out.At(w - 5, h / 2).a, 1.0f, 1e-5f) << "the opaque half stays opaque";
    }
}

// ---------------------------------------------------------------------------
// Lighting of an opaque full-frame picture at rest

struct V3 {
    double x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(V3 a, V3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
V3 operator*(V3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Normalize(V3 a) { return a * (1.0 / std::sqrt(Dot(a, a))); }
V3 Mix(V3 a, V3 b, double t) { return a * (1.0 - t) + b * t; }

// The lit colour of make3DPM for an opaque straight colour c, surface normal
// N and key light Lk, with full occlusion (wide blur 1) and relief 0.9.
V3 LitOpaque(V3 c, V3 N, V3 Lk)
{
    const V3 Lr = Normalize({0.75, 0.25, -0.35}), Lf = Normalize({0.5, -0.3, 0.8});
    const double dk = std::max(Dot(N, Lk), 0.0), df = std::max(Dot(N, Lf), 0.0);
    const double wrapR = std::min(std::max((Dot(N, Lr) + 0.55) / 1.55, 0.0), 1.0);
    const double fres = std::pow(1.0 - std::max(N.z, 0.0), 2.5);
    const double nh = std::max(Dot(N, Normalize(Lk + V3{0, 0, 1})), 0.0);
    const double cm = std::max({c.x, c.y, c.z});
    const V3 hueC = cm > 0.001 ? c * (1.0 / cm) : V3{1, 1, 1};
    V3 lit = c * (V3{1.0, 0.96, 0.9} * dk + V3{0.75, 0.85, 1.0} * (df * 0.28) + V3{0.4, 0.4, 0.4}) +
             V3{1.0, 0.97, 0.92} * (std::pow(nh, 110.0) * 0.95 + std::pow(nh, 14.0) * 0.18) +
             Mix({0.65, 0.8, 1.0}, hueC, 0.65) * (fres * wrapR * 0.9);
    lit = {1.0 - std::exp(-1.7 * lit.x), 1.0 - std::exp(-1.7 * lit.y), 1.0 - std::exp(-1.7 * lit.z)};
    const double L = Dot(lit, {0.299, 0.587, 0.114});
    lit = Mix({L, L, L}, lit, 1.18);
    return Mix(c, lit, 0.99);
}

// Dark grey except an L of light grey: x >= 240 or y >= 16. With the field
// grid one texel per pixel (480 x 32), the luma relief near the vertical edge
// tilts the surface along x only and near the horizontal edge along y only,
// so the light the tilted surface catches shows where the key light stands.
RGBA LumaEdges(int x, int y, int, int)
{
    const float g = (x >= 240 || y >= 16) ? 0.8f : 0.2f;
    return {g, g, g, 1};
}

TEST(Studio3D, KeyLightAtRestComesFromTheUpperLeft)
{
    const int w = 480, h = 32;
    EffectHarness<PRAX_Echo> fx(w, h);
    ASSERT_TRUE(fx.Ok());
    fx.Set("Studio_3D", 1.0f);
    const auto picture = Picture(w, h, LumaEdges);
    const Image out = RenderEcho(fx, picture, w, h, 4);
    const auto s = fx.Effect().Info().fields;
    const Image field = ReadTexture(s.maskField);
    const Image phys = ReadTexture(s.physField);
    ASSERT_EQ(field.w, w);
    ASSERT_EQ(field.h, h);

    const V3 key{-0.457, 0.629, 0.629};
    struct Probe {
        int x, y;
        V3 mirrored;  // the key light mirrored along the axis the surface tilts in
    };
    std::vector<Probe> probes = {{100, 5, key}, {400, 25, key}};
    for (int x = 238; x <= 241; ++x)
        probes.push_back({x, 6, {0.457, 0.629, 0.629}});
    for (int y = 14; y <= 17; ++y)
        probes.push_back({100, y, {-0.457, -0.629, 0.629}});
    for (const Probe& p : probes) {
        SCOPED_TRACE(testing::Message() << "pixel " << p.x << "," << p.y);
        const RGBA F = field.At(p.x, p.y);
        ASSERT_NEAR(F.r, 1.0f, 1e-3f);
        ASSERT_NEAR(F.b, 1.0f, 1e-3f);
        ASSERT_EQ(phys.At(p.x, p.y).r, 0.0f) << "the body is at rest";
        ASSERT_EQ(phys.At(p.x, p.y).g, 0.0f) << "the body is at rest";
        // Full frame: no body relief, only the luma relief (relief 0.9).
        const double gx = field.At(p.x + 2, p.y).a - field.At(p.x - 2, p.y).a;
        const double gy = field.At(p.x, p.y + 2).a - field.At(p.x, p.y - 2).a;
        const V3 N = Normalize({-gx * 2.2 * 0.9, -gy * 2.2 * 0.9, 1.0});
        const RGBA in = picture[static_cast<size_t>(p.y) * w + p.x];
        const V3 c{in.r, in.g, in.b};
        const V3 want = LitOpaque(c, N, key);
        const RGBA got = out.At(p.x, p.y);
        EXPECT_NEAR(got.r, want.x, 3e-3) << "N " << N.x << "," << N.y << "," << N.z;
        EXPECT_NEAR(got.g, want.y, 3e-3);
        EXPECT_NEAR(got.b, want.z, 3e-3);
        EXPECT_NEAR(got.a, 1.0f, 1e-5f);
        if (N.z < 0.99) {
            const V3 other = LitOpaque(c, N, p.mirrored);
            EXPECT_GT(std::abs(other.x - want.x) + std::abs(other.z - want.z), 0.02)
                << "this pixel would tell a mirrored key light apart";
        }
    }
}

// An effect that applies the library's vol3D relief to its input.
class Vol3DProbe : public FXBase {
public:
    Vol3DProbe()
    {
        fx::EffectDescription d;
        d.body = "void main() { fragColor = vol3DPM(texture(inputTexture, i_uv), i_uv / maxUV, 1.0); }";
        d.mask = fx::MaskDefault::FullFrame;
        BuildEffect(d);
    }
};

TEST(Studio3D, Vol3DKeepsAFlatFullFramePicture)
{
    const int w = 96, h = 16;
    struct Case {
        const char* name;
        RGBA (*picture)(int, int, int, int);
        bool flat;
    };
    const Case cases[] = {
        {"flat colour", [](int, int, int, int) { return RGBA{0.2f, 0.5f, 0.9f, 1}; }, true},
        {"flat half-covered colour", [](int, int, int, int) { return RGBA{0.1f, 0.25f, 0.45f, 0.5f}; }, true},
        {"a luma step is relief",
         [](int x, int, int, int) { return x < 48 ? RGBA{0.1f, 0.1f, 0.1f, 1} : RGBA{0.9f, 0.9f, 0.9f, 1}; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectHarness<Vol3DProbe> fx(w, h);
        ASSERT_TRUE(fx.Ok());
        fx.Set("Inertia", 0.0f);
        const auto picture = Picture(w, h, c.picture);
        TestTexture input(w, h, picture, GL_RGBA32F);
        HostTarget out(w, h);
        const FFGLTextureStruct info = input.Info();
        for (int f = 0; f < 3; ++f)
            ASSERT_EQ(fx.Render(&info, out), FF_SUCCESS);
        const Image shown{w, h, out.Read()};
        float change = 0.0f;
        for (size_t i = 0; i < picture.size(); ++i)
            change = std::max({change, std::abs(shown.px[i].r - picture[i].r), std::abs(shown.px[i].g - picture[i].g),
                               std::abs(shown.px[i].b - picture[i].b), std::abs(shown.px[i].a - picture[i].a)});
        if (c.flat)
            EXPECT_LT(change, 1e-5f) << "unchanged, corners included";
        else
            EXPECT_GT(change, 0.05f);
    }
}

}  // namespace
