// The common shader library, evaluated on the GPU inside assembled effect
// programs (guarded maths applied, as shipped).
#include "support/ShaderTestKit.h"

#include "fx/ShaderAssembly.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using namespace shadertest;

class ShaderLibrary : public GpuTest {};

// Checks only as many channels as `want` holds, so a three-value `want` leaves alpha unchecked,
// and a tolerance of 0 requires the pixel to match exactly.
void ExpectPixel(const Image& img, int x, int y, std::vector<float> want, float tol, const std::string& what)
{
    for (size_t c = 0; c < want.size(); ++c)
        EXPECT_NEAR(img.at(x, y, int(c)), want[c], tol) << what << " pixel (" << x << "," << y << ") channel " << c;
}

// ---------------------------------------------------------------------------
// Text and compilation

TEST(ShaderLibraryText, HeadedAndInDeclaredOrder)
{
    const std::string lib = fx::shaders::common_lib_glsl;
    const std::string firstLine = lib.substr(0, lib.find('\n'));
    // rfind with start position 0 can only match at offset 0, so this passes only when the
    // library's first line begins with a comment marker.
    EXPECT_EQ(firstLine.rfind("//", 0), 0u);
    EXPECT_NE(firstLine.find("QivFX common"), std::string::npos);

    // Effects may rely on this order: everything up to the marker is the core
    // vocabulary, and maxUV opens the uniform block.
    const char* const order[] = {
        "uniform vec2 maxUV;", "vec4 motionAt(", "vec2 bodyVel(", "vec2 inertiaD(", "vec4 echoAt(",
        "vec4 stateAt(", "vec4 stateCell(", "vec4 preAt(", "vec4 preCell(", "#define PI", "#define TAU",
        "float ASPECT(", "float PX(", "vec2 toP(", "vec2 toUV(", "mat2 rot2(", "float hash11(", "float hash21(",
        "vec2 hash22(", "vec3 hash32(", "float vnoise(", "vec3 _m289(", "vec4 _m289(", "vec4 _perm(",
        "vec4 _tis(", "float snoise(", "float fbm2(", "float fbm3(", "float luma(", "vec4 srcPM(",
        "vec3 srcRGB(", "float maskAt(", "vec4 field(", "vec3 vol3D(", "vec4 vol3DPM(", "vec2 fieldGrad(",
        "vec3 grad4(", "vec3 hex(", "vec4 outPM(", "vec4 safePM(", "vec4 over(", "end common",
        "vec2 bodyVelP(", "vec2 inertiaP(", "vec4 rimTube3(", "vec4 make3DPM(", "void hudOver(",
        "uniform sampler2D brandTex;", "float brandW(", "vec4 brandScreen(",
    };
    // Each name must be found strictly after the previous one, using its first occurrence; `last`
    // starts at 0, so the first name must not sit at the very start of the text, which the heading
    // line ensures.
    size_t last = 0;
    for (const char* item : order) {
        const size_t at = lib.find(item);
        ASSERT_NE(at, std::string::npos) << item;
        EXPECT_GT(at, last) << item << " is out of order";
        last = at;
    }
    // The first uniform declared at the start of a line must be maxUV, so no uniform may precede
    // it, even outside the ordered list.
    EXPECT_EQ(lib.find("\nuniform "), lib.find("\nuniform vec2 maxUV;"));
    const size_t marker = lib.find("end common");
    // Steps back from the marker to the start of its line (rfind gives the newline, +1 skips it),
    // so the check looks at the line's first two characters rather than the marker itself.
    const size_t lineStart = lib.rfind('\n', marker) + 1;
    EXPECT_EQ(lib.compare(lineStart, 2, "//"), 0) << "the marker is a comment line";
}

TEST_F(ShaderLibrary, AssembledProgramsCompileWithEverySwitch)
{
    const std::string body = "void main() { fragColor = safePM(srcPM(i_uv / maxUV)); }\n";
    // Each bit of `bits` drives one switch, covering all 16 combinations; for example bits 5 turns
    // on genericInertia and motionReveal only.
    for (int bits = 0; bits < 16; ++bits) {
        Switches s;
        s.genericInertia = (bits & 1) != 0;
        s.make3D = (bits & 2) != 0;
        s.motionReveal = (bits & 4) != 0;
        s.brand = (bits & 8) != 0;
        SCOPED_TRACE("switches " + std::to_string(bits));
        // The third argument selects the guarded maths; the build at the end repeats the all-on
        // case with it off.
        EXPECT_TRUE(BuildProgram(EffectVertexText(), MainProgramText(body, s, true)));
    }
    // The plain built-ins are valid too, so the library does not depend on the
    // guards to compile.
    Switches all{true, true, true, true};
    EXPECT_TRUE(BuildProgram(EffectVertexText(), MainProgramText(body, all, false)));
}

