/*
 * Runs a fixed list of checks against an FFGL plug-in, each in an isolated child process, and
 * turns what each child printed into one result. CheckTable gives the checks in order with a tier;
 * RunChecks runs each one through platform::RunIsolated, where the check prints its outcome as a
 * line tagged "@result " after the recorded plug-in calls, and Judge parses those lines and how
 * the child ended. A crash or timeout becomes a FAIL, or a WARN for a robustness check once a
 * probe call has been made, and after a hang every later check is skipped. The checks cover the
 * description and parameter table, call orders through RunRender, instance cycling, two instances
 * sharing a context, padded inputs, bad calls, bad values and frame cost. ProbePlugin uses the
 * same isolation to sort a file into plug-in, not a plug-in or unloadable.
 */
#include "host/check/Check.h"

#include "host/check/CheckKit.h"
#include "host/check/CheckThreads.h"
#include "host/core/Frames.h"
#include "host/core/GLContext.h"
#include "host/core/GLState.h"
#include "host/core/HostPlatform.h"
#include "host/core/Instance.h"
#include "host/core/Plugin.h"
#include "host/core/PluginFile.h"
#include "host/core/Runner.h"

#include <GL/glew.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <set>

namespace qhost {

namespace {

using namespace checkkit;

// One frame at 60 frames a second, the whole of it: a plug-in should need less.
constexpr double kFrameBudgetMs = 1000.0 / 60.0;
// The child ends with this tag, a four-letter status word, a space and the reason; Judge finds the
// line by this prefix and splits it at those fixed positions.
constexpr const char* kResultTag = "@result ";

// Nine significant digits are enough for any float to read back to the same value, so a text value
// passed on as a key or shown in a message names the exact float; 0.1f, for example, prints as
// 0.100000001.
std::string Number(float v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", double(v));
    return text;
}

// Rejects control bytes below 0x20 and DEL only; bytes from 0x80 up pass, so UTF-8 text counts as
// printable. An empty string returns true, which is why callers test emptiness on their own.
bool Printable(const std::string& text)
{
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

// ---- Description and parameter table ----------------------------------------

CheckResult DescriptionCheck(const CheckOptions& o, const Say&)
{
    // The table checks open the session with SessionGL::Current, while the checks that render ask
    // for SessionGL::OwnContext.
    Session s;
    if (!s.Open(o.pluginPath, SessionGL::Current))
        return Failed(s.error);
    const PluginDescription& d = s.description;
    std::vector<std::string> problems;
    // The identifier must be exactly four characters long, not merely at most four.
    if (d.id.size() != 4 || !Printable(d.id))
        problems.push_back("identifier '" + d.id + "' is not four printable characters");
    if (d.name.empty() || !Printable(d.name))
        problems.push_back("name is empty or not printable");
    // Any type code above FF_MIXER is treated as none of the three kinds.
    if (d.type > FF_MIXER)
        problems.push_back("type " + std::to_string(d.type) + " is not effect, source or mixer");
    if (d.minInputs > d.maxInputs)
        problems.push_back("minimum inputs " + std::to_string(d.minInputs) + " above maximum " +
                           std::to_string(d.maxInputs));
    // The declared minimum and maximum inputs must include the count the type needs; the d.type
    // guard keeps an unknown type, already reported above, from being reported a second time here.
    const FFUInt32 wanted = FFUInt32(InputsFor(d.type));
    if (d.type <= FF_MIXER && (d.minInputs > wanted || d.maxInputs < wanted))
        problems.push_back("a " + PluginTypeWord(d.type) + " takes " + std::to_string(wanted) + " inputs, caps say " +
                           std::to_string(d.minInputs) + ".." + std::to_string(d.maxInputs));
    // Extended info counts as missing only when version, description and about text are all
    // absent; any one of them is enough to pass.
    if (d.versionMajor == 0 && d.versionMinor == 0 && d.description.empty() && d.about.empty())
        problems.push_back("FF_GET_EXTENDED_INFO(13) gives no version, description or about text");
    if (!problems.empty())
        return FailWith(problems);
    return Pass(d.id + " \"" + d.name + "\", " + PluginTypeWord(d.type) + ", API " + std::to_string(d.apiMajor) +
                "." + std::to_string(d.apiMinor) + ", version " + std::to_string(d.versionMajor) + "." +
                std::to_string(d.versionMinor));
}

// Appends problems rather than returning them, so ParameterCheck can report every parameter's
// faults in one failure; with no elements nothing else is checkable, hence the early return.
void CheckOption(const ParamInfo& p, std::vector<std::string>& problems)
{
    if (p.elements.empty()) {
        problems.push_back("option " + p.name + " has no elements");
        return;
    }
    // Only non-empty printable labels go into the set, so two empty labels are reported as empty,
    // not as a repeat.
    std::set<std::string> labels;
    bool defaultIsElement = false;
    for (const ParamElement& e : p.elements) {
        if (e.name.empty() || !Printable(e.name))
            problems.push_back("option " + p.name + " has an empty or unprintable label");
        else if (!labels.insert(e.name).second)
            problems.push_back("option " + p.name + " repeats the label " + e.name);
        if (!std::isfinite(e.value))
            problems.push_back("option " + p.name + " element " + e.name + " has a non-finite value");
        // Exact float equality: a default of 0.5 with an element valued 0.500001 is reported as no
        // element.
        defaultIsElement = defaultIsElement || e.value == p.defaultValue;
    }
    if (!defaultIsElement)
        problems.push_back("option " + p.name + " default " + Number(p.defaultValue) + " is none of its elements");
}

CheckResult ParameterCheck(const CheckOptions& o, const Say&)
{
    Session s;
    if (!s.Open(o.pluginPath, SessionGL::Current))
        return Failed(s.error);
    const std::vector<ParamInfo>& params = s.plugin->Params();
    // A plug-in with no parameters is skipped rather than passed, since there is nothing to judge.
    if (params.empty())
        return Skip("no parameters");
    std::vector<std::string> problems;
    std::set<std::string> names;
    for (const ParamInfo& p : params) {
        // Messages use the index here because the name may be the very thing at fault.
        const std::string which = "parameter " + std::to_string(p.index);
        if (p.name.empty() || !Printable(p.name)) {
            problems.push_back(which + " has an empty or unprintable name");
            // A parameter without a usable name gets no further tests, since every later message
            // is keyed by its name.
            continue;
        }
        if (!names.insert(p.name).second)
            problems.push_back(which + " repeats the name " + p.name);
        if (!Printable(p.displayName))
            problems.push_back(p.name + " has an unprintable display name");
        // The word for an unknown type is taken to be just its number, so a type whose word equals
        // its number counts as unknown.
        if (ParamTypeWord(p.type) == std::to_string(p.type))
            problems.push_back(p.name + " has the unknown type " + std::to_string(p.type));
        // Text parameters have no numeric range or default to test.
        if (IsTextParamType(p.type))
            continue;
        if (p.type == FF_TYPE_OPTION) {
            CheckOption(p, problems);
            continue;
        }
        // The default is tested against the range only when the range itself is valid, so a bad
        // range gives one message, not two.
        if (!std::isfinite(p.min) || !std::isfinite(p.max) || p.min > p.max)
            problems.push_back(p.name + " has the bad range " + Number(p.min) + " .. " + Number(p.max));
        else if (!std::isfinite(p.defaultValue) || p.defaultValue < p.min || p.defaultValue > p.max)
            problems.push_back(p.name + " default " + Number(p.defaultValue) + " is outside " + Number(p.min) +
                               " .. " + Number(p.max));
        // Booleans and events must default to exactly 0 or 1, besides lying in their range.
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
    // Each non-text parameter becomes one Automation of (frame, text value) keys. Options get one
    // key per element at frames 0, 1, 2 and so on, cut off at `frames`, so with 10 frames and 12
    // elements the last two are never set. Switches alternate 0 and 1 every frame; other kinds get
    // two keys, min at frame 0 and max at ParamKey::kLastFrame.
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
        // An option with no elements yields no keys and is left out of the sweep.
        if (!a.keys.empty())
            sweep.push_back(a);
    }
    return sweep;
}

// Renders 10 frames of a 64x48 picture held in a 128x64 texture with beat info at 120 bpm, and
// resizes to 80x40 from frame 5. `reinstantiate` picks whether that resize goes through
// deinstantiate and instantiate or FF_RESIZE, and `allEveryFrame` whether every parameter is sent
// each frame.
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
        if (!s.Open(o.pluginPath, SessionGL::Current))
            return Failed(s.error);
        r.automations = SweepEveryParameter(*s.plugin, r.frames);
    }
    SayStep(say, "rendering");
    RenderReport report;
    std::string error;
    // On a setup failure its error leads the list, followed by any violations the report already
    // holds.
    if (!RunRender(r, report, &error)) {
        std::vector<std::string> problems = report.violations;
        problems.insert(problems.begin(), error);
        return FailWith(problems);
    }
    std::vector<std::string> problems = report.violations;
    // Calls that returned FF_FAIL fail the check just as GL state or leak findings do.
    problems.insert(problems.end(), report.failures.begin(), report.failures.end());
    if (!problems.empty())
        return FailWith(problems);
    return Pass(std::to_string(report.framesRendered) + " frames with every parameter swept, no GL state left " +
                "changed, no GL error, nothing leaked");
}

// ---- Instances ---------------------------------------------------------------

CheckResult CycleCheck(const CheckOptions& o, const Say& say)
{
    // Instantiates, processes one frame and deinstantiates, o.cycles times, and compares the live
    // GL object count before and after.
    Session s;
    if (!s.Open(o.pluginPath, SessionGL::OwnContext))
        return Failed(s.error);
    const int w = 32, h = 32;
    InputTexture input(w, h);
    OutputTarget output(w, h);
    std::vector<uint8_t> picture;
    TestScene::Render(0, w, h, picture);
    input.Upload(picture);
    // One pointer per input the type needs, all to the same texture; a type needing none gets an
    // empty list.
    const std::vector<const FFGLTextureStruct*> inputs(size_t(InputsFor(s.description.type)), &input.Texture());
    // Returns false only when instantiation fails or FF_DEINSTANTIATE_GL does not succeed; the
    // result of Process is not looked at here.
    auto cycle = [&]() {
        Instance instance(*s.plugin, ViewportOf(w, h));
        if (!instance.Ok())
            return false;
        instance.Process(inputs, output.Fbo());
        return instance.Deinstantiate() == FF_SUCCESS;
    };
    // The first instance may load what a process keeps for good.
    SayStep(say, "first instance");
    if (!cycle())
        return Failed("FF_INSTANTIATE_GL(18) or FF_DEINSTANTIATE_GL(19) failed");
    // The baseline is taken after the first cycle, so objects kept for the life of the process
    // appear in both counts and only growth across later cycles is judged. Pending GL errors are
    // drained before each count.
    DrainGLErrors();
    const int before = CountLiveGLObjects();
    for (int i = 0; i < o.cycles; ++i) {
        SayStep(say, "cycle " + std::to_string(i + 1));
        if (!cycle())
            return Failed("cycle " + std::to_string(i + 1) + ": FF_INSTANTIATE_GL(18) or FF_DEINSTANTIATE_GL(19) failed");
    }
    DrainGLErrors();
    const int after = CountLiveGLObjects();
    const std::string counts = std::to_string(before) + " GL objects before, " + std::to_string(after) + " after " +
                               std::to_string(o.cycles) + " cycles";
    // Exact equality: fewer objects afterwards fails as well as more.
    return after == before ? Pass(counts) : Failed(counts);
}

// Largest absolute difference of any byte. Buffers of different sizes give 256, more than any byte
// difference, so they always exceed a tolerance.
int WorstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size())
        return 256;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

