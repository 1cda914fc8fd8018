/*
 * Stresses a loaded plug-in from two threads and two GL contexts and reports what went wrong as
 * short text lines. Each lane makes a context, renders a seeded run of frames with randomised
 * parameters, hashes every output and counts GL objects before and after its instance's life.
 * ThreadsCheck runs both lanes one after the other and then at once, and fails when a lane's
 * hashes differ between the two runs or the concurrent run noted any problem.
 * WrongContextReleaseProblems walks a fixed order of creating, rendering and releasing instances
 * across two contexts. After each release it compares the live GL object count with a recorded
 * figure.
 */
#include "host/check/CheckThreads.h"

#include "host/core/Frames.h"
#include "host/core/GLContext.h"
#include "host/core/GLState.h"
#include "host/core/Instance.h"
#include "host/core/Plugin.h"
#include "host/core/Runner.h"
#include "host/core/Session.h"

#include <GL/glew.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <thread>

namespace qhost {

namespace {

// Caps every problem list, so a plug-in that fails on each frame still yields a short report.
constexpr size_t kMaxProblems = 12;

// Texts past the cap are dropped silently, so callers may count at most kMaxProblems entries.
void Note(std::vector<std::string>& problems, const std::string& text)
{
    if (problems.size() < kMaxProblems)
        problems.push_back(text);
}

// Xors in each byte, then multiplies, so the hash depends on every byte and on their order; equal
// frames give equal hashes.
uint64_t Fnv1a(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

// Reads the whole target back as RGBA floats, so differences below 8-bit precision still change
// the hash.
uint64_t HashOfOutput(const OutputTarget& output)
{
    std::vector<float> pixels(size_t(output.Width()) * size_t(output.Height()) * 4);
    GLint previousRead = 0;
    // The read framebuffer binding is saved and restored, so the caller's binding is the same
    // after the readback.
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, output.Fbo());
    glReadPixels(0, 0, output.Width(), output.Height(), GL_RGBA, GL_FLOAT, pixels.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previousRead));
    return Fnv1a(pixels.data(), pixels.size() * sizeof(float));
}

// New random values for every parameter; most changes switch debris on with
// a material of their own.
class RandomParams {
public:
    // Keeps references, not copies: the plug-in's parameter list and `held` must outlive this
    // object, and byName_ points into that list.
    RandomParams(Plugin& plugin, uint32_t seed, const std::vector<std::pair<std::string, float>>& held)
        : params_(plugin.Params()), held_(held), rng_(seed)
    {
        for (const ParamInfo& p : params_)
            byName_[p.name] = &p;
    }

    // Each call draws from the same generator, so a lane with a given seed gets the same sequence
    // of values on every run.
    void Apply(Instance& instance)
    {
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (const ParamInfo& p : params_) {
            // Text parameters have no numeric range and are left as they are.
            if (IsTextParamType(p.type))
                continue;
            instance.SetParam(p.index, ValueOf(p, unit(rng_)));
        }
        // About four calls in five also force Debris to at least 0.3 and pick a Material, skipping
        // that list's first entry.
        if (unit(rng_) < 0.8f) {
            Set(instance, "Debris", 0.3f + 0.7f * unit(rng_));
            Set(instance, "Material", unit(rng_), 1);
        }
        // Held values are applied last, so they win over both the random values and the debris
        // choice above.
        for (const auto& h : held_) {
            const auto it = byName_.find(h.first);
            if (it != byName_.end())
                instance.SetParam(it->second->index, h.second);
        }
    }

private:
    // Maps u in [0, 1] onto the parameter. With 5 elements and firstElement 1, count is 4; u = 0.6
    // gives index 1 + 2 = 3, and u = 1.0 gives size_t(4.0) = 4, clamped by min to 3, so the last
    // element.
    static float ValueOf(const ParamInfo& p, float u, size_t firstElement = 0)
    {
        if (!p.elements.empty() && firstElement < p.elements.size()) {
            const size_t count = p.elements.size() - firstElement;
            return p.elements[firstElement + std::min(count - 1, size_t(u * float(count)))].value;
        }
        if (p.type == FF_TYPE_BOOLEAN || p.type == FF_TYPE_EVENT)
            return u < 0.5f ? 0.0f : 1.0f;
        return p.min + (p.max - p.min) * u;
    }