// The same library through the framework's own assembly, including the pre and
// state programs, which carry it without the wrapper and its declarations.
TEST_F(ShaderLibrary, FrameworkAssemblyCompiles)
{
    const std::string body = "void main() { fragColor = safePM(srcPM(i_uv / maxUV)); }\n";
    fx::AssemblySwitches echo;
    echo.genericInertia = echo.make3D = echo.motionReveal = true;
    EXPECT_TRUE(BuildProgram(EffectVertexText(), SdkHeader() + fx::AssembleMainText(body, echo)));
    // The second build adds brand on top of the three switches already set, so both the branded
    // and unbranded main texts are compiled.
    echo.brand = true;
    EXPECT_TRUE(BuildProgram(EffectVertexText(), SdkHeader() + fx::AssembleMainText(body, echo)));
    // One body serves both side programs: fxState calls stateAt and preCell, so the state assembly
    // must carry those accessors.
    const std::string side = "vec4 fxPre(vec2 uv) { return srcPM(uv); }\n"
                             "vec4 fxState(vec2 uv) { return stateAt(uv) + preCell(uv); }\n"
                             "void main() { fragColor = vec4(0.0); }\n";
    EXPECT_TRUE(BuildProgram(EffectVertexText(), SdkHeader() + fx::AssemblePreText(side)));
    EXPECT_TRUE(BuildProgram(EffectVertexText(), SdkHeader() + fx::AssembleStateText(side)));
}

// ---------------------------------------------------------------------------
// Premultiplied input and output

TEST_F(ShaderLibrary, SafePMRemovesNonFiniteAndBrightFringes)
{
    // Each texel below tests one rule of safePM, with expectations traced channel by channel in
    // `want`.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Texture in(6, 1,
               {0.5f, nan, 0.0f, 1.0f,        //
                0.9f, 0.2f, 0.1f, 0.5f,       //
                2.0f, -1.0f, 0.3f, 1.5f,      //
                inf, 0.0f, 0.0f, 1.0f,        //
                0.2f, 0.2f, 0.2f, -inf,       //
                0.25f, 0.5f, 0.75f, 1.0f});
    Program p = BuildEffect("void main() { fragColor = safePM(texelFetch(inputTexture, ivec2(gl_FragCoord.xy), 0)); }");
    Image img = DrawEffect(p, 6, 1, {{"inputTexture", &in}});
    // Traced: NaN anywhere gives transparent black; red 0.9 over alpha 0.5 is cut to 0.5; (2, -1,
    // 0.3, 1.5) becomes (1, 0, 0.3, 1) with alpha and channels clamped to [0, 1]; infinite red or
    // alpha -inf gives zero; a valid texel passes through unchanged.
    const std::vector<std::vector<float>> want = {
        {0, 0, 0, 0}, {0.5f, 0.2f, 0.1f, 0.5f}, {1, 0, 0.3f, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0.25f, 0.5f, 0.75f, 1},
    };
    for (int x = 0; x < 6; ++x)
        ExpectPixel(img, x, 0, want[size_t(x)], 1e-6f, "safePM");
}

TEST_F(ShaderLibrary, PremultipliedHelpers)
{
    Texture in(3, 1,
               {0.5f, 0.3f, 0.2f, 0.0f,       // transparent
                5e-5f, 5e-5f, 0.0f, 1e-4f,    // at the alpha guard
                0.25f, 0.5f, 0.0f, 0.5f});
    // Row 0 un-premultiplies the input; row 1 exercises one output helper per column.
    Program p = BuildEffect(R"(
void main() {
    vec2 uv = i_uv / maxUV;
    int x = int(gl_FragCoord.x);
    if (gl_FragCoord.y < 1.0) {
        fragColor = vec4(srcRGB(uv), 1.0);
    } else if (x == 0) {
        fragColor = outPM(vec3(2.0, 0.5, -1.0), 0.5);
    } else if (x == 1) {
        fragColor = over(vec4(0.2, 0.1, 0.0, 0.5), vec4(0.4, 0.4, 0.4, 1.0));
    } else {
        vec3 col = vec3(0.3);
        float alpha = 0.0;
        hudOver(col, alpha, vec4(0.0));
        fragColor = vec4(col, alpha);
    }
})");
    Image img = DrawEffect(p, 3, 2, {{"inputTexture", &in}});
    // Both transparent and alpha-1e-4 texels must give exact black, so the division by alpha is
    // skipped at or below that guard.
    ExpectPixel(img, 0, 0, {0, 0, 0}, 0, "srcRGB of a transparent texel");
    ExpectPixel(img, 1, 0, {0, 0, 0}, 0, "srcRGB at alpha 1e-4");
    // 0.25 / 0.5 and 0.5 / 0.5 give 0.5 and 1.
    ExpectPixel(img, 2, 0, {0.5f, 1.0f, 0.0f}, 1e-6f, "srcRGB");
    // The colour is clamped to [0, 1] before scaling by alpha: (1, 0.5, 0) * 0.5.
    ExpectPixel(img, 0, 1, {0.5f, 0.25f, 0.0f, 0.5f}, 1e-6f, "outPM");
    // Premultiplied over: 0.2 + 0.4 * (1 - 0.5) = 0.4, 0.1 + 0.2 = 0.3, 0 + 0.2 = 0.2, alpha 0.5 +
    // 1 * 0.5 = 1.
    ExpectPixel(img, 1, 1, {0.4f, 0.3f, 0.2f, 1.0f}, 1e-6f, "over");
    // A fully transparent overlay must leave both the colour and the alpha it accumulates into
    // untouched.
    ExpectPixel(img, 2, 1, {0.3f, 0.3f, 0.3f, 0.0f}, 1e-6f, "hudOver of nothing onto nothing");
}