CheckResult TwoInstanceCheck(const CheckOptions& o, const Say& say)
{
    Session s;
    if (!s.Open(o.pluginPath, SessionGL::OwnContext))
        return Failed(s.error);
    const int w = 48, h = 32, frames = 6;
    InputTexture inputA(w, h), inputB(w, h);
    OutputTarget outputA(w, h), outputB(w, h);
    const size_t inputCount = size_t(InputsFor(s.description.type));
    std::vector<uint8_t> picture;
    // Renders the Figure or the Disc scene at scene frame f*5, uploads it, sets the time to f/60
    // and processes into `output`, returning its pixels. `picture` is shared scratch space.
    auto frameOf = [&](Instance& instance, InputTexture& input, OutputTarget& output, int f, bool figure) {
        RenderScene(figure ? Scene::Figure : Scene::Disc, f * 5, w, h, picture);
        input.Upload(picture);
        instance.SetTime(f / 60.0);
        instance.Process(std::vector<const FFGLTextureStruct*>(inputCount, &input.Texture()), output.Fbo());
        return output.ReadPixels();
    };
    SayStep(say, "one instance alone");
    // The reference run: a lone instance on the Disc scene, destroyed when the block ends, before
    // the pair is made.
    std::vector<std::vector<uint8_t>> alone;
    {
        Instance a(*s.plugin, ViewportOf(w, h));
        if (!a.Ok())
            return Failed("FF_INSTANTIATE_GL(18) failed");
        for (int f = 0; f < frames; ++f)
            alone.push_back(frameOf(a, inputA, outputA, f, false));
    }
    SayStep(say, "two instances in turn");
    Instance a(*s.plugin, ViewportOf(w, h));
    Instance b(*s.plugin, ViewportOf(w, h));
    if (!a.Ok() || !b.Ok())
        return Failed("FF_INSTANTIATE_GL(18) failed for a second instance");
    int worst = 0;
    // Each frame the first instance renders its usual pictures, then the second renders the Figure
    // scene through its own textures in between; only the first instance's output is compared with
    // the reference.
    for (int f = 0; f < frames; ++f) {
        worst = std::max(worst, WorstDifference(frameOf(a, inputA, outputA, f, false), alone[size_t(f)]));
        frameOf(b, inputB, outputB, f, true);
    }
    // Violations recorded by both instances are reported along with the pixel difference.
    std::vector<std::string> problems = a.Violations();
    problems.insert(problems.end(), b.Violations().begin(), b.Violations().end());
    // Up to 2 levels per byte is tolerated: 200 against the reference's 203 fails, 201 passes.
    if (worst > 2)
        problems.insert(problems.begin(), "an instance's frames change by up to " + std::to_string(worst) +
                                              " levels when a second instance renders other pictures in between");
    if (!problems.empty())
        return FailWith(problems);
    return Pass(std::to_string(frames) + " frames each, the first instance's pictures as when it is alone");
}

