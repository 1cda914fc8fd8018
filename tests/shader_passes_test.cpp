// The framework's pass programs (with the framework vertex stage), each on a
// tiny fixture whose numbers are easy to follow.
#include "support/ShaderTestKit.h"

#include <cmath>
#include <limits>

namespace {

using namespace shadertest;

class FieldPasses : public GpuTest {};

float Smoothstep(float a, float b, float x)
{
    float t = std::fmin(std::fmax((x - a) / (b - a), 0.0f), 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// amin of a stabilisation pass: 1 - (0.9 * Edge_Smooth)^(60 dt).
float Amin(float edgeSmooth, float dt) { return 1.0f - std::pow(0.9f * edgeSmooth, 60.0f * dt); }

Texture FromImage(const Image& img, GLint filter = GL_LINEAR) { return Texture(img.w, img.h, img.rgba, filter); }

TEST_F(FieldPasses, BlitCopiesItsSource)
{
    Texture src(2, 1, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f});
    Image img = Draw(BuildPass(fx::shaders::blit_frag_glsl), 2, 1, {{"src", &src}});
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(img.rgba[size_t(i)], 0.1f * float(i + 1));
}

// ---------------------------------------------------------------------------
// Mask field

TEST_F(FieldPasses, MaskDownsampleModes)
{
    // Four field texels, each fed by its own 2 x 2 block of picture texels:
    // grey 0.08, grey 0.16, half transparent black / half white, all transparent.
    // The picture is the lower-left 8 x 2 of a 10 x 4 texture whose rest is
    // white, so ignoring maxUV shows.
    const float white[4] = {1, 1, 1, 1}, clear[4] = {0, 0, 0, 0};
    const float g08[4] = {0.08f, 0.08f, 0.08f, 1}, g16[4] = {0.16f, 0.16f, 0.16f, 1};
    std::vector<float> data;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 10; ++x) {
            const float* c = white;
            if (y < 2 && x < 8) {
                const int block = x / 2;
                c = block == 0 ? g08 : block == 1 ? g16 : block == 2 ? ((x + y) % 2 ? white : clear) : clear;
            }
            data.insert(data.end(), c, c + 4);
        }
    Texture input(10, 4, data);
    Program p = BuildHostInputPass(fx::shaders::mask_downsample_frag_glsl);
    struct Case {
        const char* name;
        float mode;
        float r[4];
    };
    const Case cases[] = {
        {"alpha", 0.0f, {1, 1, 0.5f, 0}},
        {"luma key 0.12", 1.0f, {0, 1, 0.5f, 0}},
        {"full frame", 2.0f, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        Image img = Draw(p, 4, 1, {{"inputTexture", &input}}, [&](GLuint prog) {
            Set(prog, "maxUV", 0.8f, 0.5f);
            Set(prog, "fieldTexel", 0.25f, 1.0f);
            Set(prog, "maskMode", c.mode);
            Set(prog, "lumaKey", 0.12f);
        });
        const float luma[4] = {0.08f, 0.16f, 0.5f, 0.0f};
        for (int x = 0; x < 4; ++x) {
            EXPECT_NEAR(img.at(x, 0, 0), c.r[x], 1e-4f) << c.name << " mask, texel " << x;
            EXPECT_NEAR(img.at(x, 0, 1), luma[x], 1e-5f) << c.name << " luma of the taps as they are, texel " << x;
            EXPECT_EQ(img.at(x, 0, 2), 0.0f);
            EXPECT_NEAR(img.at(x, 0, 3), luma[x], 1e-5f) << c.name << " luma, texel " << x;
        }
    }
}

TEST_F(FieldPasses, FullFrameMaskIsOneToTheEdges)
{
    const int w = 16, h = 8;
    std::vector<float> picture;
    for (int i = 0; i < 2 * w * 2 * h; ++i) {
        const float v = float(i % 7) / 7.0f;
        picture.insert(picture.end(), {v * 0.5f, v * 0.5f, v * 0.5f, i % 3 ? 0.5f : 0.0f});
    }
    Texture input(2 * w, 2 * h, picture, GL_LINEAR);
    Image raw = Draw(BuildHostInputPass(fx::shaders::mask_downsample_frag_glsl), w, h, {{"inputTexture", &input}},
                     [&](GLuint prog) {
                         Set(prog, "maxUV", 1.0f, 1.0f);
                         Set(prog, "fieldTexel", 1.0f / w, 1.0f / h);
                         Set(prog, "maskMode", 2.0f);
                         Set(prog, "lumaKey", 0.12f);
                     });
    Program blur = BuildPass(fx::shaders::mask_blur_frag_glsl);
    Texture rawTex = FromImage(raw);
    Image horizontal = Draw(blur, w, h, {{"src", &rawTex}}, [&](GLuint prog) {
        Set(prog, "dir", 1.0f / w, 0.0f);
        Set(prog, "passIndex", 0.0f);
    });
    Texture tempTex = FromImage(horizontal);
    Image field = Draw(blur, w, h, {{"src", &tempTex}}, [&](GLuint prog) {
        Set(prog, "dir", 0.0f, 1.0f / h);
        Set(prog, "passIndex", 1.0f);
    });
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(field.at(x, y, c), 1.0f, 1e-5f) << "channel " << c << " at " << x << "," << y;
            EXPECT_EQ(field.at(x, y, 3), raw.at(x, y, 3)) << "luma passes through";
        }
}

TEST_F(FieldPasses, MaskBlurKernels)
{
    double small = 0, large = 0;
    for (int i = -4; i <= 4; ++i)
        small += std::exp(-i * i / 8.0);
    for (int i = -7; i <= 7; ++i)
        large += std::exp(-i * i / 32.0);
    Program p = BuildPass(fx::shaders::mask_blur_frag_glsl);
    const int n = 33, mid = 16;

    // Horizontal: both kernels read r; g and b of the source are ignored.
    std::vector<float> row;
    for (int x = 0; x < n; ++x)
        row.insert(row.end(), {x == mid ? 1.0f : 0.0f, 0.7f, 0.7f, 0.25f});
    Texture rowTex(n, 1, row, GL_LINEAR);
    Image h = Draw(p, n, 1, {{"src", &rowTex}}, [&](GLuint prog) {
        Set(prog, "dir", 1.0f / n, 0.0f);
        Set(prog, "passIndex", 0.0f);
    });
    EXPECT_NEAR(h.at(mid, 0, 0), 1.0f, 1e-6f);
    EXPECT_NEAR(h.at(mid, 0, 1), 0.2042f, 1e-4f) << "small kernel centre weight";
    EXPECT_NEAR(h.at(mid, 0, 2), 0.1061f, 1e-4f) << "large kernel centre weight";
    EXPECT_NEAR(h.at(mid, 0, 3), 0.25f, 1e-6f);
    EXPECT_NEAR(h.at(mid + 2, 0, 1), std::exp(-0.5) / small, 1e-5f) << "sigma 2 texels";
    EXPECT_NEAR(h.at(mid + 3, 0, 2), std::exp(-1.0 / 32.0) / large, 1e-5f) << "stride of three texels";
    EXPECT_NEAR(h.at(mid + 1, 0, 2), 0.0f, 1e-6f) << "the large kernel skips the texels between";

    // Vertical: each kernel reads back its own horizontal result.
    std::vector<float> column;
    for (int y = 0; y < n; ++y)
        column.insert(column.end(), {0.3f, y == mid ? 1.0f : 0.0f, y == mid ? 1.0f : 0.0f, 0.6f});
    Texture columnTex(1, n, column, GL_LINEAR);
    Image v = Draw(p, 1, n, {{"src", &columnTex}}, [&](GLuint prog) {
        Set(prog, "dir", 0.0f, 1.0f / n);
        Set(prog, "passIndex", 1.0f);
    });
    EXPECT_NEAR(v.at(0, mid, 0), 0.3f, 1e-6f);
    EXPECT_NEAR(v.at(0, mid, 1), 0.2042f, 1e-4f);
    EXPECT_NEAR(v.at(0, mid, 2), 0.1061f, 1e-4f);
    EXPECT_NEAR(v.at(0, mid, 3), 0.6f, 1e-6f);
}

TEST_F(FieldPasses, MaskStabilisation)
{
    const float amin = Amin(0.8f, 1.0f / 60.0f);
    ASSERT_NEAR(amin, 0.28f, 1e-5f);
    // Per channel: a step of 0.5, of 0.03, none, and of 0.2.
    Texture prev(1, 1, {0.0f, 0.5f, 0.2f, 0.2f});
    Texture cur(1, 1, {0.5f, 0.53f, 0.2f, 0.4f});
    Program p = BuildPass(fx::shaders::mask_stabilise_frag_glsl);
    auto run = [&](float a, float warm) {
        return Draw(p, 1, 1, {{"curTex", &cur}, {"prevTex", &prev}}, [&](GLuint prog) {
            Set(prog, "amin", a);
            Set(prog, "warm", warm);
        });
    };
    Image warm = run(amin, 1.0f);
    EXPECT_NEAR(warm.at(0, 0, 0), 0.5f, 1e-6f) << "a large step passes at once";
    EXPECT_NEAR(warm.at(0, 0, 1), 0.5f + 0.28f * 0.03f, 1e-5f) << "a small step moves by 28 %";
    EXPECT_NEAR(warm.at(0, 0, 2), 0.2f, 1e-6f);
    const float k = 0.28f + Smoothstep(0.06f, 0.35f, 0.2f);
    EXPECT_NEAR(warm.at(0, 0, 3), 0.2f + k * 0.2f, 1e-5f);

    for (const Image& img : {run(amin, 0.0f), run(1.0f, 1.0f)})
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(img.at(0, 0, c), (std::vector<float>{0.5f, 0.53f, 0.2f, 0.4f})[size_t(c)])
                << "cold frames and Edge_Smooth 0 give the current field";
}

// ---------------------------------------------------------------------------
// Stabilised input, reveal and motion

TEST_F(FieldPasses, InputStabilisationSmoothsAlphaOnly)
{
    Program p = BuildHostInputPass(fx::shaders::input_stabilise_frag_glsl);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float amin, warm;
        float cur[4], prev[4], want[4];
    };
    const Case cases[] = {
        {"cold", 0.28f, 0.0f, {0.2f, 0.1f, 0, 0.5f}, {0.9f, 0.9f, 0.9f, 0.9f}, {0.2f, 0.1f, 0, 0.5f}},
        {"small alpha change keeps 72 % of the old alpha", 0.28f, 1.0f, {0.25f, 0.125f, 0, 0.5f},
         {0.45f, 0, 0, 0.45f}, {0.5f * 0.464f, 0.25f * 0.464f, 0, 0.464f}},
        {"large alpha change passes", 0.28f, 1.0f, {0.5f, 0.5f, 0.5f, 1.0f}, {0, 0, 0, 0.5f}, {0.5f, 0.5f, 0.5f, 1.0f}},
        {"nearly transparent keeps the old colour", 0.28f, 1.0f, {0.005f, 0, 0, 0.01f}, {0.4f, 0.2f, 0, 0.5f},
         {0.008f, 0.004f, 0, 0.01f}},
        {"transparent in both is black", 0.28f, 1.0f, {0, 0, 0, 0}, {0.0005f, 0, 0, 0.0005f},
         {0, 0, 0, 0.0005f * 0.72f}},
        {"Edge_Smooth 0 copies", 1.0f, 1.0f, {0.1f, 0.2f, 0.3f, 0.6f}, {0, 0, 0, 0.55f}, {0.1f, 0.2f, 0.3f, 0.6f}},
        // Float inputs: a non-finite texel is transparent black, as in the
        // mask and motion passes, never a coloured subject or opaque black.
        {"NaN red is transparent", 1.0f, 0.0f, {nan, 0.5f, 0.5f, 1.0f}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"infinite alpha is transparent", 1.0f, 0.0f, {0.2f, 0.2f, 0.2f, inf}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"infinite red is transparent: the old colour fades", 0.28f, 1.0f, {inf, 0, 0, 1.0f},
         {0.04f, 0.02f, 0, 0.05f}, {0.8f * 0.036f, 0.4f * 0.036f, 0, 0.036f}},
    };
    for (const Case& c : cases) {
        Texture cur(1, 1, {c.cur[0], c.cur[1], c.cur[2], c.cur[3]});
        Texture prev(1, 1, {c.prev[0], c.prev[1], c.prev[2], c.prev[3]});
        Image img = Draw(p, 1, 1, {{"inputTexture", &cur}, {"prevTex", &prev}}, [&](GLuint prog) {
            Set(prog, "maxUV", 1.0f, 1.0f);
            Set(prog, "amin", c.amin);
            Set(prog, "warm", c.warm);
        });
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_NEAR(img.at(0, 0, ch), c.want[ch], 1e-5f) << c.name << ", channel " << ch;
    }
}