TEST_F(ShaderLibrary, MaskAtHonoursScopeSourceAndKey)
{
    // Straight lumas 0.08, 0.16, 0.12 (opaque), transparent black, and a
    // half-covered texel of straight luma 0.2.
    Texture in(5, 1,
               {0.08f, 0.08f, 0.08f, 1.0f,  //
                0.16f, 0.16f, 0.16f, 1.0f,  //
                0.12f, 0.12f, 0.12f, 1.0f,  //
                0.0f, 0.0f, 0.0f, 0.0f,     //
                0.1f, 0.1f, 0.1f, 0.5f});
    // Only red is checked; all four channels carry the same mask value.
    Program p = BuildEffect("void main() { fragColor = vec4(maskAt(i_uv / maxUV)); }");
    struct Case {
        const char* name;
        float scope, source;
        std::vector<float> want;
    };
    // With key 0.12, luma 0.08 gives 0, 0.16 gives 1 and 0.12 exactly gives 0.5; the half-covered
    // texel is keyed on its straight luma 0.1 / 0.5 = 0.2, so it gives 1, not its coverage.
    const Case cases[] = {
        {"Full Frame ignores a luma key", 0.0f, 1.0f, {1, 1, 1, 1, 1}},
        {"Full Frame ignores alpha", 0.0f, 0.0f, {1, 1, 1, 1, 1}},
        {"Person, alpha", 1.0f, 0.0f, {1, 1, 1, 0, 0.5f}},
        {"Person, luma key", 1.0f, 1.0f, {0, 1, 0.5f, 0, 1}},
        {"Person, source 2", 1.0f, 2.0f, {1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        // Each case sets the uniforms for a fresh draw; the key stays 0.12 throughout, so Full
        // Frame and source 2 return 1 despite a live key.
        Image img = DrawEffect(p, 5, 1, {{"inputTexture", &in}}, [&](GLuint prog) {
            Set(prog, "Scope", c.scope);
            Set(prog, "Mask_Source", c.source);
            Set(prog, "Luma_Key", 0.12f);
        });
        for (int x = 0; x < 5; ++x)
            EXPECT_NEAR(img.at(x, 0, 0), c.want[size_t(x)], 1e-4f) << c.name << " texel " << x;
    }
}

// ---------------------------------------------------------------------------
// Accessors

TEST_F(ShaderLibrary, EchoAtSelectsFramesAndFallsBackToTheOldest)
{
    Texture e0 = Texture::Uniform(1, 1, 0.1f, 0, 0, 1);
    Texture e1 = Texture::Uniform(1, 1, 0.2f, 0, 0, 1);
    Texture e2 = Texture::Uniform(1, 1, 0.3f, 0, 0, 1);
    Texture e3 = Texture::Uniform(1, 1, 0.4f, 0, 0, 1);
    // The coordinate lies outside [0, 1], but each echo texture is a 1 x 1 constant, so only the
    // frame choice affects the result.
    Program p = BuildEffect(R"(
void main() {
    const int idx[6] = int[6](0, 1, 2, 3, 7, -1);
    fragColor = echoAt(idx[int(gl_FragCoord.x)], vec2(1.7, -0.3));
})");
    Image img = DrawEffect(p, 6, 1, {{"echoTex0", &e0}, {"echoTex1", &e1}, {"echoTex2", &e2}, {"echoTex3", &e3}});
    // Indices 7 and -1 both fall back to the oldest frame, echoTex3.
    const float want[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.4f, 0.4f};
    for (int x = 0; x < 6; ++x)
        EXPECT_NEAR(img.at(x, 0, 0), want[x], 1e-6f) << "echoAt case " << x;
}

TEST_F(ShaderLibrary, StateCellAndPreCellReadWholeTexels)
{
    // 4 x 3 textures whose red is 100 + x + 10 y (state) and 200 + x + 10 y
    // (pre); linear filtering must not blend the cell reads.
    std::vector<float> state, pre;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            // Red encodes the cell as 100 + x + 10 y, so a blended read would give a non-integer
            // and fail the exact comparisons.
            state.insert(state.end(), {100.0f + float(x + 10 * y), 0, 0, 1});
            pre.insert(pre.end(), {200.0f + float(x + 10 * y), 0, 0, 1});
        }
    Texture stateTex(4, 3, state, GL_LINEAR), preTex(4, 3, pre, GL_LINEAR);
    Program p = BuildEffect(R"(
uniform vec2 probe[4];
void main() {
    vec2 q = probe[int(gl_FragCoord.x)];
    fragColor = vec4(stateCell(q).r, preCell(q).r, stateAt(q).r, 1.0);
})");
    Image img = DrawEffect(p, 4, 1, {{"stateTex", &stateTex}, {"preTex", &preTex}}, [](GLuint prog) {
        // Four vec2 probes packed flat: (1, 1), (-0.2, 0.5), (0.6, 0.4), (5, -3).
        const float probes[] = {1.0f, 1.0f, -0.2f, 0.5f, 0.6f, 0.4f, 5.0f, -3.0f};
        glUniform2fv(Loc(prog, "probe"), 4, probes);
    });
    // On the 4 x 3 grid each probe is clamped to the grid: (1, 1) gives cell (3, 2) = 123; (-0.2,
    // 0.5) gives (0, 1) = 110; (0.6, 0.4) gives (2.4, 1.2), floored to (2, 1) = 112; (5, -3) gives
    // (3, 0) = 103.
    const float cell[] = {123, 110, 112, 103};
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(img.at(x, 0, 0), cell[x]) << "stateCell probe " << x;
        EXPECT_EQ(img.at(x, 0, 1), cell[x] + 100.0f) << "preCell probe " << x;
    }
    // The filtered read at the far corner must still equal the last texel, with no blend toward a
    // border value.
    EXPECT_NEAR(img.at(0, 0, 2), 123.0f, 1e-3f) << "stateAt clamps to the last texel";
}