// ---- A texture larger than its picture ---------------------------------------

// An opaque picture with content up to every edge that pans and has a disc
// moving over it: whatever a plug-in reads beyond the picture shows.
void EdgeToEdgeScene(int frame, int w, int h, std::vector<uint8_t>& rgba)
{
    // The scene moves four scene frames per call, then each pixel gets the background added in
    // proportion to how much is uncovered. With alpha 191 the uncovered share is 64, so a
    // background of 200 adds (200*64+127)/255 = 50. Alpha ends at 255 everywhere.
    TestScene::Render(frame * 4, w, h, rgba);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
            const int under = 255 - p[3];
            // Channel 0 ramps across x and channel 1 across y, both shifting per frame and
            // wrapping at 256; channel 2 stays between 96 and 159.
            const int background[3] = {(x * 5 + frame * 7) & 255, (y * 6 + frame * 3) & 255, 96 + (x + y) % 64};
            for (int c = 0; c < 3; ++c)
                p[c] = uint8_t(p[c] + (background[c] * under + 127) / 255);
            p[3] = 255;
        }
    }
}

// The largest byte difference found and the frame and pixel where it first appears.
struct Difference {
    int worst = 0;
    int frame = 0, x = 0, y = 0;
};

// Compares frame by frame and byte by byte over the shorter of each pair. The strict > keeps the
// first place the maximum occurs. The byte index divided by 4 gives the pixel, then x = pixel % w
// and y = pixel / w: byte 1000 with w = 64 is pixel 250, at (58, 3).
Difference FirstWorstDifference(const std::vector<std::vector<uint8_t>>& a, const std::vector<std::vector<uint8_t>>& b,
                                int w)
{
    Difference d;
    for (size_t f = 0; f < a.size() && f < b.size(); ++f) {
        for (size_t i = 0; i < a[f].size() && i < b[f].size(); ++i) {
            const int diff = std::abs(int(a[f][i]) - int(b[f][i]));
            if (diff > d.worst) {
                const int pixel = int(i / 4);
                d = Difference{diff, int(f), pixel % w, pixel / w};
            }
        }
    }
    return d;
}