TEST_F(FieldPasses, RevealVotesOnNinePixels)
{
    Program p = BuildPass(fx::shaders::reveal_frag_glsl);
    const int n = 7;
    // Grey 0.2 before; after, brighter where `changed` says.
    auto frame = [&](const std::function<bool(int, int)>& changed) {
        std::vector<float> d;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const float v = changed(x, y) ? 0.8f : 0.2f;
                d.insert(d.end(), {v, v, v, 1.0f});
            }
        return Texture(n, n, d);
    };
    Texture prev = frame([](int, int) { return false; });
    Texture block = frame([](int x, int y) { return x >= 2 && x <= 4 && y >= 2 && y <= 4; });
    Texture single = frame([](int x, int y) { return x == 3 && y == 3; });
    Texture noHistory = Texture::Uniform(n, n, 0, 0, 0, 1);
    auto run = [&](const Texture& cur, const Texture& hist, float warm, float decay) {
        return Draw(p, n, n, {{"curTex", &cur}, {"prevTex", &prev}, {"histTex", &hist}}, [&](GLuint prog) {
            Set(prog, "texel", 1.0f / n, 1.0f / n);
            Set(prog, "thr", 0.14f - 0.11f * 0.6f);
            Set(prog, "decay", decay);
            Set(prog, "warm", warm);
        });
    };

    Image img = run(block, noHistory, 1.0f, 0.9f);
    EXPECT_NEAR(img.at(3, 3, 1), 1.0f, 1e-6f) << "block centre";
    EXPECT_NEAR(img.at(3, 2, 1), 1.0f, 1e-6f) << "block edge: six of nine";
    EXPECT_NEAR(img.at(2, 2, 1), 0.648f, 1e-5f) << "block corner: four of nine";
    EXPECT_NEAR(img.at(0, 0, 1), 0.0f, 1e-6f);
    EXPECT_NEAR(img.at(2, 2, 0), 0.648f, 1e-5f) << "trail starts at raw";
    EXPECT_EQ(img.at(2, 2, 2), 0.0f);
    EXPECT_EQ(img.at(2, 2, 3), 1.0f);

    Image salt = run(single, noHistory, 1.0f, 0.9f);
    Image cold = run(block, noHistory, 0.0f, 0.9f);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            EXPECT_EQ(salt.at(x, y, 1), 0.0f) << "a single changed pixel is noise";
            EXPECT_EQ(cold.at(x, y, 1), 0.0f) << "cold frames detect nothing";
        }

    // The trail fades and spreads: a lone trail texel keeps half of itself and
    // gives an eighth to the texels two away.
    std::vector<float> spot;
    for (int i = 0; i < n * n; ++i)
        spot.insert(spot.end(), {i == 3 * n + 3 ? 1.0f : 0.0f, 0, 0, 1});
    Texture spotHist(n, n, spot);
    Image trail = run(prev, spotHist, 1.0f, 0.5f);
    EXPECT_NEAR(trail.at(3, 3, 0), 0.25f, 1e-6f);
    EXPECT_NEAR(trail.at(5, 3, 0), 0.0625f, 1e-6f);
    EXPECT_NEAR(trail.at(3, 1, 0), 0.0625f, 1e-6f);
    EXPECT_NEAR(trail.at(4, 3, 0), 0.0f, 1e-6f);
}