    // Names the plug-in lacks are ignored, so plug-ins without Debris or Material still run.
    void Set(Instance& instance, const std::string& name, float u, size_t firstElement = 0)
    {
        const auto it = byName_.find(name);
        if (it != byName_.end())
            instance.SetParam(it->second->index, ValueOf(*it->second, u, firstElement));
    }

    const std::vector<ParamInfo>& params_;
    const std::vector<std::pair<std::string, float>>& held_;
    std::map<std::string, const ParamInfo*> byName_;
    std::mt19937 rng_;
};

// Clears the instance's violations after copying them, so each one is reported under the step that
// caused it.
void TakeViolations(Instance& instance, const std::string& where, std::vector<std::string>& problems)
{
    for (const std::string& v : instance.Violations())
        Note(problems, where + ": " + v);
    instance.ClearViolations();
}

// Input and output are made before the object count is taken and outlive the later count, so only
// what the instance itself leaves behind shows as a difference.
void RenderLaneFrames(Plugin& plugin, const ThreadRunOptions& o, int lane, ThreadLaneResult& r)
{
    const std::string name = "thread " + std::to_string(lane + 1);
    InputTexture input(o.width, o.height);
    OutputTarget output(o.width, o.height, true);
    DrainGLErrors();
    const int before = CountLiveGLObjects();
    {
        Instance instance(plugin, ViewportOf(o.width, o.height));
        if (!instance.Ok()) {
            Note(r.problems, name + ": FF_INSTANTIATE_GL(18) failed");
            return;
        }
        // Lane 0 uses seeds[0] and lane 1 seeds[1]; lane & 1 keeps the index in range for any lane
        // number.
        RandomParams random(plugin, o.seeds[lane & 1], o.held);
        std::vector<uint8_t> picture;
        for (int f = 0; f < o.frames; ++f) {
            const std::string where = name + " frame " + std::to_string(f);
            // max(1, …) keeps a zero or negative framesPerChange from dividing by zero. Frame 0
            // always draws new values, so no frame renders with the defaults.
            if (f % std::max(1, o.framesPerChange) == 0)
                random.Apply(instance);
            RenderScene(Scene::Figure, f, o.width, o.height, picture);
            input.Upload(picture);
            // Time advances 1/60 s per frame and comes from the frame number alone, so repeated
            // runs render identical inputs.
            instance.SetTime(f / 60.0);
            if (instance.Process({&input.Texture()}, output.Fbo()) != FF_SUCCESS)
                Note(r.problems, where + ": FF_PROCESS_OPENGL(17) failed");
            r.frameHashes.push_back(HashOfOutput(output));
            const std::string bad = output.FirstInvalidPixel();
            if (!bad.empty())
                Note(r.problems, where + ": invalid pixel " + bad);
            TakeViolations(instance, where, r.problems);
        }
        // The instance is released and its scope closed before the count below, so its destructor
        // has also run when objects are counted.
        instance.Deinstantiate();
        TakeViolations(instance, name + " release", r.problems);
    }
    DrainGLErrors();
    const int after = CountLiveGLObjects();
    if (after != before)
        Note(r.problems, name + ": " + std::to_string(after - before) + " GL objects left after the release");
}

// ---- Release in the wrong context --------------------------------------------

struct ContextSide {
    // One context with its own 64×36 input and output. objectsBefore is counted after these two
    // exist, so it is the context's baseline without any instance.
    std::unique_ptr<GLContext> context;
    std::unique_ptr<InputTexture> input;
    std::unique_ptr<OutputTarget> output;
    int objectsBefore = 0;