CheckResult PaddedInputCheck(const CheckOptions& o, const Say& say)
{
    Session s;
    if (!s.Open(o.pluginPath, SessionGL::OwnContext))
        return Failed(s.error);
    const size_t inputCount = size_t(InputsFor(s.description.type));
    // A plug-in without inputs has no input texture to pad.
    if (inputCount == 0)
        return Skip("a source takes no input texture");
    // Odd padding on both axes: no power-of-two or even-size luck.
    const int w = 64, h = 48, paddedW = w + 37, paddedH = h + 21, frames = 16;
    std::vector<std::string> problems;
    // Each run builds its own input texture, holding the w x h picture in an hwWidth x hwHeight
    // allocation, plus its own output and instance, and renders 16 frames. It returns false only
    // when instantiation fails; failed process calls and violations go into `problems`.
    auto render = [&](int hwWidth, int hwHeight, std::vector<std::vector<uint8_t>>& pictures) {
        InputTexture input(w, h, hwWidth, hwHeight);
        OutputTarget output(w, h);
        Instance instance(*s.plugin, ViewportOf(w, h));
        if (!instance.Ok())
            return false;
        std::vector<uint8_t> picture;
        for (int f = 0; f < frames; ++f) {
            EdgeToEdgeScene(f, w, h, picture);
            input.Upload(picture);
            instance.SetTime(f / 60.0);
            if (instance.Process(std::vector<const FFGLTextureStruct*>(inputCount, &input.Texture()), output.Fbo()) !=
                FF_SUCCESS)
                problems.push_back("FF_PROCESS_OPENGL(17) failed at frame " + std::to_string(f + 1));
            pictures.push_back(output.ReadPixels());
        }
        problems.insert(problems.end(), instance.Violations().begin(), instance.Violations().end());
        return true;
    };
    const std::string padded = std::to_string(w) + "x" + std::to_string(h) + " picture in a " +
                               std::to_string(paddedW) + "x" + std::to_string(paddedH) + " texture";
    std::vector<std::vector<uint8_t>> exact, inPadded;
    SayStep(say, "exact texture");
    // The exact-size run is rendered first and serves as the reference for the padded one.
    if (!render(w, h, exact))
        return Failed("FF_INSTANTIATE_GL(18) failed");
    SayStep(say, padded);
    if (!render(paddedW, paddedH, inPadded))
        return Failed("FF_INSTANTIATE_GL(18) failed");
    const Difference d = FirstWorstDifference(exact, inPadded, w);
    // Up to 1 level is tolerated; the message names the first place of the largest difference, in
    // frames counted from 1.
    if (d.worst > 1)
        problems.insert(problems.begin(), "frame " + std::to_string(d.frame + 1) + " differs by up to " +
                                              std::to_string(d.worst) + " levels at pixel (" + std::to_string(d.x) +
                                              ", " + std::to_string(d.y) + ") from the bottom left with the " + padded +
                                              " (a read beyond maxUV?)");
    if (!problems.empty())
        return FailWith(problems);
    return Pass(std::to_string(frames) + " frames with a " + padded + " as with an exact one, within 1 level");
}

// ---- Bad calls ---------------------------------------------------------------

// Calls no real host makes, each of which must answer FF_FAIL: the global
// queries past the end, instance calls without an instance, null structures
// and indices past the end with a live one, and a handle gone stale.
class BadCalls {
public:
    // count_ is the number of parameters and so the first index past the end; inputs_ is the input
    // count the type needs.
    BadCalls(Session& s, const Say& say)
        : s_(s), say_(say), count_(FFUInt32(s.plugin->Params().size())), inputs_(InputsFor(s.description.type))
    {
    }

    void GlobalQueries()
    {
        // These calls carry no instance: instantiate with a null viewport, then parameter queries
        // past the end or with null structures.
        ExpectFail(FF_INSTANTIATE_GL, kNone, nullptr, "with a null viewport");
        for (FFUInt32 code : {FF_GET_PARAMETER_NAME, FF_GET_PARAMETER_TYPE, FF_GET_PARAMETER_DEFAULT})
            ExpectFail(code, MixedUInt(count_), nullptr, PastTheEnd());
        ExpectFail(FF_GET_RANGE, kNone, nullptr, "with a null structure");
        // Only the index past the end matters here; the range values are filled in just to make a
        // complete structure.
        GetRangeStruct range{count_, {0.0f, 1.0f}};
        ExpectFail(FF_GET_RANGE, MixedPointer(&range), nullptr, PastTheEnd());
        ExpectFail(FF_GET_PARAMETER_ELEMENT_NAME, kNone, nullptr, "with a null structure");
        ExpectFail(FF_GET_PARAMETER_ELEMENT_VALUE, kNone, nullptr, "with a null structure");
        GetParameterElementNameStruct element{count_, 0};
        ExpectFail(FF_GET_PARAMETER_ELEMENT_NAME, MixedPointer(&element), nullptr, PastTheEnd());
        ExpectFail(FF_GET_PARAM_GROUP, kNone, nullptr, "with a null structure");
    }

    void WithoutInstance()
    {
        // Each instance call with a null instance handle.
        for (FFUInt32 code : {FF_PROCESS_OPENGL, FF_SET_PARAMETER, FF_SET_TIME, FF_RESIZE, FF_DEINSTANTIATE_GL})
            ExpectFail(code, kNone, nullptr, "without an instance");
    }

