/*
 * Runs a fixed series of conformance checks on an FFGL plug-in. Each check opens its own Session,
 * exercises the plug-in, and returns a CheckResult built from a list of problems, where FailWith
 * keeps the first problem and counts the rest. RunChecks runs every check in platform::RunIsolated
 * with a timeout. Each check reports only through the lines it says: "@step " lines name where it
 * is, and an "@result " line carries its status and reason. So a check whose plug-in crashes or
 * hangs is still reported as failed, together with the last step it reached.
 */
#include "host/Check.h"

#include "host/CheckThreads.h"
#include "host/Frames.h"
#include "host/GLContext.h"
#include "host/GLState.h"
#include "host/HostPlatform.h"
#include "host/Instance.h"
#include "host/Plugin.h"
#include "host/Runner.h"

#include <GL/glew.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <set>

namespace qhost {

namespace {

using Say = platform::SayLine;

// RunChecks reads the four characters after this tag as the status word and everything after the
// following space as the reason.
constexpr const char* kResultTag = "@result ";
// One frame at 60 frames a second, the whole of it: a plug-in should need less.
constexpr double kFrameBudgetMs = 1000.0 / 60.0;
// RunChecks remembers the text after the last such line, to say where a crashed or stalled check
// died.
constexpr const char* kStepTag = "@step ";

// The name stays empty here: RunChecks builds its own result under the check's name and copies
// only the status and reason from the said line.
CheckResult Pass(const std::string& reason)
{
    return {CheckStatus::Pass, "", reason};
}
CheckResult Failed(const std::string& reason)
{
    return {CheckStatus::Fail, "", reason};
}
CheckResult Skip(const std::string& reason)
{
    return {CheckStatus::Skip, "", reason};
}

// The first problem, and how many more there were.
CheckResult FailWith(const std::vector<std::string>& problems)
{
    // Callers pass only non-empty lists. For example, three problems give "first problem (and 2
    // more)".
    std::string reason = problems.front();
    if (problems.size() > 1)
        reason += " (and " + std::to_string(problems.size() - 1) + " more)";
    return Failed(reason);
}

// Nine significant digits are enough to show any float exactly, so 0.1f prints as 0.100000001.
std::string Number(float v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", double(v));
    return text;
}

// Rejects control bytes and DEL only, so bytes of 0x80 and above, such as UTF-8 text, pass. An
// empty string counts as printable, which is why callers test emptiness on their own.
bool Printable(const std::string& text)
{
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

// Any type other than source or mixer, unknown ones included, is taken as an effect with one
// input.
int InputsFor(FFUInt32 type)
{
    return type == FF_SOURCE ? 0 : type == FF_MIXER ? 2 : 1;
}

// A loaded and initialised plug-in, and optionally a current GL context.
struct Session {
    // Members are destroyed in reverse order, so the plug-in is released while the GL context
    // still exists; keep `context` declared before `plugin`.
    std::unique_ptr<GLContext> context;
    std::unique_ptr<Plugin> plugin;
    PluginDescription description;
    std::string error;

    // On any failure, `error` says why and the partly opened members are left for the destructor.
    // The description is read once before initialising, to refuse anything other than FFGL 2.x,
    // and again afterwards, so the caller sees what the initialised plug-in reports.
    bool Open(const std::string& path, bool withGL)
    {
        if (withGL) {
            context = GLContext::Create(&error);
            if (!context)
                return false;
            if (!context->MakeCurrent()) {
                error = "cannot make the GL context current";
                return false;
            }
        }
        plugin = Plugin::Load(path, &error);
        if (!plugin)
            return false;
        description = plugin->Describe();
        if (!description.ok || description.apiMajor < 2) {
            error = "FF_GET_INFO(0) gives no FFGL 2.x record";
            return false;
        }
        if (!plugin->Initialise()) {
            error = "FF_INITIALISE_V2(34) failed";
            return false;
        }
        description = plugin->Describe();
        return true;
    }
};

// The viewport starts at the origin and spans the whole picture.
FFGLViewportStruct Viewport(int w, int h)
{
    return FFGLViewportStruct{0, 0, FFUInt32(w), FFUInt32(h)};
}

// ---- Description and parameter table ----------------------------------------

CheckResult DescriptionCheck(const CheckOptions& o, const Say&)
{
    // The description needs no GL context.
    Session s;
    if (!s.Open(o.pluginPath, false))
        return Failed(s.error);
    const PluginDescription& d = s.description;
    std::vector<std::string> problems;
    if (d.id.size() != 4 || !Printable(d.id))
        problems.push_back("identifier '" + d.id + "' is not four printable characters");
    if (d.name.empty() || !Printable(d.name))
        problems.push_back("name is empty or not printable");
    // Unknown types are reported here, and the input test below skips them so they are not
    // reported twice.
    if (d.type > FF_MIXER)
        problems.push_back("type " + std::to_string(d.type) + " is not effect, source or mixer");
    if (d.minInputs > d.maxInputs)
        problems.push_back("minimum inputs " + std::to_string(d.minInputs) + " above maximum " +
                           std::to_string(d.maxInputs));
    // For example, a mixer whose caps say 1..1 fails, because 2 is outside that range.
    const FFUInt32 wanted = FFUInt32(InputsFor(d.type));
    if (d.type <= FF_MIXER && (d.minInputs > wanted || d.maxInputs < wanted))
        problems.push_back("a " + PluginTypeWord(d.type) + " takes " + std::to_string(wanted) + " inputs, caps say " +
                           std::to_string(d.minInputs) + ".." + std::to_string(d.maxInputs));
    // The check fails only when all four of version, description and about text are missing.
    if (d.versionMajor == 0 && d.versionMinor == 0 && d.description.empty() && d.about.empty())
        problems.push_back("FF_GET_EXTENDED_INFO(13) gives no version, description or about text");
    if (!problems.empty())
        return FailWith(problems);
    return Pass(d.id + " \"" + d.name + "\", " + PluginTypeWord(d.type) + ", API " + std::to_string(d.apiMajor) +
                "." + std::to_string(d.apiMinor) + ", version " + std::to_string(d.versionMajor) + "." +
                std::to_string(d.versionMinor));
}

// Labels must be unique and printable and values finite. The default must equal one element's
// value exactly, because floats are compared with `==`.
void CheckOption(const ParamInfo& p, std::vector<std::string>& problems)
{
    if (p.elements.empty()) {
        problems.push_back("option " + p.name + " has no elements");
        return;
    }
    std::set<std::string> labels;
    bool defaultIsElement = false;
    for (const ParamElement& e : p.elements) {
        if (e.name.empty() || !Printable(e.name))
            problems.push_back("option " + p.name + " has an empty or unprintable label");
        else if (!labels.insert(e.name).second)
            problems.push_back("option " + p.name + " repeats the label " + e.name);
        if (!std::isfinite(e.value))
            problems.push_back("option " + p.name + " element " + e.name + " has a non-finite value");
        defaultIsElement = defaultIsElement || e.value == p.defaultValue;
    }
    if (!defaultIsElement)
        problems.push_back("option " + p.name + " default " + Number(p.defaultValue) + " is none of its elements");
}

// A parameter with a bad name is reported once and skips its other tests. A type is unknown when
// ParamTypeWord gives back just the number. Text types have no range to test, and options are
// tested by their elements instead of a range.
CheckResult ParameterCheck(const CheckOptions& o, const Say&)
{
    Session s;
    if (!s.Open(o.pluginPath, false))
        return Failed(s.error);
    const std::vector<ParamInfo>& params = s.plugin->Params();
    if (params.empty())
        return Skip("no parameters");
    std::vector<std::string> problems;
    std::set<std::string> names;
    for (const ParamInfo& p : params) {
        const std::string which = "parameter " + std::to_string(p.index);
        if (p.name.empty() || !Printable(p.name)) {
            problems.push_back(which + " has an empty or unprintable name");
            continue;
        }
        if (!names.insert(p.name).second)
            problems.push_back(which + " repeats the name " + p.name);
        if (!Printable(p.displayName))
            problems.push_back(p.name + " has an unprintable display name");
        if (ParamTypeWord(p.type) == std::to_string(p.type))
            problems.push_back(p.name + " has the unknown type " + std::to_string(p.type));
        if (IsTextParamType(p.type))
            continue;
        if (p.type == FF_TYPE_OPTION) {
            CheckOption(p, problems);
            continue;
        }
        // A bad range suppresses the default test, since there is no valid range to hold the
        // default against.
        if (!std::isfinite(p.min) || !std::isfinite(p.max) || p.min > p.max)
            problems.push_back(p.name + " has the bad range " + Number(p.min) + " .. " + Number(p.max));
        else if (!std::isfinite(p.defaultValue) || p.defaultValue < p.min || p.defaultValue > p.max)
            problems.push_back(p.name + " default " + Number(p.defaultValue) + " is outside " + Number(p.min) +
                               " .. " + Number(p.max));
        if ((p.type == FF_TYPE_BOOLEAN || p.type == FF_TYPE_EVENT) && p.defaultValue != 0.0f &&
            p.defaultValue != 1.0f)
            problems.push_back(p.name + " is a switch with the default " + Number(p.defaultValue));
    }
    if (!problems.empty())
        return FailWith(problems);
    return Pass(std::to_string(params.size()) + " parameters with names, ranges, defaults and labels in order");
}

// ---- Call orders -------------------------------------------------------------

// Every value a parameter can show up with over `frames` frames: ranges from
// end to end, options through each element, switches on and off.
std::vector<Automation> SweepEveryParameter(Plugin& plugin, int frames)
{
    // Options get one key per frame through their elements, cut short at `frames`. Switches
    // alternate 0, 1, 0 from frame 0 on. Other numeric types get their min at frame 0 and their
    // max at the last frame. An option with no elements yields no keys and is left out.
    std::vector<Automation> sweep;
    for (const ParamInfo& p : plugin.Params()) {
        if (IsTextParamType(p.type))
            continue;
        Automation a;
        a.name = p.name;
        if (p.type == FF_TYPE_OPTION) {
            for (size_t i = 0; i < p.elements.size() && int(i) < frames; ++i)
                a.keys.push_back({int(i), Number(p.elements[i].value)});
        } else if (p.type == FF_TYPE_BOOLEAN || p.type == FF_TYPE_EVENT) {
            for (int f = 0; f < frames; ++f)
                a.keys.push_back({f, (f % 2) ? "1" : "0"});
        } else {
            a.keys = {{0, Number(p.min)}, {ParamKey::kLastFrame, Number(p.max)}};
        }
        if (!a.keys.empty())
            sweep.push_back(a);
    }
    return sweep;
}

// The 64x48 picture sits in a 128x64 host texture. At frame 5 it is resized to 80x40, either by a
// new instance or by FF_RESIZE, as `reinstantiate` says. The Session only reads the parameter
// table and is destroyed before RunRender, which is given only the path.
CheckResult CallOrderCheck(const CheckOptions& o, const Say& say, bool allEveryFrame, bool reinstantiate)
{
    RenderOptions r;
    r.pluginPath = o.pluginPath;
    r.width = 64;
    r.height = 48;
    r.hwWidth = 128; // the host's texture is larger than its picture
    r.hwHeight = 64;
    r.frames = 10;
    r.bpm = 120;
    r.setAllEveryFrame = allEveryFrame;
    r.resizes = {{5, 80, 40, reinstantiate}};
    {
        Session s;
        if (!s.Open(o.pluginPath, false))
            return Failed(s.error);
        r.automations = SweepEveryParameter(*s.plugin, r.frames);
    }
    say(std::string(kStepTag) + "rendering");
    RenderReport report;
    std::string error;
    if (!RunRender(r, report, &error)) {
        // On a failed render the error comes first, so FailWith names it ahead of any violations.
        std::vector<std::string> problems = report.violations;
        problems.insert(problems.begin(), error);
        return FailWith(problems);
    }
    std::vector<std::string> problems = report.violations;
    problems.insert(problems.end(), report.failures.begin(), report.failures.end());
    if (!problems.empty())
        return FailWith(problems);
    return Pass(std::to_string(report.framesRendered) + " frames with every parameter swept, no GL state left " +
                "changed, no GL error, nothing leaked");
}

// ---- Instances ---------------------------------------------------------------

CheckResult CycleCheck(const CheckOptions& o, const Say& say)
{
    // The first instance is created outside the count, so objects it keeps for the whole process
    // do not show as a leak. Pending GL errors are drained before each count.
    Session s;
    if (!s.Open(o.pluginPath, true))
        return Failed(s.error);
    const int w = 32, h = 32;
    InputTexture input(w, h);
    OutputTarget output(w, h);
    std::vector<uint8_t> picture;
    TestScene::Render(0, w, h, picture);
    input.Upload(picture);
    // The same texture fills every input slot; a source gets an empty list.
    const std::vector<const FFGLTextureStruct*> inputs(size_t(InputsFor(s.description.type)), &input.Texture());
    auto cycle = [&]() {
        Instance instance(*s.plugin, Viewport(w, h));
        if (!instance.Ok())
            return false;
        instance.Process(inputs, output.Fbo());
        return instance.Deinstantiate() == FF_SUCCESS;
    };
    // The first instance may load what a process keeps for good.
    say(std::string(kStepTag) + "first instance");
    if (!cycle())
        return Failed("FF_INSTANTIATE_GL(18) or FF_DEINSTANTIATE_GL(19) failed");
    DrainGLErrors();
    const int before = CountLiveGLObjects();
    for (int i = 0; i < o.cycles; ++i) {
        say(std::string(kStepTag) + "cycle " + std::to_string(i + 1));
        if (!cycle())
            return Failed("cycle " + std::to_string(i + 1) + ": FF_INSTANTIATE_GL(18) or FF_DEINSTANTIATE_GL(19) failed");
    }
    DrainGLErrors();
    const int after = CountLiveGLObjects();
    const std::string counts = std::to_string(before) + " GL objects before, " + std::to_string(after) + " after " +
                               std::to_string(o.cycles) + " cycles";
    return after == before ? Pass(counts) : Failed(counts);
}

// Sizes that differ give 256, more than any byte difference of 255, so such frames always fail the
// tolerance.
int WorstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size())
        return 256;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// Instance A renders six disc frames alone. A fresh A then renders the same frames while B, with
// its own input and output, renders figure frames in between. A's pictures must stay within 2
// levels of the ones it made alone. The scene moves 5 steps and the time 1/60 s per frame.
CheckResult TwoInstanceCheck(const CheckOptions& o, const Say& say)
{
    Session s;
    if (!s.Open(o.pluginPath, true))
        return Failed(s.error);
    const int w = 48, h = 32, frames = 6;
    InputTexture inputA(w, h), inputB(w, h);
    OutputTarget outputA(w, h), outputB(w, h);
    const size_t inputCount = size_t(InputsFor(s.description.type));
    std::vector<uint8_t> picture;
    auto frameOf = [&](Instance& instance, InputTexture& input, OutputTarget& output, int f, bool figure) {
        RenderScene(figure ? Scene::Figure : Scene::Disc, f * 5, w, h, picture);
        input.Upload(picture);
        instance.SetTime(f / 60.0);
        instance.Process(std::vector<const FFGLTextureStruct*>(inputCount, &input.Texture()), output.Fbo());
        return output.ReadPixels();
    };
    say(std::string(kStepTag) + "one instance alone");
    std::vector<std::vector<uint8_t>> alone;
    {
        Instance a(*s.plugin, Viewport(w, h));
        if (!a.Ok())
            return Failed("FF_INSTANTIATE_GL(18) failed");
        for (int f = 0; f < frames; ++f)
            alone.push_back(frameOf(a, inputA, outputA, f, false));
    }
    say(std::string(kStepTag) + "two instances in turn");
    Instance a(*s.plugin, Viewport(w, h));
    Instance b(*s.plugin, Viewport(w, h));
    if (!a.Ok() || !b.Ok())
        return Failed("FF_INSTANTIATE_GL(18) failed for a second instance");
    int worst = 0;
    for (int f = 0; f < frames; ++f) {
        // A renders before B in each frame, so B's previous frame always lies between two of A's
        // frames.
        worst = std::max(worst, WorstDifference(frameOf(a, inputA, outputA, f, false), alone[size_t(f)]));
        frameOf(b, inputB, outputB, f, true);
    }
    std::vector<std::string> problems = a.Violations();
    problems.insert(problems.end(), b.Violations().begin(), b.Violations().end());
    if (worst > 2)
        problems.insert(problems.begin(), "an instance's frames change by up to " + std::to_string(worst) +
                                              " levels when a second instance renders other pictures in between");
    if (!problems.empty())
        return FailWith(problems);
    return Pass(std::to_string(frames) + " frames each, the first instance's pictures as when it is alone");
}

// ---- Bad calls ---------------------------------------------------------------

class BadCalls {
public:
    // `problems` and `calls` are read directly by BadCallCheck after the calls.
    BadCalls(Session& s, const Say& say) : s_(s), say_(say) {}