TEST_F(FieldPasses, RevealCountsAlphaChangesAtFourFifths)
{
    Program p = BuildPass(fx::shaders::reveal_frag_glsl);
    Texture prev = Texture::Uniform(3, 3, 0, 0, 0, 0.5f);
    Texture hist = Texture::Uniform(3, 3, 0, 0, 0, 1);
    for (const auto& [alpha, want] : {std::pair<float, float>{0.4f, 1.0f}, {0.41f, 0.0f}}) {
        Texture cur = Texture::Uniform(3, 3, 0, 0, 0, alpha);
        Image img = Draw(p, 3, 3, {{"curTex", &cur}, {"prevTex", &prev}, {"histTex", &hist}}, [](GLuint prog) {
            Set(prog, "texel", 1.0f / 3, 1.0f / 3);
            Set(prog, "thr", 0.074f);
            Set(prog, "decay", 0.9f);
            Set(prog, "warm", 1.0f);
        });
        EXPECT_EQ(img.at(1, 1, 1), want) << "alpha change " << 0.5f - alpha;
    }
}

TEST_F(FieldPasses, MotionFieldDetectsLumaChangeAndSpreadsItsTrail)
{
    Program p = BuildPass(fx::shaders::motion_frag_glsl);
    const int n = 4;
    // The picture is the lower-left quarter of an 8 x 8 texture; the rest is black.
    auto picture = [&](float luma) {
        std::vector<float> d;
        for (int y = 0; y < 2 * n; ++y)
            for (int x = 0; x < 2 * n; ++x) {
                const float v = (x < n && y < n) ? luma : 0.0f;
                d.insert(d.end(), {v, v, v, 1.0f});
            }
        return Texture(2 * n, 2 * n, d);
    };
    // Trail 1 at texel (1, 1) only; reference luma 0.2 everywhere.
    std::vector<float> pr;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            pr.insert(pr.end(), {x == 1 && y == 1 ? 1.0f : 0.0f, 0, 0.2f, 1});
    Texture prev(n, n, pr);
    // As the pipeline runs it: the mask downsampling takes the luma of the
    // input, then the motion pass compares it with last frame's.
    Program downsample = BuildHostInputPass(fx::shaders::mask_downsample_frag_glsl);
    auto run = [&](const Texture& input, float warm) {
        const Image raw = Draw(downsample, n, n, {{"inputTexture", &input}}, [&](GLuint prog) {
            Set(prog, "maxUV", 0.5f, 0.5f);
            Set(prog, "fieldTexel", 1.0f / n, 1.0f / n);
            Set(prog, "maskMode", 0.0f);
            Set(prog, "lumaKey", 0.12f);
        });
        const Texture luma(n, n, raw.rgba);
        return Draw(p, n, n, {{"lumaTex", &luma}, {"prevTex", &prev}}, [&](GLuint prog) {
            Set(prog, "sens", 0.6f);
            Set(prog, "decay", 0.9f);
            Set(prog, "warm", warm);
        });
    };
    Texture bright = picture(0.6f), same = picture(0.2f), slight = picture(0.25f);

    Image moved = run(bright, 1.0f);
    EXPECT_NEAR(moved.at(3, 3, 1), 1.0f, 1e-6f) << "a luma change of 0.4 is full motion";
    EXPECT_NEAR(moved.at(3, 3, 0), 1.0f, 1e-6f);
    EXPECT_NEAR(moved.at(3, 3, 2), 0.6f, 1e-6f) << "b keeps this frame's luma";
    EXPECT_EQ(moved.at(3, 3, 3), 1.0f);

    Image small = run(slight, 1.0f);
    EXPECT_EQ(small.at(3, 3, 1), 0.0f) << "0.05 is below the threshold 0.0632";

    for (const Image& img : {run(same, 1.0f), run(bright, 0.0f)}) {
        EXPECT_EQ(img.at(3, 3, 1), 0.0f);
        EXPECT_NEAR(img.at(1, 1, 0), 0.5f * 0.9f, 1e-6f) << "half of the trail is replaced by its neighbours";
        EXPECT_NEAR(img.at(2, 1, 0), 0.125f * 0.9f, 1e-6f) << "and a quarter of it reaches each neighbour";
    }
}

