// The framework main around an effect body: generic inertia, Studio 3D and the
// motion reveal, each switched on alone.
#include "support/ShaderTestKit.h"

namespace {

using namespace shadertest;

class WrapperMain : public GpuTest {};

TEST_F(WrapperMain, GenericInertiaShiftsTheBodyCoordinate)
{
    Switches s;
    s.genericInertia = true;
    // The body reports where it samples (fxUV) and the undisplaced coordinate.
    Program p = BuildEffect("void main() { fragColor = vec4(i_uv, fxUV0); }", s);
    // One draw per case: inertia and pre feed the Inertia and fxInertiaPre uniforms, fieldD and
    // physD fill the two textures' channels, and shift is what the wrapper should subtract from
    // the body's coordinate.
    struct Case {
        const char* name;
        float inertia, pre;
        float fieldD[2];  // inertiaField rg (prefiltered)
        float physD[2];   // physField ba (taps in place)
        float shift[2];   // expected i_uv - fxUV, in host texture coordinates
    };
    // maxUV is 0.5, so every picture-uv displacement shows halved.
    const Case cases[] = {
        {"prefiltered, clamped to 0.02", 1.0f, 1.0f, {0.08f, 0.0f}, {0, 0}, {0.01f, 0.0f}},
        {"prefiltered, Inertia 2", 2.0f, 1.0f, {0.0f, -0.08f}, {0, 0}, {0.0f, -0.02f}},
        {"below the jitter threshold", 1.0f, 1.0f, {0.001f, 0.0f}, {0, 0}, {0.0f, 0.0f}},
        {"Inertia 0", 0.0f, 1.0f, {0.08f, 0.0f}, {0.08f, 0.0f}, {0.0f, 0.0f}},
        {"nine taps in place", 1.0f, 0.0f, {0.08f, 0.0f}, {0.003f, -0.004f}, {0.0015f, -0.002f}},
    };
    // The 0.08 field is expected to clamp to 0.02 and then halve to 0.01. With Inertia 0 no shift
    // appears even though both textures carry one. With fxInertiaPre 0 the wrapper reads
    // physField's ba instead, so (0.003, -0.004) halves to (0.0015, -0.002).
    for (const Case& c : cases) {
        // Uniform textures give every texel the same displacement, so every pixel should shift
        // alike and any number of averaged taps returns the stored value.
        Texture field = Texture::Uniform(4, 4, c.fieldD[0], c.fieldD[1], 0, 1);
        Texture phys = Texture::Uniform(4, 4, 0, 0, c.physD[0], c.physD[1]);
        Image img = DrawEffect(p, 4, 4, {{"inertiaField", &field}, {"physField", &phys}}, [&](GLuint prog) {
            Set(prog, "maxUV", 0.5f, 0.5f);
            Set(prog, "Inertia", c.inertia);
            Set(prog, "fxInertiaPre", c.pre);
        });
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                // Undisplaced coordinate of the pixel centre scaled by maxUV: pixel 0 gives (0.5 /
                // 4) · 0.5 = 0.0625 and pixel 3 gives 0.4375.
                const float iu = (float(x) + 0.5f) / 4.0f * 0.5f, iv = (float(y) + 0.5f) / 4.0f * 0.5f;
                // Red and green carry i_uv, expected shift below the undisplaced coordinate; blue
                // and alpha carry fxUV0 under a tighter tolerance, since no displacement should
                // reach it.
                EXPECT_NEAR(img.at(x, y, 0), iu - c.shift[0], 1e-5f) << c.name;
                EXPECT_NEAR(img.at(x, y, 1), iv - c.shift[1], 1e-5f) << c.name;
                EXPECT_NEAR(img.at(x, y, 2), iu, 1e-6f) << c.name << ": fxUV0 stays put";
                EXPECT_NEAR(img.at(x, y, 3), iv, 1e-6f) << c.name << ": fxUV0 stays put";
            }
    }
}