    void LiveInstance(FFInstanceID id)
    {
        // With a real instance, each of these calls first gets a null input, then valid structures
        // naming a parameter past the end, then a process structure whose input textures are null.
        for (FFUInt32 code : {FF_PROCESS_OPENGL, FF_SET_PARAMETER, FF_SET_TIME, FF_RESIZE})
            ExpectFail(code, kNone, id, "with a null structure");
        SetParameterStruct set = SetHalf(count_);
        ExpectFail(FF_SET_PARAMETER, MixedPointer(&set), id, PastTheEnd());
        ExpectFail(FF_GET_PARAMETER, MixedUInt(count_), id, PastTheEnd());
        if (inputs_ > 0) {
            FFGLTextureStruct* missing[2] = {nullptr, nullptr};
            ProcessOpenGLStruct process{FFUInt32(inputs_), missing, 0};
            ExpectFail(FF_PROCESS_OPENGL, MixedPointer(&process), id, "with a null input texture");
        }
    }

    void Release(FFInstanceID id)
    {
        // A valid call, so it is not marked as a probe or counted in calls_; its failure is still
        // reported. After it the handle is stale for StaleHandle.
        const FFMixed gone = s_.plugin->Call(FF_DEINSTANTIATE_GL, MixedUInt(0), id);
        if (LowBits(gone) != FF_SUCCESS)
            problems_.push_back("FF_DEINSTANTIATE_GL(19) of a live instance failed");
    }

    // Must follow Release on the same handle. Every structure here is complete and valid, so the
    // stale handle is the only fault in each call; the texture is copied locally so the pointer
    // array has something to point to.
    void StaleHandle(FFInstanceID id, int w, int h)
    {
        InputTexture input(w, h);
        OutputTarget output(w, h);
        FFGLTextureStruct texture = input.Texture();
        FFGLTextureStruct* inputs[1] = {&texture};
        ProcessOpenGLStruct process{FFUInt32(inputs_), inputs, output.Fbo()};
        SetParameterStruct set = SetHalf(0);
        ExpectFail(FF_PROCESS_OPENGL, MixedPointer(&process), id, "with a deinstantiated handle");
        // FF_SET_PARAMETER names parameter 0, so it is sent only when at least one parameter
        // exists.
        if (count_ > 0)
            ExpectFail(FF_SET_PARAMETER, MixedPointer(&set), id, "with a deinstantiated handle");
        ExpectFail(FF_DEINSTANTIATE_GL, MixedUInt(0), id, "with a deinstantiated handle");
    }

    CheckResult Result() const
    {
        if (!problems_.empty())
            return FailWith(problems_);
        return Pass(std::to_string(calls_) + " bad calls answered FF_FAIL without a crash");
    }

private:
    // A null pointer as the call's input, for calls that should get a structure.
    static inline const FFMixed kNone = MixedPointer(nullptr);

    // 0.5 lies within any 0..1 range, so the value itself is not what makes the call bad.
    static SetParameterStruct SetHalf(FFUInt32 parameter)
    {
        SetParameterStruct set{};
        set.ParameterNumber = parameter;
        set.NewParameterValue = FloatToFFMixed(0.5f);
        return set;
    }

    std::string PastTheEnd() const { return "for parameter " + std::to_string(count_); }

    void ExpectFail(FFUInt32 code, FFMixed in, FFInstanceID id, const std::string& how)
    {
        // Each probe is announced as a step and marked with NextCallIsProbe before the call, so a
        // crash inside it is recorded as happening in a probe.
        const std::string what = FunctionCodeName(code) + " " + how;
        SayStep(say_, what);
        NextCallIsProbe();
        const FFMixed result = s_.plugin->Call(code, in, id);
        // These three calls answer with a pointer, judged by IsFailPointer; every other call is
        // judged by the low bits of the result.
        const bool pointerResult = code == FF_INSTANTIATE_GL || code == FF_GET_PARAMETER_NAME ||
                                   code == FF_GET_PARAMETER_ELEMENT_NAME;
        const bool failed = pointerResult ? IsFailPointer(result.PointerValue) : LowBits(result) == FF_FAIL;
        if (!failed) {
            problems_.push_back(what + " did not answer FF_FAIL");
            if (code == FF_INSTANTIATE_GL) // it made an instance after all: let it go
                s_.plugin->Call(FF_DEINSTANTIATE_GL, MixedUInt(0), result.PointerValue);
        }
        // Counts every probe made, whether or not it answered FF_FAIL.
        ++calls_;
    }

    Session& s_;
    const Say& say_;
    const FFUInt32 count_;
    const int inputs_;
    std::vector<std::string> problems_;
    int calls_ = 0;
};

CheckResult BadCallCheck(const CheckOptions& o, const Say& say)
{
    Session s;
    if (!s.Open(o.pluginPath, SessionGL::OwnContext))
        return Failed(s.error);
    BadCalls bad(s, say);
    bad.GlobalQueries();
    bad.WithoutInstance();
    const int w = 32, h = 32;
    FFGLViewportStruct viewport = ViewportOf(w, h);
    const FFMixed made = s.plugin->Call(FF_INSTANTIATE_GL, MixedPointer(&viewport));
    if (IsFailPointer(made.PointerValue))
        return Failed("FF_INSTANTIATE_GL(18) failed");
    bad.LiveInstance(made.PointerValue);
    bad.Release(made.PointerValue);
    bad.StaleHandle(made.PointerValue, w, h);
    DrainGLErrors();
    return bad.Result();
}

// ---- Parameter values hosts should not send, read from a float target ----------

// One instance fed bad values of every numeric parameter, a frame after
// each set of them, its output read from a float target.
class BadValueProbe {
public:
    // The five kinds of bad value, in kKindNames order: NaN, +infinity, -infinity, far below and
    // far above the range.
    static constexpr int kKinds = 5;