// ---------------------------------------------------------------------------
// Physics and inertia

struct PhysicsFixture {
    Texture field, phys, spring;
};

// The physics step as the pipeline runs it: the flow and ring terms, then one draw
// with the spring texture on output 0 (stage 0) and the physics texture on
// output 1 (stage 1).
Image RunPhysics(const Program& p, const PhysicsFixture& f, float stage, float warm, float inertia, float dt)
{
    const Program flow = BuildPass(fx::shaders::physics_flow_frag_glsl);
    const int w = f.field.width(), h = f.field.height();
    auto texel = [&](GLuint prog) { Set(prog, "fieldTexel", 1.0f / float(w), 1.0f / float(h)); };
    const std::vector<Image> terms =
        DrawOutputs(flow, w, h, 2, {{"fieldTex", &f.field}, {"physVTex", &f.spring}, {"physTex", &f.phys}}, texel);
    if (terms.size() != 2)
        return Image{};
    const Texture flowTex(w, h, terms[0].rgba, GL_LINEAR);
    const Texture ringTex(w, h, terms[1].rgba, GL_LINEAR);
    std::vector<Image> out = DrawOutputs(p, w, h, 2,
                                         {{"fieldTex", &f.field},
                                          {"physTex", &f.phys},
                                          {"physVTex", &f.spring},
                                          {"flowTex", &flowTex},
                                          {"ringTex", &ringTex}},
        [&](GLuint prog) {
            texel(prog);
            Set(prog, "dt", dt);
            Set(prog, "warm", warm);
            Set(prog, "inertia", inertia);
        });
    return out.size() == 2 ? out[stage < 0.5f ? 0 : 1] : Image{};
}

