// The guarded maths functions: their values where the built-ins are undefined,
// and the exact overload set (a call without a guarded overload must not
// compile once rewritten, rather than silently pick another overload).
#include "support/ShaderTestKit.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace shadertest;

class SafeMath : public GpuTest {};

TEST_F(SafeMath, GuardsGiveDefinedValues)
{
    // zero and minus come from uniforms so that nothing is folded at compile time.
    Program p = BuildEffect(R"(
uniform float zero;
uniform float minus;
void main() {
    int x = int(gl_FragCoord.x);
    vec4 v = vec4(0.0);
    if (x == 0)
        v = vec4(pow(zero, 2.0), pow(minus, 0.5), sqrt(minus * 4.0), sqrt(4.0 + zero));
    else if (x == 1)
        v = vec4(log(zero), log2(minus), log(vec3(zero, 1.0, zero)).y, log2(vec3(8.0 + zero)).x);
    else if (x == 2)
        v = vec4(atan(zero, zero), atan(1.0 + zero, minus), atan(1.0 + zero), atan(zero, minus));
    else if (x == 3)
        v = vec4(normalize(vec3(zero)), normalize(vec2(zero)).x);
    else if (x == 4)
        v = normalize(vec4(zero)) + vec4(0.0, 0.0, 0.0, normalize(vec2(3.0 + zero, 4.0)).y);
    else if (x == 5)
        v = vec4(smoothstep(0.5, 0.5, 0.4 + zero), smoothstep(0.5, 0.5, 0.5 + zero),
                 smoothstep(0.0, 1.0, 0.25 + zero), smoothstep(1.0, 0.0, 0.25 + zero));
    else if (x == 6)
        v = vec4(smoothstep(0.5, 0.5, vec2(0.4, 0.6) + zero),
                 smoothstep(vec2(0.2, 0.5), vec2(0.4, 0.5), vec2(0.3, 0.7) + zero));
    else
        v = vec4(pow(vec3(zero, 4.0, minus), vec3(2.0, 0.5, 2.0)).xy, sqrt(vec4(minus, 9.0, zero, 16.0)).yw);
    fragColor = v;
})");
    // Eight pixels in one row, so int(gl_FragCoord.x) runs from 0 to 7 and each pixel column takes
    // exactly one branch of the shader; at draw time zero is 0 and minus is -1.
    Image img = DrawEffect(p, 8, 1, {}, [](GLuint prog) {
        Set(prog, "zero", 0.0f);
        Set(prog, "minus", -1.0f);
    });
    const float pi = 3.14159265f;
    // Each row holds the four channels expected from the pixel of the same index. log and pow of a
    // zero or negative base come out as if the base were 1e-30, so log(0) matches std::log(1e-30f)
    // and pow(-1, 0.5) gives 1e-15. A zero vec3 normalizes to (0, 0, 1). smoothstep(0, 1, 0.25) is
    // 3·0.0625 − 2·0.015625 = 0.15625, and with equal edges it gives 0 below the edge and 1 at it.
    const std::vector<std::vector<float>> want = {
        {0.0f, 1e-15f, 0.0f, 2.0f},
        {std::log(1e-30f), std::log2(1e-30f), 0.0f, 3.0f},
        {0.0f, 0.75f * pi, 0.25f * pi, pi},
        {0.0f, 0.0f, 1.0f, 0.0f},
        {0.0f, 0.0f, 0.0f, 0.8f},
        {0.0f, 1.0f, 0.15625f, 0.84375f},
        {0.0f, 1.0f, 0.5f, 1.0f},
        {0.0f, 2.0f, 3.0f, 4.0f},
    };
    for (int x = 0; x < 8; ++x)
        for (int c = 0; c < 4; ++c) {
            const float w = want[size_t(x)][size_t(c)];
            // The tolerance grows with the expected value, so log(1e-30) ≈ -69.08 is allowed about
            // 0.0069, while values of magnitude up to 1 keep a tolerance of 1e-4.
            EXPECT_NEAR(img.at(x, 0, c), w, 1e-4f * std::max(1.0f, std::fabs(w))) << "case " << x << " channel " << c;
        }
}

TEST(SafeMathOverloads, OnlyTheGuardedOverloadsExist)
{
    // statement goes into a main where a is a vec2; compilesRewritten says whether glslang must
    // accept it once the guarded functions replace the built-ins.
    struct Case {
        const char* statement;
        bool compilesRewritten;
    };
    // The false rows are the shapes the guarded set leaves out: log and log2 of vec2 and vec4,
    // vector atan in both its one- and two-argument forms, and scalar normalize.
    const Case cases[] = {
        {"float r = log(a.x); fragColor = vec4(r);", true},
        {"vec3 r = log(a.xyx); fragColor = vec4(r, 1.0);", true},
        {"vec2 r = log(a); fragColor = vec4(r, r);", false},
        {"vec4 r = log2(a.xyxy); fragColor = r;", false},
        {"float r = atan(a.x, a.y) + atan(a.x); fragColor = vec4(r);", true},
        {"vec2 r = atan(a, a); fragColor = vec4(r, r);", false},
        {"vec3 r = atan(a.xyx); fragColor = vec4(r, 1.0);", false},
        {"float r = normalize(a.x); fragColor = vec4(r);", false},
        {"vec4 r = normalize(a.xyxy); fragColor = r;", true},
        {"vec3 r = smoothstep(0.0, 1.0, a.xyx); fragColor = vec4(r, 1.0);", true},
        {"vec4 r = smoothstep(a.xyxy, a.xyxy + 1.0, a.yxyx); fragColor = r;", true},
        {"vec4 r = pow(a.xyxy, a.yxyx); fragColor = r;", true},
        {"vec2 r = sqrt(a); fragColor = vec4(r, r);", true},
    };
    for (const Case& c : cases) {
        const std::string body = std::string("void main() { vec2 a = i_uv + 0.5; ") + c.statement + " }\n";
        // Valid GLSL with the plain built-ins, so a failure below is the overload set's.
        const ValidatorResult plain = RunGlslang(MainProgramText(body, Switches(), false), "frag");
        EXPECT_TRUE(plain.ok) << c.statement << "\n" << plain.log;
        // The guarded compile must match compilesRewritten in both directions, so an extra
        // overload fails the test as surely as a missing one.
        const ValidatorResult guarded = RunGlslang(MainProgramText(body, Switches(), true), "frag");
        EXPECT_EQ(guarded.ok, c.compilesRewritten) << c.statement << "\n" << guarded.log;
    }
}

}  // namespace