    // Leaves this context current on success. When there are two sides, the one opened last is
    // current.
    bool Open(std::string* error)
    {
        context = GLContext::Create(error);
        if (!context || !context->MakeCurrent())
            return false;
        input = std::make_unique<InputTexture>(64, 36);
        output = std::make_unique<OutputTarget>(64, 36);
        DrainGLErrors();
        objectsBefore = CountLiveGLObjects();
        return true;
    }
    // The textures are deleted only when their own context can be made current, since GL objects
    // belong to the context they were made in.
    void Close()
    {
        if (context && context->MakeCurrent()) {
            input.reset();
            output.reset();
        }
        GLContext::ReleaseCurrent();
        context.reset();
    }
};

// Unknown names and values that do not parse are skipped without a report.
void SetByName(Plugin& plugin, Instance& instance, const std::string& name, const std::string& value)
{
    const int index = plugin.FindParam(name);
    if (index < 0)
        return;
    float v = 0.0f;
    if (ParseParamValue(plugin.Params()[size_t(index)], value, &v))
        instance.SetParam(index, v);
}

// Reduced scale and debris: the instance holds pooled targets and programs.
std::unique_ptr<Instance> PooledInstance(Plugin& plugin)
{
    // An instance that failed is still returned, so the caller must check Ok() before rendering.
    auto instance = std::make_unique<Instance>(plugin, ViewportOf(64, 36));
    if (!instance->Ok())
        return instance;
    SetByName(plugin, *instance, "Render_Scale", "50%");
    SetByName(plugin, *instance, "Debris", "1");
    SetByName(plugin, *instance, "Material", "Sparks");
    SetByName(plugin, *instance, "Scope", "Person");
    return instance;
}

// Renders frames first to first+count-1 at 64×36, the size of ContextSide's textures, into the
// given side's output.
void RenderFrames(Instance& instance, ContextSide& side, int first, int count, const std::string& name,
                  std::vector<std::string>& problems)
{
    std::vector<uint8_t> picture;
    for (int f = first; f < first + count; ++f) {
        RenderScene(Scene::Figure, f, 64, 36, picture);
        side.input->Upload(picture);
        instance.SetTime(f / 60.0);
        if (instance.Process({&side.input->Texture()}, side.output->Fbo()) != FF_SUCCESS)
            Note(problems, name + " frame " + std::to_string(f) + ": FF_PROCESS_OPENGL(17) failed");
        TakeViolations(instance, name + " frame " + std::to_string(f), problems);
    }
}

// Errors are drained before counting, so any error reported belongs to the step just taken.
void ExpectNoErrorAndCount(ContextSide& side, int expected, const std::string& when, std::vector<std::string>& problems)
{
    const std::string errors = DrainGLErrors();
    if (!errors.empty())
        Note(problems, when + ": glGetError " + errors);
    const int count = CountLiveGLObjects();
    if (count != expected)
        Note(problems, when + ": " + std::to_string(count) + " GL objects where " + std::to_string(expected) +
                           " were expected");
}

} // namespace

ThreadLaneResult RunThreadLane(Plugin& plugin, const ThreadRunOptions& options, int lane)
{
    ThreadLaneResult r;
    std::string error;
    // The second lane's context comes from a second driver instance where
    // there is one: Mesa's software rasteriser, shared by the contexts of one
    // display, has crashed with two threads drawing at once, and the plug-in's
    // own shared state is what this run is about.
    std::unique_ptr<GLContext> context = GLContext::Create(&error, lane == 1 ? 1 : 0);
    // A lane that cannot get a context reports one problem and no hashes.
    if (!context || !context->MakeCurrent()) {
        r.problems.push_back("thread " + std::to_string(lane + 1) + ": no GL context: " + error);
        return r;
    }
    RenderLaneFrames(plugin, options, lane, r);
    // The context is released as current before the unique_ptr destroys it at return.
    GLContext::ReleaseCurrent();
    return r;
}

std::vector<ThreadLaneResult> RunThreadLanesTogether(Plugin& plugin, const ThreadRunOptions& options)
{
    plugin.Params(); // asked once here, read by both threads
    // Sized before the thread starts, so each thread writes only its own element and the vector
    // never reallocates while both run.
    std::vector<ThreadLaneResult> results(2);
    std::thread second([&] { results[1] = RunThreadLane(plugin, options, 1); });
    // Lane 0 runs on the calling thread. The join below keeps the references the lambda captured
    // valid until the second lane ends.
    results[0] = RunThreadLane(plugin, options, 0);
    second.join();
    return results;
}