TEST_F(FieldPasses, PhysicsColdFramesAreAtRest)
{
    Program p = BuildPass(fx::shaders::physics_frag_glsl);
    PhysicsFixture f{Texture::Uniform(8, 8, 0.9f, 0.6f, 0.4f, 0.3f, GL_LINEAR),
                     Texture::Uniform(8, 8, 1.0f, -1.0f, 0.05f, 0.02f, GL_LINEAR),
                     Texture::Uniform(8, 8, 0.3f, 0.3f, 0.1f, 0.5f, GL_LINEAR)};
    Image spring = RunPhysics(p, f, 0.0f, 0.0f, 1.0f, 1.0f / 60.0f);
    Image phys = RunPhysics(p, f, 1.0f, 0.0f, 1.0f, 1.0f / 60.0f);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(spring.at(x, y, 0), 0.0f);
            EXPECT_EQ(spring.at(x, y, 1), 0.0f);
            EXPECT_NEAR(spring.at(x, y, 2), 0.6f, 1e-6f) << "the soft mask is kept for the next frame";
            EXPECT_NEAR(spring.at(x, y, 3), 0.3f, 1e-6f) << "and so is the luma";
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(phys.at(x, y, c), 0.0f) << "no velocity, no displacement";
        }
}

TEST_F(FieldPasses, PhysicsSpringStep)
{
    // A flat field (nothing to track) with the body moving at 1 picture uv per
    // second and the spring displaced by 0.01; the signal did not change.
    Program p = BuildPass(fx::shaders::physics_frag_glsl);
    const float dt = 1.0f / 60.0f, k = 101.0f;
    struct Case {
        const char* name;
        float softMask, inertia, keepRate;
    };
    const Case cases[] = {
        {"inside the body", 1.0f, 1.0f, 1.5f},
        {"empty space", 0.0f, 1.0f, 4.0f},
        {"Inertia 0 gives no drive", 1.0f, 0.0f, 1.5f},
    };
    for (const Case& c : cases) {
        const float m = c.softMask;
        PhysicsFixture f{Texture::Uniform(8, 8, m, m, m, 0.5f, GL_LINEAR),
                         Texture::Uniform(8, 8, 1.0f, 0.0f, 0.01f, 0.0f, GL_LINEAR),
                         Texture::Uniform(8, 8, 0.0f, 0.0f, m, 0.5f, GL_LINEAR)};
        const float v = std::exp(-dt * c.keepRate);
        const float acc = (v - 1.0f) / dt;
        const float sv = (-k * 0.01f - acc * 3.0f * c.inertia) * dt;
        const float d = 0.01f + sv * dt;
        Image spring = RunPhysics(p, f, 0.0f, 1.0f, c.inertia, dt);
        Image phys = RunPhysics(p, f, 1.0f, 1.0f, c.inertia, dt);
        EXPECT_NEAR(spring.at(4, 4, 0), sv, 1e-5f) << c.name << ": spring velocity";
        EXPECT_NEAR(spring.at(4, 4, 1), 0.0f, 1e-6f) << c.name;
        EXPECT_NEAR(phys.at(4, 4, 0), v, 1e-5f) << c.name << ": body velocity decays";
        EXPECT_NEAR(phys.at(4, 4, 1), 0.0f, 1e-6f) << c.name;
        EXPECT_NEAR(phys.at(4, 4, 2), d, 1e-6f) << c.name << ": displacement";
        EXPECT_NEAR(phys.at(4, 4, 3), 0.0f, 1e-6f) << c.name;
    }
}

