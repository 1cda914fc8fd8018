// Shader assembly: the text rules that turn an effect body into programs.
#include "fx/FXBase.h"
#include "fx/ShaderAssembly.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct RewriteCase {
    const char* in;
    const char* out;
};

// ApplySafeMath renames a listed function only where its name stands alone and an opening
// parenthesis follows after spaces or tabs. A newline before the parenthesis, a leading identifier
// character, digit or dot, a trailing identifier character, or a plain declaration all leave the
// text as it is. The longer name inversesqrt is left alone even though it ends in sqrt, and nested
// calls are rewritten at every level.
TEST(SafeMathRewrite, RewritesOnlyRealCalls)
{
    const RewriteCase cases[] = {
        {"x = pow (a, b);", "x = fxPow (a, b);"},
        {"x = pow\t(a, b);", "x = fxPow\t(a, b);"},
        {"x = pow\n(a, b);", "x = pow\n(a, b);"},
        {"pow(a,b)", "fxPow(a,b)"},
        {"x = inversesqrt(v);", "x = inversesqrt(v);"},
        {"x = s.pow(v);", "x = s.pow(v);"},
        {"x = mypow(v, 2.0);", "x = mypow(v, 2.0);"},
        {"x = powx(v);", "x = powx(v);"},
        {"x = _pow(v);", "x = _pow(v);"},
        {"x = pow2(v);", "x = pow2(v);"},
        {"float pow;", "float pow;"},
        {"x = log2(v) + log(v);", "x = fxLog2(v) + fxLog(v);"},
        {"x = fxPow(a, b) + fxLog2(c);", "x = fxPow(a, b) + fxLog2(c);"},
        {"v = normalize(n) * sqrt(q);", "v = fxNormalize(n) * fxSqrt(q);"},
        {"a = atan(y, x); s = smoothstep(0.0, 1.0, t);", "a = fxAtan(y, x); s = fxSmoothstep(0.0, 1.0, t);"},
        {"3pow(x)", "3pow(x)"},
        {"(pow(pow(x, 2.0), 0.5))", "(fxPow(fxPow(x, 2.0), 0.5))"},
    };
    // Each case is checked on its own, and the input is printed on failure so the rule that broke
    // can be found.
    for (const RewriteCase& c : cases)
        EXPECT_EQ(fx::ApplySafeMath(c.in), c.out) << "input: " << c.in;
}

// A second pass must change nothing: the rewritten names such as fxPow carry an identifier prefix,
// so they never match again and never become fxfxPow.
TEST(SafeMathRewrite, IsIdempotent)
{
    const std::string once = fx::ApplySafeMath("y = pow(a, b) + log(c) + smoothstep(0.0, 1.0, d);");
    EXPECT_EQ(fx::ApplySafeMath(once), once);
}

// The i_uv replacement is plain text, not token-aware: it also hits the tail of ti_uv and the word
// inside a comment. The main rename, by contrast, stops after its first match.
TEST(BodyTransforms, RenamesFirstMainAndEveryIUv)
{
    const std::string body = "float ti_uv = 1.0; // i_uv here\nvoid main() { fragColor = texture(inputTexture, i_uv); }\n"
                             "void main() {}\n";
    fx::AssemblySwitches sw;
    const std::string text = fx::AssembleMainText(body, sw);
    EXPECT_NE(text.find("float tfxUV = 1.0; // fxUV here"), std::string::npos);
    EXPECT_NE(text.find("void fxMainQiv() { fragColor = texture(inputTexture, fxUV); }"), std::string::npos);
    // Only the first main is renamed.
    const size_t renamed = text.find("void fxMainQiv()");
    EXPECT_NE(text.find("void main() {}", renamed), std::string::npos);
    // The first i_uv after the end-common marker must be the same one as the first after the
    // renamed main, so none is left in the body text between them; both being npos also passes.
    EXPECT_EQ(text.find("i_uv", text.find("end common")), text.find("i_uv", text.find("void fxMainQiv()")));
}

// The rename matches only the exact spelling main(), so a body written with main( ) keeps its own
// entry point and no fxMainQiv is produced.
TEST(BodyTransforms, MainWithSpaceInsideParenthesesKeepsItsName)
{
    const std::string text = fx::AssembleMainText("void main( ) { fragColor = vec4(1.0); }", {});
    EXPECT_EQ(text.find("void fxMainQiv()"), std::string::npos) << "nothing is renamed";
    EXPECT_NE(text.find("void main( )"), std::string::npos);
}

// What the framework leaves out follows the effect's description alone: a
// body that names inertia in a comment, or reads the physics field itself,
// keeps the framework's inertia and motion.
class Described : public FXBase {
public:
    // Builds straight from the given description, so each case controls takesOver without any
    // other setup.
    explicit Described(const fx::EffectDescription& d) { BuildEffect(d); }
};