    // The input holds a 32x24 picture in a 64x32 texture. The third OutputTarget argument asks for
    // the float target that lets FirstInvalidPixel see values RGBA8 would clamp. numeric_ points
    // into the plug-in's parameter table, so it stays valid only while the session does.
    BadValueProbe(Session& s, const Say& say)
        : say_(say), input_(kWidth, kHeight, 64, 32), output_(kWidth, kHeight, true),
          instance_(*s.plugin, ViewportOf(kWidth, kHeight)), inputCount_(size_t(InputsFor(s.description.type)))
    {
        for (const ParamInfo& p : s.plugin->Params()) {
            if (!IsTextParamType(p.type))
                numeric_.push_back(&p);
        }
    }

    bool Ok() { return instance_.Ok(); }
    int Tried() const { return tried_; }

    // Every parameter gets the same bad kind of value at once; only when
    // that frame goes wrong are they tried one by one to name the culprit.
    void TryKind(int kind)
    {
        if (numeric_.empty())
            return;
        const std::string all = std::string("every parameter ") + kKindNames[kind];
        SayStep(say_, all);
        for (const ParamInfo* p : numeric_) {
            NextCallIsProbe();
            instance_.SetParam(p->index, BadValue(*p, kind)); // FF_FAIL or a clamp are both fine
        }
        // Problems already recorded are kept apart from those this frame adds.
        const size_t before = problems_.size();
        Render(all);
        // Counts values tried per parameter, so 3 numeric parameters over all 5 kinds give 15.
        tried_ += int(numeric_.size());
        for (const ParamInfo* p : numeric_)
            instance_.SetParam(p->index, p->defaultValue);
        if (problems_.size() == before)
            return;
        // The combined frame's findings are put aside while each parameter is tried alone, and
        // come back only if no single parameter reproduces a fault.
        const std::vector<std::string> together(problems_.begin() + long(before), problems_.end());
        problems_.resize(before);
        for (const ParamInfo* p : numeric_)
            TryOne(*p, kind);
        if (problems_.size() == before) // only the values together do harm
            problems_.insert(problems_.end(), together.begin(), together.end());
    }

    // A last frame at the defaults; every problem seen, violations included.
    std::vector<std::string> Finish()
    {
        // A frame at the defaults shows whether the instance recovered after everything it was
        // fed.
        Render("every parameter back to its default");
        problems_.insert(problems_.end(), instance_.Violations().begin(), instance_.Violations().end());
        return problems_;
    }

private:
    static constexpr int kWidth = 32, kHeight = 24;
    static constexpr const char* kKindNames[kKinds] = {"NaN", "+infinity", "-infinity", "far below its range",
                                                       "far above its range"};

    // The span is at least 1, so even a zero-width range is pushed well away: a 0..1 range gives
    // -1000 and 1001, a 0..10 range gives -10000 and 10010.
    static float BadValue(const ParamInfo& p, int kind)
    {
        const float inf = std::numeric_limits<float>::infinity();
        const float span = std::max(1.0f, p.max - p.min);
        const float values[kKinds] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, p.min - 1000.0f * span,
                                      p.max + 1000.0f * span};
        return values[kind];
    }

    void TryOne(const ParamInfo& p, int kind)
    {
        const std::string what = p.name + " = " + Number(BadValue(p, kind));
        SayStep(say_, what);
        NextCallIsProbe();
        instance_.SetParam(p.index, BadValue(p, kind));
        Render(what);
        instance_.SetParam(p.index, p.defaultValue);
    }

    // Every render, the all-at-once frames and the one-by-one frames alike, advances frame_, so
    // the scene (7 scene frames a call) and the time (1/60 s a call) keep moving through the whole
    // probe.
    void Render(const std::string& after)
    {
        TestScene::Render(frame_ * 7, kWidth, kHeight, picture_);
        input_.Upload(picture_);
        instance_.SetTime(frame_ / 60.0);
        ++frame_;
        if (instance_.Process(std::vector<const FFGLTextureStruct*>(inputCount_, &input_.Texture()), output_.Fbo()) !=
            FF_SUCCESS)
            problems_.push_back("FF_PROCESS_OPENGL(17) failed after " + after);
        // An empty text means every pixel was found valid.
        const std::string bad = output_.FirstInvalidPixel();
        if (!bad.empty())
            problems_.push_back("after " + after + ": pixel " + bad);
    }

    const Say& say_;
    InputTexture input_;
    OutputTarget output_;
    Instance instance_;
    size_t inputCount_;
    std::vector<const ParamInfo*> numeric_;
    std::vector<std::string> problems_;
    std::vector<uint8_t> picture_;
    int frame_ = 0, tried_ = 0;
};

CheckResult BadValueCheck(const CheckOptions& o, const Say& say)
{
    Session s;
    if (!s.Open(o.pluginPath, SessionGL::OwnContext))
        return Failed(s.error);
    BadValueProbe probe(s, say);
    if (!probe.Ok())
        return Failed("FF_INSTANTIATE_GL(18) failed");
    // Each kind is tried in turn on the same instance, so a plug-in that breaks under one kind may
    // show it in later frames as well.
    for (int kind = 0; kind < BadValueProbe::kKinds; ++kind)
        probe.TryKind(kind);
    // TryKind returns at once without numeric parameters, so nothing was rendered and the check is
    // skipped.
    if (probe.Tried() == 0)
        return Skip("no numeric parameters");
    const std::vector<std::string> problems = probe.Finish();
    if (!problems.empty())
        return FailWith(problems);
    return Pass(std::to_string(probe.Tried()) +
                " non-finite and out-of-range values, every pixel finite, within 0..1 and "
                "premultiplied (read from a float target)");
}

