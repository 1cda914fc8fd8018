/*
 * Builds the fragment-shader texts of an effect's programs by string work alone. The body's `void
 * main()` is renamed and the shipped common library and a trailing `main` are appended, so the
 * appended `main` becomes the entry point. Calls of a fixed set of math built-ins are then
 * rewritten to guarded names. The main program puts switch defines and declarations in front; the
 * pre and state programs share one side-pass layout that differs only in its first define and its
 * trailing `main`. The guard text and host-input text are placed in front of the rewritten part,
 * so ApplySafeMath never rewrites their own calls.
 */
#include "fx/ShaderAssembly.h"

#include "FxShaders.h"
#include "fx/Bindings.h"

#include <cctype>

namespace fx {

namespace {

// A name preceded by one of these characters belongs to a longer identifier or a member access,
// such as `v.pow` or `mypow`, so it is not taken as a built-in call.
bool IsIdentifierOrMember(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_';
}

// Only spaces and tabs are skipped: a newline between the name and '(' means no call is found, and
// the name is left alone.
bool LeadsToCall(const std::string& text, size_t after)
{
    size_t i = after;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    return i < text.size() && text[i] == '(';
}

// The common library comes first, so the body can use what it defines, and the trailer comes last.
std::string JoinBody(const std::string& body, const char* trailer)
{
    std::string joined = CommonLibraryText();
    joined += body;
    joined += trailer;
    return joined;
}

// The body's `main` is renamed so that `mainLine`, appended after it, is the only `main`. The
// side-pass text repeats the fxUV declarations and samplers of BuildPrelude but gets none of its
// switch defines.
std::string AssembleSidePass(const std::string& body, const char* firstLine, const char* mainLine)
{
    const std::string renamed = ReplaceFirst(body, "void main()", "void fxUnusedMainQiv()");
    std::string text = firstLine;
    text += "vec2 fxUV;\nvec2 fxUV0;\nvec2 fxPicture;\n";
    text += MainSamplerDeclarations();
    text += SafeMathText();
    text += HostInputText();
    text += ApplySafeMath(JoinBody(renamed, mainLine));
    return text;
}

}  // namespace

// An empty `from` returns the text unchanged, even though `find` reports a match at 0 for it.
std::string ReplaceFirst(const std::string& text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (from.empty() || at == std::string::npos)
        return text;
    std::string out = text;
    out.replace(at, from.size(), to);
    return out;
}

// Matches never overlap and the search runs over the original text, so inserted text is never
// rescanned. For example, ReplaceAll("aaa", "aa", "b") gives "ba".
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to)
{
    if (from.empty())
        return text;
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (;;) {
        const size_t at = text.find(from, pos);
        if (at == std::string::npos)
            break;
        out.append(text, pos, at - pos);
        out += to;
        pos = at + from.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

// After a replacement the scan resumes past the inserted name; otherwise it steps one character.
// For example, "a+sqrt (x)" becomes "a+fxSqrt (x)", while "sqrtx(" and "v.sqrt(" stay as they are.
std::string RewriteCalls(const std::string& text, const std::string& name, const std::string& guarded)
{
    std::string out = text;
    size_t pos = 0;
    while ((pos = out.find(name, pos)) != std::string::npos) {
        const bool startsToken = pos == 0 || !IsIdentifierOrMember(out[pos - 1]);
        if (startsToken && LeadsToCall(out, pos + name.size())) {
            out.replace(pos, name.size(), guarded);
            pos += guarded.size();
        }
        else {
            pos += 1;
        }
    }
    return out;
}

// Each name gets its own pass over the whole text. The capitalised guard names do not contain
// their lowercase originals, so no later pass rewrites an earlier result, and "log" never matches
// inside "log2(" because '2' does not lead to '('.
std::string ApplySafeMath(const std::string& text)
{
    static const char* const kRewrites[][2] = {
        {"smoothstep", "fxSmoothstep"}, {"normalize", "fxNormalize"}, {"sqrt", "fxSqrt"}, {"pow", "fxPow"},
        {"atan", "fxAtan"},             {"log2", "fxLog2"},           {"log", "fxLog"},
    };
    std::string out = text;
    for (const auto& r : kRewrites)
        out = RewriteCalls(out, r[0], r[1]);
    return out;
}

// Only rows marked Declared::Generated produce a line; other rows are declared elsewhere.
std::string MainSamplerDeclarations()
{
    std::string text;
    for (const MainInput& input : kMainInputs)
        if (input.declared == Declared::Generated)
            text += std::string("uniform sampler2D ") + input.sampler + ";\n";
    return text;
}

// Each switch is always defined as 0 or 1, while FX_INERTIA_PATH is omitted entirely when it is 0.
std::string BuildPrelude(const AssemblySwitches& s)
{
    std::string text;
    text += std::string("#define FX_GENERIC_INERTIA ") + (s.genericInertia ? "1" : "0") + "\n";
    text += std::string("#define FX_MAKE_3D ") + (s.make3D ? "1" : "0") + "\n";
    text += std::string("#define FX_MOTION_REVEAL ") + (s.motionReveal ? "1" : "0") + "\n";
    text += std::string("#define FX_BRAND ") + (s.brand ? "1" : "0") + "\n";
    if (s.inertiaPath != 0)
        text += "#define FX_INERTIA_PATH " + std::to_string(s.inertiaPath) + "\n";
    text += "vec2 fxUV;\n";
    text += "vec2 fxUV0;\n";
    // fxUV in 0..1 of the picture, for bodies that would divide by maxUV.
    text += "vec2 fxPicture;\n";
    text += MainSamplerDeclarations();
    text += "uniform float fxInertiaPre;\n";
    return text;
}

// ReplaceAll has no token check, so `i_uv` is also replaced inside longer names: "i_uv0" becomes
// "fxUV0".
std::string AssembleMainText(const std::string& body, const AssemblySwitches& switches)
{
    std::string modified = ReplaceFirst(body, "void main()", "void fxMainQiv()");
    modified = ReplaceAll(modified, "i_uv", "fxUV");
    std::string joined = CommonLibraryText();
    joined += modified;
    joined += WrapperMainText();
    return BuildPrelude(switches) + SafeMathText() + HostInputText() + ApplySafeMath(joined);
}

// The pre pass clamps its output to -65000..65000.
std::string AssemblePreText(const std::string& body)
{
    return AssembleSidePass(
        body, "#define FX_PRE 1\n",
        "\nvoid main() { fragColor = clamp( fxPre( i_picture ), vec4( -65000.0 ), vec4( 65000.0 ) ); }\n");
}

// Unlike the pre pass, the state pass clamps its output to 0..65000, so negative state values
// cannot be stored.
std::string AssembleStateText(const std::string& body)
{
    return AssembleSidePass(
        body, "#define FX_STATE 1\n",
        "\nvoid main() { fragColor = clamp( fxState( i_picture ), vec4( 0.0 ), vec4( 65000.0 ) ); }\n");
}

const char* CommonLibraryText() { return shaders::common_lib_glsl; }
const char* SafeMathText() { return shaders::safe_math_lib_glsl; }
const char* HostInputText() { return shaders::host_input_lib_glsl; }

// The version line must come first in GLSL, before the host-input reads and the pass text.
std::string AssembleHostInputPass(const char* passText)
{
    return std::string("#version 410 core\n") + HostInputText() + passText;
}
const char* WrapperMainText() { return shaders::wrapper_main_frag_glsl; }

}  // namespace fx