TEST_F(ShaderLibrary, FieldGradientPointsUpTheChannel)
{
    // r = u, g = 2u, b = v over picture uv, on a linearly filtered field.
    const int n = 16;
    std::vector<float> data;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // Values are placed at texel centres, so linear filtering reproduces u and v exactly
            // between centres.
            const float u = (float(x) + 0.5f) / n, v = (float(y) + 0.5f) / n;
            data.insert(data.end(), {u, 2.0f * u, v, 0.0f});
        }
    Texture field(n, n, data, GL_LINEAR);
    // Output packs the gradient of r (expected (1, 0)), the x slope of g (2) and the y slope of b
    // (1).
    Program p = BuildEffect(R"(
void main() {
    vec2 uv = i_uv / maxUV;
    fragColor = vec4(fieldGrad(uv, 0), fieldGrad(uv, 1).x, fieldGrad(uv, 2).y);
})");
    Image img = DrawEffect(p, n, n, {{"maskField", &field}});
    // Checked at the middle texel, where every neighbouring read lies inside the field.
    ExpectPixel(img, 8, 8, {1.0f, 0.0f, 2.0f, 1.0f}, 1e-3f, "fieldGrad");
}

// ---------------------------------------------------------------------------
// Small functions

TEST_F(ShaderLibrary, GradientMapAndHexColours)
{
    // Columns 0 to 3 evaluate the four-stop gradient at ts[x]; columns 4 and 5 decode hex colours.
    Program p = BuildEffect(R"(
uniform float ts[4];
void main() {
    int x = int(gl_FragCoord.x);
    if (x < 4) {
        fragColor = vec4(grad4(ts[x], vec3(0.1), vec3(0.3, 0.2, 0.7), vec3(0.9), vec3(0.6, 0.5, 0.4)), 1.0);
    } else {
        fragColor = vec4(x == 4 ? hex(0xFF8000) : hex(0x0000FF), 1.0);
    }
})");
    Image img = DrawEffect(p, 6, 1, {}, [](GLuint prog) {
        const float ts[] = {1.0f / 3.0f, 1.2f, -1.0f, 0.5f};
        glUniform1fv(Loc(prog, "ts"), 4, ts);
    });
    ExpectPixel(img, 0, 0, {0.3f, 0.2f, 0.7f}, 1e-7f, "grad4 at 1/3 is b");
    ExpectPixel(img, 1, 0, {0.6f, 0.5f, 0.4f}, 1e-6f, "grad4 above 1 is d");
    ExpectPixel(img, 2, 0, {0.1f, 0.1f, 0.1f}, 1e-7f, "grad4 below 0 is a");
    // The expectations place the stops at 0, 1/3, 2/3 and 1: t = 1/2 lies midway between b and c,
    // (0.3 + 0.9) / 2 = 0.6, and so on.
    ExpectPixel(img, 3, 0, {0.6f, 0.55f, 0.8f}, 1e-6f, "grad4 at 1/2 is halfway from b to c");
    // Each byte is divided by 255, so 0x80 gives 128 / 255, not 0.5.
    ExpectPixel(img, 4, 0, {1.0f, 128.0f / 255.0f, 0.0f}, 1e-6f, "hex 0xFF8000");
    ExpectPixel(img, 5, 0, {0.0f, 0.0f, 1.0f}, 1e-6f, "hex 0x0000FF");
}