// ---- Frame cost --------------------------------------------------------------

CheckResult CostCheck(const CheckOptions& o, const Say& say)
{
    Session s;
    if (!s.Open(o.pluginPath, SessionGL::OwnContext))
        return Failed(s.error);
    const int w = o.costWidth, h = o.costHeight;
    InputTexture input(w, h);
    OutputTarget output(w, h);
    std::vector<uint8_t> picture;
    TestScene::Render(0, w, h, picture);
    input.Upload(picture);
    Instance instance(*s.plugin, ViewportOf(w, h));
    if (!instance.Ok())
        return Failed("FF_INSTANTIATE_GL(18) failed at " + std::to_string(w) + "x" + std::to_string(h));
    const std::vector<const FFGLTextureStruct*> inputs(size_t(InputsFor(s.description.type)), &input.Texture());
    double total = 0.0;
    // The first two frames are warm-up and not timed; the average is taken over the o.costFrames
    // frames after them.
    for (int f = 0; f < 2 + o.costFrames; ++f) {
        SayStep(say, "frame " + std::to_string(f + 1));
        instance.SetTime(f / 60.0);
        const auto start = std::chrono::steady_clock::now();
        if (instance.Process(inputs, output.Fbo()) != FF_SUCCESS)
            return Failed("FF_PROCESS_OPENGL(17) failed at " + std::to_string(w) + "x" + std::to_string(h));
        // glFinish waits for the GPU, so the time measured includes the drawing and not only the
        // issuing of commands.
        glFinish();
        if (f >= 2)
            total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    // Dividing by at least 1 means zero timed frames report 0 ms instead of dividing by zero.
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
    if (software && o.costBudgetMs <= 0.0)
        return Pass(std::string(text) + " (software renderer: no budget)");
    // A budget the user gives wins; otherwise one 60 fps frame, about 16.7 ms.
    const double budget = o.costBudgetMs > 0.0 ? o.costBudgetMs : kFrameBudgetMs;
    char judged[400];
    std::snprintf(judged, sizeof judged, "%s (budget %.1f ms)", text, budget);
    return ms <= budget ? Pass(judged) : Failed(judged);
}

// The checks in the order they run. A check is a function of the options
// that returns its result; its tier says whether a finding FAILs or WARNs. A
// check kept in a file of its own declares its function in CheckKit.h and
// takes one line here.
struct CheckEntry {
    // The name shown in reports, also used to name a check that hung.
    std::string name;
    CheckTier tier;
    std::function<CheckResult(const CheckOptions&, const Say&)> run;
};

// Check names take their numbers from the options, so the cycle count and cost size shown match
// what runs. Robustness checks cover calls and values real hosts do not make.
std::vector<CheckEntry> CheckTable(const CheckOptions& o)
{
    const CheckTier contract = CheckTier::Contract, robustness = CheckTier::Robustness;
    return {
        {"description", contract, DescriptionCheck},
        {"parameter table", contract, ParameterCheck},
        {"GL state, changed parameters only, resize by re-instantiation", contract,
         [](const CheckOptions& c, const Say& say) { return CallOrderCheck(c, say, false, true); }},
        {"GL state, all parameters every frame, resize by FF_RESIZE(23)", contract,
         [](const CheckOptions& c, const Say& say) { return CallOrderCheck(c, say, true, false); }},
        {"GL objects after " + std::to_string(o.cycles) + " instantiate/deinstantiate cycles", contract, CycleCheck},
        {"two instances in one context", contract, TwoInstanceCheck},
        {"padded input texture", contract, PaddedInputCheck},
        // Hosts send values within the declared range only: a plug-in that
        // trusts them breaks no contract.
        {"non-finite and out-of-range parameter values", robustness, BadValueCheck},
        {"bad calls", robustness, BadCallCheck},
        {"two threads, two contexts", robustness, ThreadsCheck},
        {"frame cost at " + std::to_string(o.costWidth) + "x" + std::to_string(o.costHeight), contract, CostCheck},
    };
}

CheckStatus StatusOfWord(const std::string& word)
{
    // FAIL is not looked for: an unknown or damaged word also becomes Fail.
    for (CheckStatus status : {CheckStatus::Pass, CheckStatus::Warn, CheckStatus::Skip}) {
        if (word == CheckStatusWord(status))
            return status;
    }
    return CheckStatus::Fail;
}

// What the child said, and how it ended, as one result.
CheckResult Judge(const CheckEntry& check, const std::vector<std::string>& said, bool finished,
                  const std::string& death)
{
    // Starts as a failure with "gave no result", which stands when the child printed no tagged
    // line. If more than one tagged line appears, the last one wins.
    CheckResult result{CheckStatus::Fail, check.name, "gave no result", check.tier};
    for (const std::string& line : said) {
        if (line.rfind(kResultTag, 0) == 0) {
            const std::string rest = line.substr(std::string(kResultTag).size());
            result.status = StatusOfWord(rest.substr(0, 4));
            // Skips the four-letter word and its space; a line with nothing after the word leaves
            // an empty reason.
            result.reason = rest.size() > 5 ? rest.substr(5) : std::string();
        }
    }
    // The position in the call log when output stopped, used to say where a child that did not
    // finish died.
    const CallInFlight last = LastCall(said);
    if (!finished) {
        result.reason = "the plug-in " + death;
        if (last.inCall)
            result.reason += " in " + last.call;
        else if (!last.call.empty())
            result.reason += " after " + last.call + " returned";
        if (!last.step.empty())
            result.reason += " (" + last.step + ")";
        // A crash in a valid call breaks the contract, whatever the check;
        // once a probe has been made, what it broke may surface later.
        result.status = check.tier == CheckTier::Robustness && last.probed ? CheckStatus::Warn : CheckStatus::Fail;
        return result;
    }
    // A robustness finding is downgraded to WARN when the check finishes; PASS and SKIP are kept
    // as they are.
    if (check.tier == CheckTier::Robustness && result.status == CheckStatus::Fail)
        result.status = CheckStatus::Warn;
    return result;
}

} // namespace