namespace {

// The instances of WrongContextReleaseProblems: B, C and later D and E made
// in context 2, A in context 1, each phase a step of its own.
class WrongContextRelease {
public:
    // Phases must run in the order WrongContextReleaseProblems calls them: each expects the
    // context left current by the one before.
    explicit WrongContextRelease(Plugin& plugin) : plugin_(plugin) {}

    // Empty, or why the run could not begin.
    std::string Open()
    {
        std::string error;
        // Context 2 is opened first. When it fails, context 1 is not tried.
        if (!two_.Open(&error) || !one_.Open(&error))
            return "no GL context: " + error;
        plugin_.Params();
        return "";
    }

    // Context 2: B and C; then context 1: A.
    std::string MakeInstances()
    {
        // B and C are made in context 2 and render frames 0–3 there before A exists.
        two_.context->MakeCurrent();
        b_ = PooledInstance(plugin_);
        c_ = PooledInstance(plugin_);
        if (!b_->Ok() || !c_->Ok())
            return "FF_INSTANTIATE_GL(18) failed in context 2";
        RenderFrames(*b_, two_, 0, 4, "B", problems);
        RenderFrames(*c_, two_, 0, 4, "C", problems);

        one_.context->MakeCurrent();
        a_ = PooledInstance(plugin_);
        if (!a_->Ok())
            return "FF_INSTANTIATE_GL(18) failed in context 1";
        // Long enough for a plug-in that builds programs over its first frames
        // (debris builds one every other frame) to hold all it will.
        RenderFrames(*a_, one_, 0, 64, "A", problems);
        DrainGLErrors();
        // The baseline for context 1 with A's pooled objects in place. Releases of other instances
        // in context 1 must leave exactly this many objects.
        oneWithA_ = CountLiveGLObjects();
        return "";
    }

    // A frame of B asked in context 1 is refused, and B released there
    // touches nothing of context 1.
    void ReleaseBInContextOne()
    {
        // B has context 2's objects, so a frame asked with context 1 current must not report
        // success.
        if (b_->Process({&one_.input->Texture()}, one_.output->Fbo()) == FF_SUCCESS)
            Note(problems, "a frame of B with context 1 current answered success");
        TakeViolations(*b_, "B's frame in context 1", problems);
        b_->Deinstantiate();
        TakeViolations(*b_, "B released in context 1", problems);
        ExpectNoErrorAndCount(one_, oneWithA_, "context 1 after B's release there", problems);
        // A renders frames 64–67 afterwards to show that B's release did no harm to it.
        RenderFrames(*a_, one_, 64, 4, "A after B's release", problems);
    }

    // Context 2 releases B's objects at its next call.
    void ReleaseCInContextTwo()
    {
        two_.context->MakeCurrent();
        // Errors left over in context 2 by B's release in context 1 are drained and reported
        // before C renders.
        const std::string pending = DrainGLErrors();
        if (!pending.empty())
            Note(problems, "context 2 after B's release in context 1: glGetError " + pending);
        RenderFrames(*c_, two_, 4, 2, "C", problems);
        c_->Deinstantiate();
        TakeViolations(*c_, "C released", problems);
        // Context 2 is expected back at its baseline, so whatever B left there must be gone once C
        // is released.
        ExpectNoErrorAndCount(two_, two_.objectsBefore, "context 2 after C's release", problems);
    }

    // The last instance of context 2 released in context 1: a later call made
    // in context 2 (here a new instance's life) releases it.
    void ReleaseLastOfContextTwoInOne()
    {
        // Made while context 2 is current, as the previous phase leaves it, so D is again context
        // 2's only instance.
        d_ = PooledInstance(plugin_);
        RenderFrames(*d_, two_, 0, 2, "D", problems);
        one_.context->MakeCurrent();
        d_->Deinstantiate();
        TakeViolations(*d_, "D released in context 1", problems);
        ExpectNoErrorAndCount(one_, oneWithA_, "context 1 after D's release there", problems);
        two_.context->MakeCurrent();
        {
            // E only gives context 2 a call: its creation and release are the point where D's
            // objects must be freed.
            Instance e(plugin_, ViewportOf(64, 36));
            e.Deinstantiate();
            TakeViolations(e, "E", problems);
        }
        ExpectNoErrorAndCount(two_, two_.objectsBefore, "context 2 after its next instance", problems);
    }