TEST_F(ShaderLibrary, CoordinatesGuardAZeroHeight)
{
    Program p = BuildEffect(R"(
uniform vec2 res2;
void main() {
    int x = int(gl_FragCoord.x);
    if (x == 0) {
        fragColor = vec4(ASPECT(), PX(), 0.0, 0.0);
    } else if (x == 1) {
        fragColor = vec4(rot2(PI * 0.5) * vec2(1.0, 0.0), rot2(0.3) * vec2(0.0, 2.0));
    } else {
        fragColor = vec4(toP(vec2(0.25, 0.5)), toUV(vec2(1.5, 0.25)));
    }
})");
    Image zeroHeight = DrawEffect(p, 3, 1, {}, [](GLuint prog) { Set(prog, "resolution", 1920.0f, 0.0f); });
    // With height 0, ASPECT returns 1920 and PX returns 1, the values a height of 1 would give.
    ExpectPixel(zeroHeight, 0, 0, {1920.0f, 1.0f}, 1e-3f, "ASPECT and PX with height 0");
    Image wide = DrawEffect(p, 3, 1, {}, [](GLuint prog) { Set(prog, "resolution", 200.0f, 100.0f); });
    // 200 / 100 = 2, and PX is one pixel of height, 1 / 100.
    ExpectPixel(wide, 0, 0, {2.0f, 0.01f}, 1e-6f, "ASPECT and PX at 200 x 100");
    // A quarter turn takes (1, 0) to (0, 1), and rotating (0, 2) by 0.3 gives (-2 sin 0.3, 2 cos
    // 0.3).
    ExpectPixel(wide, 1, 0, {0.0f, 1.0f, -2.0f * std::sin(0.3f), 2.0f * std::cos(0.3f)}, 1e-5f,
                "rot2 turns counter-clockwise");
    // At aspect 2, toP doubles u (0.25 to 0.5) and toUV halves x (1.5 to 0.75); v is unchanged
    // both ways.
    ExpectPixel(wide, 2, 0, {0.5f, 0.5f, 0.75f, 0.25f}, 1e-6f, "toP and toUV");
}

// ---------------------------------------------------------------------------
// Hashes and noise

float Fract(float x) { return x - std::floor(x); }

// CPU reference for hash11 in single precision: scale, take the fraction, mix with itself plus
// 33.33, and take the fraction again.
float Hash11(float p)
{
    p = Fract(p * 0.1031f);
    p *= p + 33.33f;
    p *= p + p;
    return Fract(p);
}

struct V3 {
    float x, y, z;
};

float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Plus(V3 a, float s) { return {a.x + s, a.y + s, a.z + s}; }

// Unlike HashSeed, the seed uses 0.1031 for all three components, with x repeated in z.
float Hash21(float px, float py)
{
    V3 q{Fract(px * 0.1031f), Fract(py * 0.1031f), Fract(px * 0.1031f)};
    // q gains dot(q, q.yzx + 33.33) in every component before the final fraction.
    q = Plus(q, Dot(q, Plus({q.y, q.z, q.x}, 33.33f)));
    return Fract((q.x + q.y) * q.z);
}

// Seed shared by Hash22 and Hash32, with a separate constant per component.
V3 HashSeed(float px, float py) { return {Fract(px * 0.1031f), Fract(py * 0.1030f), Fract(px * 0.0973f)}; }

void Hash22(float px, float py, float out[2])
{
    V3 q = HashSeed(px, py);
    q = Plus(q, Dot(q, Plus({q.y, q.z, q.x}, 33.33f)));
    out[0] = Fract((q.x + q.y) * q.z);
    out[1] = Fract((q.x + q.z) * q.y);
}

void Hash32(float px, float py, float out[3])
{
    V3 q = HashSeed(px, py);
    // The dot uses the order (y, x, z) here, whereas Hash22 uses (y, z, x), so a swapped swizzle
    // in either shader function shows.
    q = Plus(q, Dot(q, Plus({q.y, q.x, q.z}, 33.33f)));
    out[0] = Fract((q.x + q.y) * q.z);
    out[1] = Fract((q.x + q.z) * q.y);
    out[2] = Fract((q.y + q.z) * q.x);
}