// The spring in motion on a flat field (nothing to track, so the body
// velocity only decays): the damping acts on the spring's own velocity, the
// body's acceleration drives it at most 6 uv/s^2 per axis, and only the
// displacement is bounded, at 0.08.
TEST_F(FieldPasses, PhysicsSpringDampingAndClamps)
{
    Program p = BuildPass(fx::shaders::physics_frag_glsl);
    const float dt = 1.0f / 60.0f, k = 101.0f, c = 7.0349129f;
    struct Case {
        const char* name;
        float softMask;     // 1 inside the body (keeps velocity at rate 1.5), 0 empty space (rate 4)
        float body[2];      // previous body velocity
        float shift[2];     // previous spring displacement
        float springV[2];   // previous spring velocity
    };
    const Case cases[] = {
        {"damping of a moving spring at rest position", 1.0f, {0, 0}, {0, 0}, {0.5f, -0.25f}},
        {"spring pulled back and damped", 1.0f, {0, 0}, {0.03f, -0.02f}, {0.4f, 0.3f}},
        {"fast body stopping: acceleration clamped to +-6", 0.0f, {5.0f, -5.0f}, {0, 0}, {0, 0}},
        {"displacement stops at +-0.08, the velocity does not", 1.0f, {0, 0}, {0.079f, -0.079f}, {2.0f, -2.0f}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        const float m = t.softMask;
        PhysicsFixture f{Texture::Uniform(8, 8, m, m, m, 0.5f, GL_LINEAR),
                         Texture::Uniform(8, 8, t.body[0], t.body[1], t.shift[0], t.shift[1], GL_LINEAR),
                         Texture::Uniform(8, 8, t.springV[0], t.springV[1], m, 0.5f, GL_LINEAR)};
        const float keep = std::exp(-dt * (m > 0.5f ? 1.5f : 4.0f));
        Image spring = RunPhysics(p, f, 0.0f, 1.0f, 1.0f, dt);
        Image phys = RunPhysics(p, f, 1.0f, 1.0f, 1.0f, dt);
        for (int a = 0; a < 2; ++a) {
            const float v = t.body[a] * keep;
            const float acc = std::fmin(std::fmax((v - t.body[a]) / dt, -6.0f), 6.0f);
            const float sv = t.springV[a] + (-k * t.shift[a] - c * t.springV[a] - acc * 3.0f) * dt;
            const float d = std::fmin(std::fmax(t.shift[a] + sv * dt, -0.08f), 0.08f);
            EXPECT_NEAR(spring.at(4, 4, a), sv, 2e-5f) << "spring velocity, axis " << a;
            EXPECT_NEAR(phys.at(4, 4, a), v, 1e-5f) << "body velocity, axis " << a;
            EXPECT_NEAR(phys.at(4, 4, 2 + a), d, 1e-6f) << "displacement, axis " << a;
        }
    }
}

TEST_F(FieldPasses, PhysicsFollowsAMovingEdge)
{
    // A soft edge (slope 6 per picture uv) that moved by `shift` since the last
    // frame, at 60 frames a second: 0.005 uv is 0.3 uv per second.
    Program p = BuildPass(fx::shaders::physics_frag_glsl);
    const int w = 64, h = 8;
    auto ramp = [](float u) { return std::fmin(std::fmax(0.5f + (u - 0.5f) * 6.0f, 0.0f), 1.0f); };
    for (float shift : {0.005f, -0.005f}) {
        std::vector<float> field, spring;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const float u = (float(x) + 0.5f) / w;
                field.insert(field.end(), {ramp(u), ramp(u), ramp(u), 0.0f});
                spring.insert(spring.end(), {0.0f, 0.0f, ramp(u + shift), 0.0f});
            }
        PhysicsFixture f{Texture(w, h, field, GL_LINEAR), Texture::Uniform(w, h, 0, 0, 0, 0, GL_LINEAR),
                         Texture(w, h, spring, GL_LINEAR)};
        Image phys = RunPhysics(p, f, 1.0f, 1.0f, 1.0f, 1.0f / 60.0f);
        // Confidence is full on this slope, the regularisation keeps 1 / 1.02
        // of the flow, and the new flow enters at 60 %.
        const float want = 0.6f * 0.3f / 1.02f * (shift > 0 ? 1.0f : -1.0f);
        EXPECT_NEAR(phys.at(w / 2, h / 2, 0), want, 1e-3f) << "shift " << shift;
        EXPECT_NEAR(phys.at(w / 2, h / 2, 1), 0.0f, 1e-4f) << "shift " << shift;
    }
}