// Each row pairs a body and its takesOver flags with the switches expected. The first two bodies
// mention inertia in a comment or call bodyVel, yet keep both framework features, because only the
// flags turn them off.
TEST(EffectDescription, FeaturesFollowTheDescriptionNotTheBodyText)
{
    using fx::TakesOver;
    const struct {
        const char* body;
        TakesOver takesOver;
        bool genericInertia, frameworkMotion;
    } cases[] = {
        {"// no inertia here\nvoid main() { fragColor = vec4(0.0); }", TakesOver::Nothing, true, true},
        {"void main() { fragColor = vec4(bodyVel(i_uv), 0.0, 1.0); }", TakesOver::Nothing, true, true},
        {"void main() { fragColor = vec4(0.0); }", TakesOver::Inertia, false, true},
        {"void main() { fragColor = vec4(0.0); }", TakesOver::Motion, true, false},
        {"void main() { fragColor = vec4(0.0); }", TakesOver::Inertia | TakesOver::Motion, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        fx::EffectDescription d;
        d.body = c.body;
        d.takesOver = c.takesOver;
        const Described effect(d);
        EXPECT_EQ(effect.Info().genericInertia, c.genericInertia);
        EXPECT_EQ(effect.Info().frameworkMotion, c.frameworkMotion);
        // The Motion_Sens parameter must exist exactly when framework motion is kept.
        EXPECT_EQ(effect.HasParam("Motion_Sens"), c.frameworkMotion) << "the motion rows come with framework motion";
        // The fragment text must carry the inertia define spelled with 1 or 0, matching the flag.
        const std::string inertiaSwitch = std::string("#define FX_GENERIC_INERTIA ") + (c.genericInertia ? "1" : "0");
        EXPECT_NE(effect.BuildFragmentText().find(inertiaSwitch), std::string::npos);
    }
}

// The comparison is exact, so the order is fixed: the four defines, the three vec2 globals, the
// main sampler declarations, then the fxInertiaPre uniform. Any reordering or extra line fails
// here.
TEST(Prelude, DefinesAndDeclarationsInOrder)
{
    fx::AssemblySwitches sw;
    sw.genericInertia = true;
    sw.make3D = true;
    sw.motionReveal = true;
    EXPECT_EQ(fx::BuildPrelude(sw),
              "#define FX_GENERIC_INERTIA 1\n#define FX_MAKE_3D 1\n#define FX_MOTION_REVEAL 1\n#define FX_BRAND 0\n"
              "vec2 fxUV;\nvec2 fxUV0;\nvec2 fxPicture;\n" + fx::MainSamplerDeclarations() + "uniform float fxInertiaPre;\n");
}

// The parts must appear in this order: prelude, guarded functions, library, renamed body, wrapper.
// Because the body's main is renamed, the first plain void main() found is the wrapper's.
TEST(Assembly, MainTextOrderAndRewriteScope)
{
    const std::string text = fx::AssembleMainText("void main() { fragColor = vec4(pow(1.0, 2.0)); }", {});
    const size_t prelude = text.find("#define FX_GENERIC_INERTIA");
    const size_t guards = text.find(fx::SafeMathText());
    const size_t library = text.find("QivFX common");
    const size_t body = text.find("void fxMainQiv()");
    const size_t wrapper = text.find("void main()");
    // The guard text is found verbatim, so ApplySafeMath is not run over it; the guards may
    // therefore still call the plain functions.
    ASSERT_NE(guards, std::string::npos) << "guarded functions are inserted unchanged";
    EXPECT_LT(prelude, guards);
    EXPECT_LT(guards, library);
    EXPECT_LT(library, body);
    EXPECT_LT(body, wrapper);
    EXPECT_NE(text.find("vec4(fxPow(1.0, 2.0))"), std::string::npos);
    // The library and the wrapper are rewritten too: no plain call survives
    // after the guarded functions.
    const std::string rest = text.substr(library);
    // If a second rewrite of everything from the library onward changes nothing, no plain guarded
    // call is left in the library, body or wrapper.
    EXPECT_EQ(fx::ApplySafeMath(rest), rest);
}

TEST(Assembly, PreAndStateTexts)
{
    const std::string body = "vec4 fxPre(vec2 p) { return vec4(sqrt(p.x)); }\nvoid main() { fragColor = texture(inputTexture, i_uv); }";
    const std::string pre = fx::AssemblePreText(body);
    // rfind(prefix, 0) == 0 is a starts-with check. The pre text opens with FX_PRE and the globals
    // but has no inertia defines.
    EXPECT_EQ(pre.rfind("#define FX_PRE 1\nvec2 fxUV;\nvec2 fxUV0;\nvec2 fxPicture;\n" + fx::MainSamplerDeclarations(), 0), 0u);
    // In the pre program the body's own main is kept but renamed fxUnusedMainQiv, and the wrapper
    // calls fxPre instead.
    EXPECT_NE(pre.find("void fxUnusedMainQiv() { fragColor = texture(inputTexture, i_uv); }"), std::string::npos);
    EXPECT_NE(pre.find("fxSqrt(p.x)"), std::string::npos);
    EXPECT_NE(pre.find("\nvoid main() { fragColor = clamp( fxPre( i_picture ), vec4( -65000.0 ), vec4( 65000.0 ) ); }\n"),
              std::string::npos);
    const std::string state = fx::AssembleStateText(body);
    // The state wrapper clamps to [0, 65000] rather than the pre pass's symmetric ±65000, so
    // negative state values never leave this pass.
    EXPECT_EQ(state.rfind("#define FX_STATE 1\n", 0), 0u);
    EXPECT_NE(state.find("\nvoid main() { fragColor = clamp( fxState( i_picture ), vec4( 0.0 ), vec4( 65000.0 ) ); }\n"),
              std::string::npos);
}

}  // namespace