    void ReleaseA()
    {
        one_.context->MakeCurrent();
        a_->Deinstantiate();
        TakeViolations(*a_, "A released", problems);
        ExpectNoErrorAndCount(one_, one_.objectsBefore, "context 1 after A's release", problems);
    }

    void Close()
    {
        // Instances are destroyed before the contexts close, while each context's objects can
        // still be deleted.
        a_.reset();
        b_.reset();
        c_.reset();
        d_.reset();
        one_.Close();
        two_.Close();
    }

    std::vector<std::string> problems;

private:
    Plugin& plugin_;
    ContextSide one_, two_;
    std::unique_ptr<Instance> b_, c_, a_, d_;
    int oneWithA_ = 0;
};

} // namespace

std::vector<std::string> WrongContextReleaseProblems(Plugin& plugin)
{
    // Phases run in a fixed order. Each relies on the instances and current context the previous
    // ones left.
    WrongContextRelease run(plugin);
    std::string failure = run.Open();
    if (failure.empty())
        failure = run.MakeInstances();
    // A setup failure is the only entry returned, and no release phase runs.
    if (!failure.empty())
        return {failure};
    run.ReleaseBInContextOne();
    run.ReleaseCInContextTwo();
    run.ReleaseLastOfContextTwoInOne();
    run.ReleaseA();
    run.Close();
    return run.problems;
}

CheckResult ThreadsCheck(const CheckOptions& options, const platform::SayLine& say)
{
    // Frames are compared exactly: the family's pictures follow the host's
    // time with this switch, not the wall clock (other plug-ins ignore it).
    platform::SetEnvironment("FX_DEMO_CLOCK", "1");
    Session session;
    if (!session.Open(options.pluginPath, SessionGL::Current))
        return {CheckStatus::Fail, "", session.error};
    Plugin* plugin = session.plugin.get();
    ThreadRunOptions run;
    say("@step each thread alone");
    // The lanes run one after another, each on a fresh context, to give reference hashes; their
    // problem lists are not collected.
    const ThreadLaneResult alone[2] = {RunThreadLane(*plugin, run, 0), RunThreadLane(*plugin, run, 1)};
    say("@step two threads at once");
    const std::vector<ThreadLaneResult> together = RunThreadLanesTogether(*plugin, run);
    std::vector<std::string> problems;
    // Only the concurrent run's problems are noted, followed by at most one hash mismatch per
    // lane, the first differing frame.
    for (int lane = 0; lane < 2; ++lane) {
        for (const std::string& p : together[size_t(lane)].problems)
            Note(problems, p);
        const auto& a = alone[lane].frameHashes;
        const auto& t = together[size_t(lane)].frameHashes;
        // Frames are compared up to the shorter list, so a lane that stopped early is judged on
        // the frames it has.
        for (size_t f = 0; f < std::min(a.size(), t.size()); ++f) {
            if (a[f] != t[f]) {
                Note(problems, "thread " + std::to_string(lane + 1) + " frame " + std::to_string(f) +
                                   " differs from the same frame rendered alone");
                break;
            }
        }
    }
    if (!problems.empty()) {
        // The first problem plus a count of the rest: three problems give "first (and 2 more)".
        // Because of the cap, the count is at most 11.
        std::string reason = problems.front();
        if (problems.size() > 1)
            reason += " (and " + std::to_string(problems.size() - 1) + " more)";
        return {CheckStatus::Fail, "", reason};
    }
    return {CheckStatus::Pass, "",
            std::to_string(run.frames) + " frames on each of 2 threads with random parameters and debris, "
            "each instance's frames as when it runs alone"};
}

} // namespace qhost