// The noise gate looks at the speed, not at each axis: a diagonal flow of
// 0.06 uv per second keeps half of itself, as a flow of 0.06 along one axis
// does, instead of losing most of both of its 0.042 components.
TEST_F(FieldPasses, PhysicsNoiseGateActsOnTheSpeed)
{
    Program p = BuildPass(fx::shaders::physics_frag_glsl);
    const int w = 64, h = 64;
    // Steep enough for full confidence: the tracked signal (0.75 of the soft
    // mask) rises 3 per picture uv along each axis.
    auto ramp = [](float s) { return std::fmin(std::fmax(0.5f + (s - 1.0f) * 4.0f, 0.0f), 1.0f); };
    // After the 1 / 1.02 of the regularisation the flow is 0.06 long.
    const float component = 0.06f * 1.02f / std::sqrt(2.0f);
    const float shift = component / 60.0f;
    std::vector<float> field, spring;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float u = (float(x) + 0.5f) / w, v = (float(y) + 0.5f) / h;
            field.insert(field.end(), {ramp(u + v), ramp(u + v), ramp(u + v), 0.0f});
            spring.insert(spring.end(), {0.0f, 0.0f, ramp(u + v + 2.0f * shift), 0.0f});
        }
    PhysicsFixture f{Texture(w, h, field, GL_LINEAR), Texture::Uniform(w, h, 0, 0, 0, 0, GL_LINEAR),
                     Texture(w, h, spring, GL_LINEAR)};
    Image phys = RunPhysics(p, f, 1.0f, 1.0f, 1.0f, 1.0f / 60.0f);
    const float want = 0.6f * (0.06f / std::sqrt(2.0f)) * 0.5f;
    EXPECT_NEAR(phys.at(w / 2, h / 2, 0), want, 1.5e-3f);
    EXPECT_NEAR(phys.at(w / 2, h / 2, 1), want, 1.5e-3f);
}