TEST_F(WrapperMain, MotionRevealShowsTheEffectWhereThePictureMoves)
{
    Switches s;
    s.motionReveal = true;
    Program p = BuildEffect("void main() { fragColor = vec4(0.2, 0.4, 0.6, 1.0); }", s);
    Texture input = Texture::Uniform(2, 2, 0.5f, 0.0f, 0.0f, 0.5f);
    // fx is the colour the body writes and src the input texture's colour; a pixel is expected at
    // src + (fx - src) · effectShare, so 0 shows the input alone and 1 the effect alone.
    const float fx[4] = {0.2f, 0.4f, 0.6f, 1.0f}, src[4] = {0.5f, 0.0f, 0.0f, 0.5f};
    struct Case {
        const char* name;
        float mode, motion, trail;
        float effectShare;
    };
    // With Motion_Mode 1 a still picture hides the effect, a trail of 0.5 shows it fully and a
    // trail of 0.26 gives half. Motion 0.5 keeps half on a still picture. Motion_Mode 0, or a
    // Motion of 0.0005, leaves the effect fully shown.
    const Case cases[] = {
        {"still picture", 1, 1, 0.0f, 0.0f},
        {"trail 0.5 and more", 1, 1, 0.5f, 1.0f},
        {"half trail", 1, 1, 0.26f, 0.5f},
        {"Motion 0.5 keeps half the effect", 1, 0.5f, 0.0f, 0.5f},
        {"No Motion", 0, 1, 0.0f, 1.0f},
        {"Motion off", 1, 0.0005f, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        // The trail sits in revealField's red channel and is uniform over the frame, so the one
        // pixel checked at (1, 1) stands for all of them.
        Texture reveal = Texture::Uniform(2, 2, c.trail, 0, 0, 1);
        Image img = DrawEffect(p, 2, 2, {{"inputTexture", &input}, {"revealField", &reveal}}, [&](GLuint prog) {
            Set(prog, "Motion_Mode", c.mode);
            Set(prog, "Motion", c.motion);
        });
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_NEAR(img.at(1, 1, ch), src[ch] + (fx[ch] - src[ch]) * c.effectShare, 1e-5f) << c.name;
    }
}

TEST_F(WrapperMain, Studio3D)
{
    Switches s;
    s.make3D = true;
    // Pixels with x below 4 are transparent black and the rest are opaque (0.3, 0.2, 0.1, 1), so a
    // single row checks both kinds.
    Program p = BuildEffect("void main() { fragColor = gl_FragCoord.x < 4.0 ? vec4(0.0) : vec4(0.3, 0.2, 0.1, 1.0); }", s);
    // Full frame: r, g, b 1 everywhere, so no rim tube and the full drop shadow.
    Texture field = Texture::Uniform(8, 8, 1, 1, 1, 0.4f, GL_LINEAR);
    Texture input = Texture::Uniform(8, 8, 0.3f, 0.2f, 0.1f, 1.0f);
    Texture phys = Texture::Uniform(8, 8, 0, 0, 0, 0);
    const Samplers samplers = {{"maskField", &field}, {"inputTexture", &input}, {"physField", &phys}};

    // Studio_3D 0.001 must count as off: transparent pixel 1 has to stay exactly zero, and pixel 6
    // has to keep the body's colour.
    Image off = DrawEffect(p, 8, 1, samplers, [](GLuint prog) { Set(prog, "Studio_3D", 0.001f); });
    for (int ch = 0; ch < 4; ++ch) {
        EXPECT_EQ(off.at(1, 0, ch), 0.0f) << "Studio_3D 0.001 leaves transparent pixels alone";
        EXPECT_NEAR(off.at(6, 0, ch), (std::vector<float>{0.3f, 0.2f, 0.1f, 1.0f})[size_t(ch)], 1e-6f)
            << "Studio_3D 0.001 leaves the effect alone";
    }

    Image on = DrawEffect(p, 8, 1, samplers, [](GLuint prog) { Set(prog, "Studio_3D", 1.0f); });
    // Expected drop-shadow alpha on a transparent pixel under a full frame: 0.9 · 0.7 = 0.63,
    // checked to 1e-4.
    const float shadow = 0.9f * 0.7f;
    EXPECT_NEAR(on.at(1, 0, 0), 0.0f, 1e-6f);
    EXPECT_NEAR(on.at(1, 0, 3), shadow, 1e-4f) << "a transparent pixel gets the black drop shadow";
    EXPECT_NEAR(on.at(6, 0, 3), 1.0f, 1e-5f) << "an opaque pixel stays opaque";
    // Only a range is checked for the shaded colour of the opaque pixel: each channel above 0 and
    // at most 1.
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_GT(on.at(6, 0, ch), 0.0f);
        EXPECT_LE(on.at(6, 0, ch), 1.0f);
    }
}

TEST_F(WrapperMain, Studio3DShadowFallsToTheLowerRight)
{
    Switches s;
    s.make3D = true;
    Program p = BuildEffect("void main() { fragColor = vec4(0.0); }", s);
    Texture phys = Texture::Uniform(4, 4, 0, 0, 0, 0);
    const int n = 64;
    // A subject filling one half of the field, with a hard edge at the middle.
    auto half = [&](bool vertical, bool lowSide) {
        // Row-major RGBA data: each pixel holds the mask value m in red, green and blue, with
        // alpha 0.
        std::vector<float> data;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // vertical compares the row y with n / 2, otherwise the column x; lowSide puts the
                // subject on the indices below n / 2.
                const int i = vertical ? y : x;
                const float m = ((i < n / 2) == lowSide) ? 1.0f : 0.0f;
                data.insert(data.end(), {m, m, m, 0.0f});
            }
        return Texture(n, n, data, GL_LINEAR);
    };
    // Each call redraws the whole n by n frame with Studio_3D at 1 and returns the alpha of one
    // pixel.
    auto alphaAt = [&](const Texture& field, int x, int y) {
        Image img = DrawEffect(p, n, n, {{"maskField", &field}, {"physField", &phys}},
                               [](GLuint prog) { Set(prog, "Studio_3D", 1.0f); });
        return img.at(x, y, 3);
    };
    // Just right of a subject on the left, just below a subject at the top.
    EXPECT_GT(alphaAt(half(false, true), n / 2, 20), 0.3f);
    // half(true, false) fills rows n / 2 and up, so row n / 2 - 1 is the first row off the
    // subject, on the side the comment calls below.
    EXPECT_GT(alphaAt(half(true, false), 20, n / 2 - 1), 0.3f);
    // Never on the opposite sides.
    EXPECT_LT(alphaAt(half(false, false), n / 2 - 1, 20), 1e-3f);
    // half(true, true) fills the rows below n / 2, so row n / 2 is the first row off the subject
    // on its other side, where no shadow may appear.
    EXPECT_LT(alphaAt(half(true, true), 20, n / 2), 1e-3f);
}

}  // namespace