TEST_F(ShaderLibrary, HashesFollowTheirSteps)
{
    // Six (x, y) points, including negatives, zero and values in the hundreds, where float
    // precision is weakest.
    const float pts[] = {0.5f, 1.25f, 17.3f, -4.2f, -123.4f, 56.7f, 3.0f, 7.0f, 0.0f, 0.0f, 250.75f, -31.5f};
    const int count = 6;
    Program p = BuildEffect(R"(
uniform vec2 pts[6];
void main() {
    ivec2 c = ivec2(gl_FragCoord.xy);
    vec2 q = pts[c.x];
    fragColor = c.y == 0 ? vec4(hash11(q.x), hash21(q), hash22(q)) : vec4(hash32(q), 0.0);
})");
    Image img = DrawEffect(p, count, 2, {}, [&](GLuint prog) { glUniform2fv(Loc(prog, "pts"), count, pts); });
    // The last steps take fractional parts of products in the tens of
    // thousands, so the GPU's own order of a dot product shows as up to ~4e-3.
    // A wrong step gives an unrelated value, which lands this close by chance
    // for a few per cent of the comparisons only.
    const float tol = 1e-2f;
    for (int i = 0; i < count; ++i) {
        const float x = pts[2 * i], y = pts[2 * i + 1];
        float h22[2], h32[3];
        Hash22(x, y, h22);
        Hash32(x, y, h32);
        SCOPED_TRACE("point " + std::to_string(x) + ", " + std::to_string(y));
        EXPECT_LT(FractDistance(img.at(i, 0, 0), Hash11(x)), tol) << "hash11";
        EXPECT_LT(FractDistance(img.at(i, 0, 1), Hash21(x, y)), tol) << "hash21";
        EXPECT_LT(FractDistance(img.at(i, 0, 2), h22[0]), tol) << "hash22.x";
        EXPECT_LT(FractDistance(img.at(i, 0, 3), h22[1]), tol) << "hash22.y";
        for (int c = 0; c < 3; ++c)
            EXPECT_LT(FractDistance(img.at(i, 1, c), h32[c]), tol) << "hash32[" << c << "]";
        // Every hash in row 0 must lie in [0, 1), whatever its distance to the reference.
        for (int c = 0; c < 4; ++c) {
            EXPECT_GE(img.at(i, 0, c), 0.0f);
            EXPECT_LT(img.at(i, 0, c), 1.0f);
        }
    }
}

// 3D simplex noise step by step, in single precision and in the shader's
// order of operations (the permutation's floors must land where the GPU's
// do): the reference for snoise and fbm3, so that a wrong constant or
// swizzle shows.
float Mod289(float x) { return x - std::floor(x * (1.0f / 289.0f)) * 289.0f; }
// One permutation step: (34x + 1)x reduced mod 289.
float Perm(float x) { return Mod289((x * 34.0f + 1.0f) * x); }

float Snoise(const float v[3])
{
    const float third = 1.0f / 3.0f, sixth = 1.0f / 6.0f;
    // Skew: s is the coordinate sum over 3, and flooring v + s gives the skewed cell.
    const float s = v[0] * third + v[1] * third + v[2] * third;
    float i[3], x0[3];
    for (int k = 0; k < 3; ++k)
        i[k] = std::floor(v[k] + s);
    // Unskew: t is the cell sum over 6, so x0 is the offset from the cell's first corner in
    // ordinary space.
    const float t = i[0] * sixth + i[1] * sixth + i[2] * sixth;
    for (int k = 0; k < 3; ++k)
        x0[k] = v[k] - i[k] + t;
    // g = step(x0.yzx, x0.xyz); l = 1 - g; i1 = min(g, l.zxy); i2 = max(g, l.zxy)
    const float g[3] = {x0[0] >= x0[1] ? 1.0f : 0.0f, x0[1] >= x0[2] ? 1.0f : 0.0f, x0[2] >= x0[0] ? 1.0f : 0.0f};
    // For each component, i1 picks the largest axis and i2 the largest two, giving the second and
    // third corners of the simplex.
    const float lzxy[3] = {1.0f - g[2], 1.0f - g[0], 1.0f - g[1]};
    float i1[3], i2[3], xs[4][3];
    for (int k = 0; k < 3; ++k) {
        i1[k] = std::min(g[k], lzxy[k]);
        i2[k] = std::max(g[k], lzxy[k]);
        xs[0][k] = x0[k];
        xs[1][k] = x0[k] - i1[k] + sixth;
        xs[2][k] = x0[k] - i2[k] + third;
        xs[3][k] = x0[k] - 0.5f;
        // Reduced only after x0 uses the raw cell, so the offsets keep full range while the
        // permutation input stays small.
        i[k] = Mod289(i[k]);
    }
    const float corner[4][3] = {{0, 0, 0}, {i1[0], i1[1], i1[2]}, {i2[0], i2[1], i2[2]}, {1, 1, 1}};
    // n is one seventh and d = n/2 - 1 = -13/14, so each gradient component starts at -13/14 and
    // climbs in steps of 2/7.
    const float n = 0.142857142857f, d = 0.5f * n - 1.0f;
    float gx[4], gy[4], h[4];
    for (int c = 0; c < 4; ++c) {
        const float p = Perm(Perm(Perm(i[2] + corner[c][2]) + i[1] + corner[c][1]) + i[0] + corner[c][0]);
        // j is p mod 49, split into a 7 x 7 grid: xa = floor(j / 7) and ya = j - 7 xa, each 0 to
        // 6.
        const float j = p - 49.0f * std::floor(p * n * n);
        const float xa = std::floor(j * n);
        const float ya = std::floor(j - 7.0f * xa);
        gx[c] = xa * (2.0f * n) + d;
        gy[c] = ya * (2.0f * n) + d;
        // h is the third gradient component; points outside the octahedron |x| + |y| <= 1 have h
        // <= 0 and are folded back below.
        h[c] = 1.0f - std::fabs(gx[c]) - std::fabs(gy[c]);
    }
    double result = 0.0;
    for (int c = 0; c < 4; ++c) {
        // a0/a1: x and y pushed out of the octahedron where h <= 0.
        const double sh = h[c] <= 0.0f ? -1.0 : 0.0;
        const double grad[3] = {gx[c] + (std::floor(gx[c]) * 2.0 + 1.0) * sh,
                                gy[c] + (std::floor(gy[c]) * 2.0 + 1.0) * sh, h[c]};
        const double gg = grad[0] * grad[0] + grad[1] * grad[1] + grad[2] * grad[2];
        // A linear approximation of 1 / sqrt(gg) normalises each gradient instead of an exact
        // square root.
        const double norm = 1.79284291400159 - 0.85373472095314 * gg;
        const double xx = xs[c][0] * xs[c][0] + xs[c][1] * xs[c][1] + xs[c][2] * xs[c][2];
        // Falloff (0.6 - |x|^2)^4 clamped at 0, so corners farther than sqrt(0.6) contribute
        // nothing.
        double m = std::max(0.6 - xx, 0.0);
        m *= m;
        result += m * m * norm * (grad[0] * xs[c][0] + grad[1] * xs[c][1] + grad[2] * xs[c][2]);
    }
    // Sums run in double so only the shader's single-precision error remains, then scaled by 42.
    return static_cast<float>(42.0 * result);
}