// Window points near the border: every difference is taken as its two
// samples give it, each sample clamped to the field as the sampler clamps,
// so a difference shrinks to 0 one texel beyond the outermost texel centre.
// The reference below samples the field itself, six samples per window
// point, over a field whose content reaches every edge and moved since the
// previous frame.
TEST_F(FieldPasses, PhysicsFlowAtTheBorderIsTheSixSampleDifference)
{
    Program p = BuildPass(fx::shaders::physics_frag_glsl);
    const int w = 48, h = 36;
    auto signal = [](double x, double y) { return 0.5 + 0.3 * std::sin(0.7 * x + 0.3) + 0.2 * std::cos(0.5 * y); };
    std::vector<float> field, spring;
    std::vector<double> now, before;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            now.push_back(signal(x, y));
            before.push_back(signal(x + 0.3, y - 0.2));
            field.insert(field.end(), {0.0f, float(now.back()), 0.0f, 0.0f});
            spring.insert(spring.end(), {0.0f, 0.0f, float(before.back()), 0.0f});
        }
    // Filtered read at q (picture uv), clamped to the edge as the sampler is.
    auto sample = [&](const std::vector<double>& t, double qx, double qy) {
        const double sx = std::fmin(std::fmax(qx * w - 0.5, 0.0), w - 1.0);
        const double sy = std::fmin(std::fmax(qy * h - 0.5, 0.0), h - 1.0);
        const int x0 = int(sx), y0 = int(sy);
        const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
        const double fx = sx - x0, fy = sy - y0;
        auto at = [&](int x, int y) { return t[size_t(y) * w + x]; };
        return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
    };
    const double ex = 1.0 / w, ey = 1.0 / h, dt = 1.0 / 60.0;
    // The body velocity the pass gives at texel (x, y): the previous
    // velocity is 0, so only the new flow enters, at 60 % of its confidence.
    auto expected = [&](int x, int y, double* v) {
        const double ux = (x + 0.5) * ex, uy = (y + 0.5) * ey;
        double Sxx = 0, Sxy = 0, Syy = 0, Sxt = 0, Syt = 0;
        for (int j = -2; j <= 2; ++j)
            for (int i = -2; i <= 2; ++i) {
                const double qx = ux + i * ex * 1.5, qy = uy + j * ey * 1.5;
                const double gx = 0.75 * (sample(now, qx + ex, qy) - sample(now, qx - ex, qy)) / (2 * ex);
                const double gy = 0.75 * (sample(now, qx, qy + ey) - sample(now, qx, qy - ey)) / (2 * ey);
                const double gt = 0.75 * (sample(now, qx, qy) - sample(before, qx, qy)) / dt;
                const double wq = std::exp(-(i * i + j * j) * 0.25);
                Sxx += gx * gx * wq;
                Sxy += gx * gy * wq;
                Syy += gy * gy * wq;
                Sxt += gx * gt * wq;
                Syt += gy * gt * wq;
            }
        const double tr = Sxx + Syy, lambda = tr * 0.02 + 0.001;
        const double det = std::fmax((Sxx + lambda) * (Syy + lambda) - Sxy * Sxy, 1e-6);
        double vn[2] = {-((Syy + lambda) * Sxt - Sxy * Syt) / det, -((Sxx + lambda) * Syt - Sxy * Sxt) / det};
        for (double& c : vn)
            c = std::fmin(std::fmax(c, -4.0), 4.0);
        const double gate = Smoothstep(0.03f, 0.09f, float(std::hypot(vn[0], vn[1])));
        const double confidence = Smoothstep(20.0f, 200.0f, float(tr));
        for (int a = 0; a < 2; ++a)
            v[a] = vn[a] * gate * confidence * 0.6;
    };
    PhysicsFixture f{Texture(w, h, field, GL_LINEAR), Texture::Uniform(w, h, 0, 0, 0, 0, GL_LINEAR),
                     Texture(w, h, spring, GL_LINEAR)};
    Image phys = RunPhysics(p, f, 1.0f, 1.0f, 1.0f, float(dt));
    double largest = 0.0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (x > 2 && x < w - 3 && y > 2 && y < h - 3)
                continue;  // the window stays inside the field
            double v[2];
            expected(x, y, v);
            largest = std::fmax(largest, std::hypot(v[0], v[1]));
            for (int a = 0; a < 2; ++a)
                EXPECT_NEAR(phys.at(x, y, a), v[a], 1e-3 + 2e-3 * std::fabs(v[a])) << "texel " << x << ", " << y
                                                                                   << " axis " << a;
        }
    EXPECT_GT(largest, 0.1) << "the fixture moves at the border";
}

TEST_F(FieldPasses, InertiaLowPassWeighsTheCentreDouble)
{
    Program p = BuildPass(fx::shaders::inertia_lowpass_frag_glsl);
    auto run = [&](const Texture& phys) {
        return Draw(p, phys.width(), phys.height(), {{"physTex", &phys}},
                    [](GLuint prog) { Set(prog, "aspYX", 0.5f); });
    };
    Texture flat = Texture::Uniform(8, 8, 0.3f, 0.3f, 0.03f, -0.02f);
    Image img = run(flat);
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(img.at(3, 5, c), (std::vector<float>{0.03f, -0.02f, 0.0f, 1.0f})[size_t(c)], 1e-6f);

    // A single displaced texel: every other tap lands at least 0.014 uv away.
    const int n = 256;
    std::vector<float> d(size_t(n) * n * 4, 0.0f);
    const size_t centre = (size_t(n / 2) * n + n / 2) * 4;
    d[centre + 2] = 1.0f;
    d[centre + 3] = 0.5f;
    Texture spike(n, n, d);
    Image s = run(spike);
    EXPECT_NEAR(s.at(n / 2, n / 2, 0), 0.2f, 1e-6f);
    EXPECT_NEAR(s.at(n / 2, n / 2, 1), 0.1f, 1e-6f);
}

}  // namespace