const char* CheckStatusWord(CheckStatus status)
{
    // Each word is four letters, which Judge's fixed split relies on. Fail and any value outside
    // the enum fall through to "FAIL".
    switch (status) {
    case CheckStatus::Pass: return "PASS";
    case CheckStatus::Warn: return "WARN";
    case CheckStatus::Skip: return "SKIP";
    case CheckStatus::Fail: break;
    }
    return "FAIL";
}

const char* CheckTierWord(CheckTier tier)
{
    return tier == CheckTier::Robustness ? "robustness" : "contract";
}

std::vector<CheckResult> RunChecks(const CheckOptions& o, const std::function<void(const CheckResult&)>& report)
{
    std::vector<CheckResult> results;
    // Set once a check times out; every later check is then reported as skipped.
    std::string hungIn; // a plug-in that hung once would hang again: each check would cost the timeout
    for (const CheckEntry& check : CheckTable(o)) {
        if (!hungIn.empty()) {
            CheckResult skipped{CheckStatus::Skip, check.name, "not run: the plug-in hung in " + hungIn, check.tier};
            report(skipped);
            results.push_back(skipped);
            continue;
        }
        std::vector<std::string> said;
        std::string death;
        const auto start = std::chrono::steady_clock::now();
        const bool finished = platform::RunIsolated(
            [&](const Say& say) {
                // Calls are recorded through `say` while the check runs, so the parent's log shows
                // what the plug-in was doing if the child dies; the result line comes last.
                RecordCalls(say);
                const CheckResult r = check.run(o, say);
                StopRecordingCalls();
                say(std::string(kResultTag) + CheckStatusWord(r.status) + " " + r.reason);
            },
            o.timeoutSeconds, &said, &death);
        CheckResult result = Judge(check, said, finished, death);
        // Only a death whose text starts with "did not finish" counts as a hang; other deaths
        // leave the later checks to run.
        if (!finished && death.rfind("did not finish", 0) == 0)
            hungIn = "\"" + check.name + "\"";
        // The time covers the whole isolated run, including starting and ending the child.
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Each result, skipped ones included, is handed to `report` as soon as it is known, before
        // the next check starts.
        report(result);
        results.push_back(result);
    }
    return results;
}

PluginProbe ProbePlugin(const std::string& path, int timeoutSeconds)
{
    // Tags for the lines the child prints; the parent reads them back in order below.
    constexpr const char* kKindTag = "@kind ";
    constexpr const char* kIdTag = "@id ";
    constexpr const char* kNameTag = "@name ";
    std::vector<std::string> said;
    std::string death;
    // Loaded in a child: a library whose loading crashes takes only the child.
    platform::RunIsolated(
        [&](const Say& say) {
            std::string why;
            const std::shared_ptr<PluginCopy> copy = PluginCopy::Share(path, &why);
            // The library is opened from the shared copy's path, and only to look for plugMain; it
            // is closed again before Plugin::Load loads the plug-in.
            void* library = copy ? platform::OpenLibrary(copy->Path(), &why) : nullptr;
            if (!library) {
                say(std::string(kKindTag) + "unloadable " + (copy ? "cannot load plug-in " + path + ": " : "") + why);
                return;
            }
            const bool entry = platform::FindSymbol(library, "plugMain") != nullptr;
            platform::CloseLibrary(library);
            if (!entry) {
                say(std::string(kKindTag) + "notplugin not an FFGL plug-in (no plugMain): " + path);
                return;
            }
            say(std::string(kKindTag) + "plugin");
            auto plugin = Plugin::Load(path, &why);
            const PluginDescription d = plugin ? plugin->Describe() : PluginDescription{};
            // Identifier and name are printed only for a description that loaded; otherwise the
            // probe still says "plugin" but leaves them empty.
            if (d.ok) {
                say(kIdTag + d.id);
                say(kNameTag + d.name);
            }
        },
        timeoutSeconds, &said, &death);
    PluginProbe probe;
    // Holds only if no kind line arrives, for example when the child dies first: the reason is the
    // child's death, or "no answer" when there is none.
    probe.error = "cannot load plug-in " + path + ": " + (death.empty() ? "no answer" : death);
    for (const std::string& line : said) {
        auto rest = [&](const char* tag) { return line.substr(std::string(tag).size()); };
        // The first word after the tag picks the kind and the rest becomes the error: "notplugin
        // not an FFGL plug-in ..." gives NotPlugin with that message. A bare "plugin" has no
        // space, so the error is cleared.
        if (line.rfind(kKindTag, 0) == 0) {
            const std::string kind = rest(kKindTag);
            const size_t space = kind.find(' ');
            const std::string word = kind.substr(0, space);
            probe.kind = word == "plugin" ? PluginProbe::Kind::Plugin
                         : word == "notplugin" ? PluginProbe::Kind::NotPlugin
                                               : PluginProbe::Kind::Unloadable;
            probe.error = space == std::string::npos ? std::string() : kind.substr(space + 1);
        } else if (line.rfind(kIdTag, 0) == 0) {
            probe.id = rest(kIdTag);
        } else if (line.rfind(kNameTag, 0) == 0) {
            probe.name = rest(kNameTag);
        }
    }
    return probe;
}

} // namespace qhost