    // The three codes listed return a pointer, so failure is judged by IsFailPointer; the others
    // fail when their low bits equal FF_FAIL.
    void ExpectFail(FFUInt32 code, FFMixed in, FFInstanceID id, const std::string& how)
    {
        const std::string what = FunctionCodeName(code) + " " + how;
        say_(std::string(kStepTag) + what);
        const FFMixed result = s_.plugin->Call(code, in, id);
        const bool pointerResult = code == FF_INSTANTIATE_GL || code == FF_GET_PARAMETER_NAME ||
                                   code == FF_GET_PARAMETER_ELEMENT_NAME;
        const bool failed = pointerResult ? IsFailPointer(result.PointerValue) : LowBits(result) == FF_FAIL;
        if (!failed) {
            problems.push_back(what + " did not answer FF_FAIL");
            if (code == FF_INSTANTIATE_GL) // it made an instance after all: let it go
                s_.plugin->Call(FF_DEINSTANTIATE_GL, MixedUInt(0), result.PointerValue);
        }
        ++calls;
    }

    std::vector<std::string> problems;
    int calls = 0;

private:
    Session& s_;
    const Say& say_;
};

// Index `count` is one past the last parameter. Global calls come first, then instance calls with
// no instance, then bad input to a live instance, and finally calls on the handle after it has
// been deinstantiated.
CheckResult BadCallCheck(const CheckOptions& o, const Say& say)
{
    Session s;
    if (!s.Open(o.pluginPath, true))
        return Failed(s.error);
    const FFUInt32 count = FFUInt32(s.plugin->Params().size());
    BadCalls bad(s, say);
    const FFMixed none = MixedPointer(nullptr);

    // Global queries.
    bad.ExpectFail(FF_INSTANTIATE_GL, none, nullptr, "with a null viewport");
    bad.ExpectFail(FF_GET_PARAMETER_NAME, MixedUInt(count), nullptr, "for parameter " + std::to_string(count));
    bad.ExpectFail(FF_GET_PARAMETER_TYPE, MixedUInt(count), nullptr, "for parameter " + std::to_string(count));
    bad.ExpectFail(FF_GET_PARAMETER_DEFAULT, MixedUInt(count), nullptr, "for parameter " + std::to_string(count));
    bad.ExpectFail(FF_GET_RANGE, none, nullptr, "with a null structure");
    GetRangeStruct range{count, {0.0f, 1.0f}};
    bad.ExpectFail(FF_GET_RANGE, MixedPointer(&range), nullptr, "for parameter " + std::to_string(count));
    bad.ExpectFail(FF_GET_PARAMETER_ELEMENT_NAME, none, nullptr, "with a null structure");
    bad.ExpectFail(FF_GET_PARAMETER_ELEMENT_VALUE, none, nullptr, "with a null structure");
    GetParameterElementNameStruct element{count, 0};
    bad.ExpectFail(FF_GET_PARAMETER_ELEMENT_NAME, MixedPointer(&element), nullptr,
                   "for parameter " + std::to_string(count));
    bad.ExpectFail(FF_GET_PARAM_GROUP, none, nullptr, "with a null structure");

    // Instance calls without an instance.
    for (FFUInt32 code : {FF_PROCESS_OPENGL, FF_SET_PARAMETER, FF_SET_TIME, FF_RESIZE, FF_DEINSTANTIATE_GL})
        bad.ExpectFail(code, none, nullptr, "without an instance");

    const int w = 32, h = 32;
    FFGLViewportStruct viewport = Viewport(w, h);
    const FFMixed made = s.plugin->Call(FF_INSTANTIATE_GL, MixedPointer(&viewport));
    if (IsFailPointer(made.PointerValue))
        return Failed("FF_INSTANTIATE_GL(18) failed");
    FFInstanceID id = made.PointerValue;

    // Null structures and indices past the end with a live instance.
    for (FFUInt32 code : {FF_PROCESS_OPENGL, FF_SET_PARAMETER, FF_SET_TIME, FF_RESIZE})
        bad.ExpectFail(code, none, id, "with a null structure");
    SetParameterStruct set{};
    set.ParameterNumber = count;
    set.NewParameterValue = FloatToFFMixed(0.5f);
    bad.ExpectFail(FF_SET_PARAMETER, MixedPointer(&set), id, "for parameter " + std::to_string(count));
    bad.ExpectFail(FF_GET_PARAMETER, MixedUInt(count), id, "for parameter " + std::to_string(count));
    // Sources take no input, so the null-texture call is only made for effects and mixers; the
    // two-slot array covers a mixer.
    if (InputsFor(s.description.type) > 0) {
        FFGLTextureStruct* missing[2] = {nullptr, nullptr};
        ProcessOpenGLStruct process{FFUInt32(InputsFor(s.description.type)), missing, 0};
        bad.ExpectFail(FF_PROCESS_OPENGL, MixedPointer(&process), id, "with a null input texture");
    }
    // This deinstantiation is expected to succeed and makes `id` stale for the calls below.
    const FFMixed gone = s.plugin->Call(FF_DEINSTANTIATE_GL, MixedUInt(0), id);
    if (LowBits(gone) != FF_SUCCESS)
        bad.problems.push_back("FF_DEINSTANTIATE_GL(19) of a live instance failed");

    // The handle is stale now.
    InputTexture input(w, h);
    OutputTarget output(w, h);
    FFGLTextureStruct texture = input.Texture();
    FFGLTextureStruct* inputs[1] = {&texture};
    ProcessOpenGLStruct process{FFUInt32(InputsFor(s.description.type)), inputs, output.Fbo()};
    // `set` now names parameter 0, which exists only when `count` is above 0.
    set.ParameterNumber = 0;
    bad.ExpectFail(FF_PROCESS_OPENGL, MixedPointer(&process), id, "with a deinstantiated handle");
    if (count > 0)
        bad.ExpectFail(FF_SET_PARAMETER, MixedPointer(&set), id, "with a deinstantiated handle");
    bad.ExpectFail(FF_DEINSTANTIATE_GL, MixedUInt(0), id, "with a deinstantiated handle");
    // Clears GL errors the bad calls may have raised.
    DrainGLErrors();
    if (!bad.problems.empty())
        return FailWith(bad.problems);
    return Pass(std::to_string(bad.calls) + " bad calls answered FF_FAIL without a crash");
}

// ---- Parameter values hosts should not send, read from a float target ----------

class FloatTarget {
public:
    // The texture and framebuffer bindings found are restored after setup, so creating the target
    // leaves GL state as it was. RGBA32F keeps NaN and values outside 0..1, which an 8-bit
    // normalised target would clamp away.
    FloatTarget(int w, int h) : w_(w), h_(h)
    {
        GLint texture = 0, draw = 0, read = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        glGenTextures(1, &texture_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA32F, w, h);
        glGenFramebuffers(1, &fbo_);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
        glBindTexture(GL_TEXTURE_2D, GLuint(texture));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
    }
    ~FloatTarget()
    {
        glDeleteFramebuffers(1, &fbo_);
        glDeleteTextures(1, &texture_);
    }
    GLuint Fbo() const { return fbo_; }