float Fbm3(const float v[3])
{
    float p[3] = {v[0], v[1], v[2]};
    // Each octave scales the point by 2.02 and shifts it, so successive octaves do not sample
    // aligned lattices.
    const float shift[3] = {5.1f, 1.7f, 9.3f};
    double sum = 0.0, a = 0.5;
    for (int octave = 0; octave < 4; ++octave) {
        sum += a * Snoise(p);
        for (int k = 0; k < 3; ++k)
            p[k] = p[k] * 2.02f + shift[k];
        a *= 0.5;
    }
    // Amplitudes 0.5 + 0.25 + 0.125 + 0.0625 = 0.9375, so dividing by it keeps the sum in [-1, 1]
    // before mapping to [0, 1].
    return static_cast<float>(0.5 + 0.5 * sum / 0.9375);
}

TEST_F(ShaderLibrary, SimplexNoiseAndFbm3FollowTheirSteps)
{
    const float pts[] = {0.3f,  1.7f,  -2.2f, 5.43f, -3.21f, 7.77f, -12.6f, 0.45f,
                         3.3f,  42.1f, 17.9f, -6.05f, 0.61f, 0.12f, 0.93f, -0.4f, -7.25f, 2.5f};
    const int count = 6;
    Program p = BuildEffect(R"(
uniform vec3 pts[6];
void main() {
    vec3 q = pts[int(gl_FragCoord.x)];
    fragColor = vec4(snoise(q), fbm3(q), 0.0, 1.0);
})");
    Image img = DrawEffect(p, count, 1, {}, [&](GLuint prog) { glUniform3fv(Loc(prog, "pts"), count, pts); });
    // Counts +1 for each clearly positive value and -1 for each clearly negative one; values
    // within 0.05 of zero count 0.
    int signs = 0;
    for (int i = 0; i < count; ++i) {
        const float* v = &pts[3 * i];
        SCOPED_TRACE(testing::Message() << "at (" << v[0] << ", " << v[1] << ", " << v[2] << ")");
        const float want = Snoise(v);
        EXPECT_NEAR(img.at(i, 0, 0), want, 1e-4) << "snoise";
        EXPECT_NEAR(img.at(i, 0, 1), Fbm3(v), 1e-4) << "fbm3";
        signs += want > 0.05 ? 1 : (want < -0.05 ? -1 : 0);
    }
    // |signs| reaches count only when every point is clearly of the same sign.
    EXPECT_LT(std::abs(signs), count) << "the points cover both signs, so a lost sign would show";
}

TEST_F(ShaderLibrary, NoiseStaysInRangeAndVaries)
{
    Program p = BuildEffect(R"(
uniform vec2 offset;
void main() {
    vec2 q = (gl_FragCoord.xy - 32.0) * 0.731 + offset;
    fragColor = vec4(fbm2(q), vnoise(q * 1.7), fbm3(vec3(q * 0.3, 0.7)), snoise(vec3(q * 0.5, 1.3)));
})");
    // fbm3 is allowed 5 % beyond [0, 1].
    const float lo[] = {0.0f, 0.0f, -0.05f, -1.0f};
    const float hi[] = {1.0f, 1.0f, 1.05f, 1.0f};
    const char* names[] = {"fbm2", "vnoise", "fbm3", "snoise"};
    for (float offset : {0.0f, 1000.0f}) {
        Image img = DrawEffect(p, 64, 64, {}, [&](GLuint prog) { Set(prog, "offset", offset, -0.5f * offset); });
        for (int c = 0; c < 4; ++c) {
            float mn = 1e9f, mx = -1e9f;
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x) {
                    mn = std::min(mn, img.at(x, y, c));
                    mx = std::max(mx, img.at(x, y, c));
                }
            EXPECT_GE(mn, lo[c]) << names[c] << " at offset " << offset;
            EXPECT_LE(mx, hi[c]) << names[c] << " at offset " << offset;
            // A spread above 0.3 over the 64 x 64 grid rules out a constant or nearly flat result.
            EXPECT_GT(mx - mn, 0.3f) << names[c] << " hardly varies at offset " << offset;
        }
    }
}