    // Restores the read binding it found, for the same reason as the constructor.
    std::vector<float> Read() const
    {
        std::vector<float> pixels(size_t(w_) * size_t(h_) * 4);
        GLint read = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
        glReadPixels(0, 0, w_, h_, GL_RGBA, GL_FLOAT, pixels.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
        return pixels;
    }

private:
    int w_, h_;
    GLuint texture_ = 0, fbo_ = 0;
};

// Empty when every pixel is finite, within 0..1 and premultiplied.
std::string FirstBadPixel(const std::vector<float>& pixels, int w)
{
    // A colour may exceed alpha by 1e-4 at most: (0.5, 0.2, 0.1, 0.4) fails because 0.5 > 0.4001.
    // glReadPixels starts at the bottom-left, so the reported y counts up from the bottom row.
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
        const float* p = &pixels[i];
        bool bad = false;
        for (int c = 0; c < 4; ++c)
            bad = bad || !std::isfinite(p[c]) || p[c] < 0.0f || p[c] > 1.0f;
        bad = bad || std::max({p[0], p[1], p[2]}) > p[3] + 1e-4f;
        if (bad) {
            const int n = int(i / 4);
            return "pixel (" + std::to_string(n % w) + ", " + std::to_string(n / w) + ") = " + Number(p[0]) + ", " +
                   Number(p[1]) + ", " + Number(p[2]) + ", " + Number(p[3]);
        }
    }
    return std::string();
}

CheckResult BadValueCheck(const CheckOptions& o, const Say& say)
{
    Session s;
    if (!s.Open(o.pluginPath, true))
        return Failed(s.error);
    const int w = 32, h = 24;
    // The 32x24 picture sits in a 64x32 texture.
    InputTexture input(w, h, 64, 32);
    FloatTarget output(w, h);
    Instance instance(*s.plugin, Viewport(w, h));
    if (!instance.Ok())
        return Failed("FF_INSTANTIATE_GL(18) failed");
    const size_t inputCount = size_t(InputsFor(s.description.type));
    std::vector<std::string> problems;
    std::vector<uint8_t> picture;
    int frame = 0, tried = 0;
    // Each call advances `frame`, so the scene and time change every render. A failed process is
    // recorded, and the pixels are still checked.
    auto render = [&](const std::string& after) {
        TestScene::Render(frame * 7, w, h, picture);
        input.Upload(picture);
        instance.SetTime(frame / 60.0);
        ++frame;
        if (instance.Process(std::vector<const FFGLTextureStruct*>(inputCount, &input.Texture()), output.Fbo()) !=
            FF_SUCCESS)
            problems.push_back("FF_PROCESS_OPENGL(17) failed after " + after);
        const std::string bad = FirstBadPixel(output.Read(), w);
        if (!bad.empty())
            problems.push_back("after " + after + ": " + bad);
    };
    std::vector<const ParamInfo*> numeric;
    for (const ParamInfo& p : s.plugin->Params()) {
        if (!IsTextParamType(p.type))
            numeric.push_back(&p);
    }
    auto restoreDefaults = [&]() {
        for (const ParamInfo* p : numeric)
            instance.SetParam(p->index, p->defaultValue);
    };
    // Every parameter gets the same bad kind of value at once; only when
    // that frame goes wrong are they tried one by one to name the culprit.
    const float inf = std::numeric_limits<float>::infinity();
    const char* const kinds[] = {"NaN", "+infinity", "-infinity", "far below its range", "far above its range"};
    auto badValue = [&](const ParamInfo& p, int kind) {
        // Using a span of at least 1 keeps the far values far even for narrow ranges. For 0..1 the
        // values are -1000 and 1001, and for 0..0.1 they are -1000 and 1000.1.
        const float span = std::max(1.0f, p.max - p.min);
        const float values[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, p.min - 1000.0f * span,
                                p.max + 1000.0f * span};
        return values[kind];
    };
    // The loop never runs without numeric parameters, so `tried` stays 0 and the check is skipped.
    // `tried` counts only the values sent together, not the one-by-one retries.
    for (int kind = 0; kind < 5 && !numeric.empty(); ++kind) {
        say(std::string(kStepTag) + "every parameter " + kinds[kind]);
        for (const ParamInfo* p : numeric)
            instance.SetParam(p->index, badValue(*p, kind)); // FF_FAIL or a clamp are both fine
        const size_t before = problems.size();
        render(std::string("every parameter ") + kinds[kind]);
        tried += int(numeric.size());
        restoreDefaults();
        // The frame with every value set at once was clean, so nothing needs isolating.
        if (problems.size() == before)
            continue;
        // The joint problems are set aside while each parameter is tried alone with the others at
        // their defaults. They are put back only when no single value reproduces them.
        const std::vector<std::string> together(problems.begin() + long(before), problems.end());
        problems.resize(before);
        for (const ParamInfo* p : numeric) {
            const std::string what = p->name + " = " + Number(badValue(*p, kind));
            say(std::string(kStepTag) + what);
            instance.SetParam(p->index, badValue(*p, kind));
            render(what);
            instance.SetParam(p->index, p->defaultValue);
        }
        if (problems.size() == before) // only the values together do harm
            problems.insert(problems.end(), together.begin(), together.end());
    }
    if (tried == 0)
        return Skip("no numeric parameters");
    // A last frame at the defaults shows whether the instance recovers.
    render("every parameter back to its default");
    problems.insert(problems.end(), instance.Violations().begin(), instance.Violations().end());
    if (!problems.empty())
        return FailWith(problems);
    return Pass(std::to_string(tried) + " non-finite and out-of-range values, every pixel finite, within 0..1 and "
                                        "premultiplied (read from a float target)");
}

// ---- Frame cost --------------------------------------------------------------

CheckResult CostCheck(const CheckOptions& o, const Say& say)
{
    // Two warm-up frames are not timed. glFinish keeps the GPU work inside each timing, and the
    // divisor of at least 1 guards against zero timed frames. For example, 10 frames taking 50 ms
    // give 5.0 ms.
    Session s;
    if (!s.Open(o.pluginPath, true))
        return Failed(s.error);
    const int w = o.costWidth, h = o.costHeight;
    InputTexture input(w, h);
    OutputTarget output(w, h);
    std::vector<uint8_t> picture;
    TestScene::Render(0, w, h, picture);
    input.Upload(picture);
    Instance instance(*s.plugin, Viewport(w, h));
    if (!instance.Ok())
        return Failed("FF_INSTANTIATE_GL(18) failed at " + std::to_string(w) + "x" + std::to_string(h));
    const std::vector<const FFGLTextureStruct*> inputs(size_t(InputsFor(s.description.type)), &input.Texture());
    double total = 0.0;
    for (int f = 0; f < 2 + o.costFrames; ++f) {
        say(std::string(kStepTag) + "frame " + std::to_string(f));
        instance.SetTime(f / 60.0);
        const auto start = std::chrono::steady_clock::now();
        if (instance.Process(inputs, output.Fbo()) != FF_SUCCESS)
            return Failed("FF_PROCESS_OPENGL(17) failed at " + std::to_string(w) + "x" + std::to_string(h));
        glFinish();
        if (f >= 2)
            total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    const double ms = total / std::max(1, o.costFrames);
    const GLubyte* rendererText = glGetString(GL_RENDERER);
    const std::string renderer = rendererText ? reinterpret_cast<const char*>(rendererText) : "?";
    char text[320];
    std::snprintf(text, sizeof text, "%.1f ms a frame at %dx%d on %s", ms, w, h, renderer.c_str());
    // A CPU rasteriser says nothing about a GPU's frame budget: the figure
    // is reported, and judged only against a budget the user gives.
    const bool software = renderer.find("llvmpipe") != std::string::npos ||
                          renderer.find("softpipe") != std::string::npos ||
                          renderer.find("Software") != std::string::npos;
    // Without a user budget, a software renderer passes with its figure alone; otherwise the
    // figure is judged against the user's budget or one 60 Hz frame of about 16.7 ms.
    if (software && o.costBudgetMs <= 0.0)
        return Pass(std::string(text) + " (software renderer: no budget)");
    const double budget = o.costBudgetMs > 0.0 ? o.costBudgetMs : kFrameBudgetMs;
    char judged[400];
    std::snprintf(judged, sizeof judged, "%s (budget %.1f ms)", text, budget);
    return ms <= budget ? Pass(judged) : Failed(judged);
}

struct NamedCheck {
    std::string name;
    std::function<CheckResult(const CheckOptions&, const Say&)> run;
};

} // namespace

// Fail, and any value outside the enum, gives "FAIL".
const char* CheckStatusWord(CheckStatus status)
{
    switch (status) {
    case CheckStatus::Pass: return "PASS";
    case CheckStatus::Skip: return "SKIP";
    case CheckStatus::Fail: break;
    }
    return "FAIL";
}

// The checks run in this order, each isolated with `o.timeoutSeconds`, and `report` is called
// after each one.
std::vector<CheckResult> RunChecks(const CheckOptions& o, const std::function<void(const CheckResult&)>& report)
{
    const std::vector<NamedCheck> checks = {
        {"description", DescriptionCheck},
        {"parameter table", ParameterCheck},
        {"GL state, changed parameters only, resize by re-instantiation",
         [](const CheckOptions& c, const Say& say) { return CallOrderCheck(c, say, false, true); }},
        {"GL state, all parameters every frame, resize by FF_RESIZE(23)",
         [](const CheckOptions& c, const Say& say) { return CallOrderCheck(c, say, true, false); }},
        {"GL objects after " + std::to_string(o.cycles) + " instantiate/deinstantiate cycles", CycleCheck},
        {"two instances in one context", TwoInstanceCheck},
        {"two threads, two contexts", ThreadsCheck},
        {"bad calls", BadCallCheck},
        {"non-finite and out-of-range parameter values", BadValueCheck},
        {"frame cost at " + std::to_string(o.costWidth) + "x" + std::to_string(o.costHeight), CostCheck},
    };
    std::vector<CheckResult> results;
    for (const NamedCheck& check : checks) {
        std::vector<std::string> said;
        std::string death;
        const bool finished = platform::RunIsolated(
            [&](const Say& say) {
                const CheckResult r = check.run(o, say);
                say(std::string(kResultTag) + CheckStatusWord(r.status) + " " + r.reason);
            },
            o.timeoutSeconds, &said, &death);
        // The result stays a failure unless a result line arrives. When there are several result
        // lines, the last one wins.
        CheckResult result{CheckStatus::Fail, check.name, "gave no result"};
        std::string lastStep;
        for (const std::string& line : said) {
            if (line.rfind(kStepTag, 0) == 0)
                lastStep = line.substr(std::string(kStepTag).size());
            if (line.rfind(kResultTag, 0) == 0) {
                const std::string rest = line.substr(std::string(kResultTag).size());
                // "@result SKIP no parameters" gives the word "SKIP" and the reason "no
                // parameters". Any word other than PASS or SKIP counts as a failure.
                const std::string word = rest.substr(0, 4);
                result.status = word == "PASS" ? CheckStatus::Pass : word == "SKIP" ? CheckStatus::Skip : CheckStatus::Fail;
                result.reason = rest.size() > 5 ? rest.substr(5) : std::string();
            }
        }
        // A check that crashed or timed out fails even if it had already said a result, and the
        // reason names the last step it reached.
        if (!finished) {
            result.status = CheckStatus::Fail;
            result.reason = "the plug-in " + death + (lastStep.empty() ? "" : " in " + lastStep);
        }
        report(result);
        results.push_back(result);
    }
    return results;
}

} // namespace qhost