// ---------------------------------------------------------------------------
// Relief and brand kit

TEST_F(ShaderLibrary, Vol3DKeepsAFlatFullFrameUnchanged)
{
    // A uniform field has no slope, so the relief functions must return their input.
    Texture field = Texture::Uniform(8, 8, 1.0f, 1.0f, 1.0f, 0.3f, GL_LINEAR);
    Program p = BuildEffect(R"(
void main() {
    vec2 uv = i_uv / maxUV;
    vec3 c = vec3(0.2, 0.5, 0.9);
    fragColor = gl_FragCoord.x < 1.0 ? vec4(vol3D(c, uv, 1.0), 1.0)
                                     : vol3DPM(vec4(c * 0.5, 0.5), uv, 0.6);
})");
    Image img = DrawEffect(p, 2, 1, {{"maskField", &field}});
    ExpectPixel(img, 0, 0, {0.2f, 0.5f, 0.9f}, 1e-5f, "vol3D");
    // The premultiplied colour and alpha come back unchanged.
    ExpectPixel(img, 1, 0, {0.1f, 0.25f, 0.45f, 0.5f}, 1e-5f, "vol3DPM");
}

TEST_F(ShaderLibrary, BrandScreenWithoutAScreenLogoReturnsItsInput)
{
    // Deliberately not a valid premultiplied colour: nothing may touch it.
    Texture in = Texture::Uniform(4, 2, 0.9f, 0.2f, 0.1f, 0.5f);
    // Logo is opaque white, so any drawing of it would alter the input pixels.
    Texture logo = Texture::Uniform(1, 1, 1, 1, 1, 1);
    Program p = BuildEffect("void main() { fragColor = brandScreen(srcPM(i_uv / maxUV), i_uv / maxUV); }");
    struct Case {
        const char* name;
        float info[4];
    };
    // The text-placement cases all fill the whole screen box; each case must still return the
    // input exactly, including its red above alpha, which any clamping would change.
    const Case cases[] = {
        {"no logo", {0, 0, 0, 0}},
        {"placement 0", {1, 1, 0, 1}},
        {"placement 1 (with text)", {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        Image img = DrawEffect(p, 4, 2, {{"inputTexture", &in}, {"brandLogo", &logo}}, [&](GLuint prog) {
            Set(prog, "brandLogoInfo", c.info[0], c.info[1], c.info[2], c.info[3]);
            Set(prog, "brandLogoPos", 0, 0, 1, 1);
        });
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                ExpectPixel(img, x, y, {0.9f, 0.2f, 0.1f, 0.5f}, 0, c.name);
    }
}

TEST_F(ShaderLibrary, BrandScreenShrinksAVeryWideLogo)
{
    // Aspect 20 at top left on a 2:1 screen: h 0.16 would make the box 3.2 wide,
    // so it is scaled to 0.92 * 2 = 1.84 wide (0.092 high) at (0.045, 0.863).
    const int w = 200, h = 100;
    Texture in = Texture::Uniform(w, h, 0, 0, 1, 1);
    Texture logo = Texture::Uniform(1, 1, 1, 1, 1, 1);
    Program p = BuildEffect("void main() { fragColor = brandScreen(srcPM(i_uv / maxUV), i_uv / maxUV); }");
    Image img = DrawEffect(p, w, h, {{"inputTexture", &in}, {"brandLogo", &logo}}, [](GLuint prog) {
        Set(prog, "brandLogoInfo", 1, 20, 2, 1);
        Set(prog, "brandLogoPos", 0, 0, 1, 1);
    });
    const std::vector<float> logoColour = {1, 1, 1, 1}, screen = {0, 0, 1, 1};
    // Reading the box x of 0.045 in the same widened units as 1.84, the box spans pixels 4.5 to
    // 188.5 and rows 86.3 to 95.5, so columns 6 and 186 on row 90 fall inside.
    ExpectPixel(img, 6, 90, logoColour, 1e-6f, "left end of the box");
    ExpectPixel(img, 186, 90, logoColour, 1e-6f, "right end of the box");
    // Pixel 3 (centre 3.5) and pixel 190 (centre 190.5) fall outside the box, as do rows 84 and
    // 97.
    ExpectPixel(img, 3, 90, screen, 1e-6f, "left margin");
    ExpectPixel(img, 190, 90, screen, 1e-6f, "beyond 0.92 of the width");
    ExpectPixel(img, 100, 84, screen, 1e-6f, "below the shrunk box");
    ExpectPixel(img, 100, 97, screen, 1e-6f, "top margin");
}

}  // namespace
