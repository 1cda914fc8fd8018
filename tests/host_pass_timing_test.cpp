// Pass timing in the shipped plug-in: FX_PASS_TIMES has to be in the
// environment when the library loads, so every case is a fresh qivi-host
// process rendering the echo, or a fresh copy of the library loaded here.
#include "host/core/Frames.h"
#include "host/core/GLState.h"
#include "host/core/Instance.h"
#include "host/core/Plugin.h"
#include "host/core/Runner.h"

#include "host_test_support.h"

#include <GL/glew.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct HostRun {
    int exitCode = -1;
    std::vector<std::string> passLines;
    std::string err;
};

// Renders with FX_PASS_TIMES present (empty: only its presence counts).
HostRun RenderEchoWithPassTimes(int frames, const std::string& name, const std::string& options)
{
    const std::string dir = std::string(QIVI_BINARY_DIR) + "/host_pass_timing_test/" + name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string err = dir + "/stderr.txt";
    const std::string command = std::string("FX_PASS_TIMES= '") + QIVI_HOST_CLI_PATH +
                                "' render '" + QIVI_PLUGIN_PATH + "' --frames " + std::to_string(frames) + " " +
                                options + " --out '" + dir + "/frames' >'" + dir + "/stdout.txt' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    HostRun r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    r.err = text.str();
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("passes ms:", 0) == 0)
            r.passLines.push_back(line);
    return r;
}

std::vector<double> StageTimes(const std::string& text)
{
    static const std::regex line(
        R"(passes ms: stab (\d+\.\d{3}) fields (\d+\.\d{3}) hist (\d+\.\d{3}) pre (\d+\.\d{3}) )"
        R"(state (\d+\.\d{3}) main (\d+\.\d{3}) blit (\d+\.\d{3}) debris (\d+\.\d{3}))");
    std::smatch m;
    std::vector<double> times;
    if (std::regex_match(text, m, line))
        for (size_t k = 1; k <= 8; ++k)
            times.push_back(std::stod(m[k]));
    return times;
}

enum Stage { kStab, kFields, kHist, kPre, kState, kMain, kBlit, kDebris };

TEST(PassTiming, EveryThirtiethFramePrintsTheEightStages)
{
    // Lines on the 30th and 60th frame only (the in-process tests below pin
    // the frames down); the in-process tests show that setting the variable
    // after loading prints nothing.
    const HostRun sixty = RenderEchoWithPassTimes(60, "full", "--size 16x16");
    EXPECT_EQ(sixty.exitCode, 0) << "GL state left changed, an error, or objects left after release\n"
                                 << sixty.err;
    ASSERT_EQ(sixty.passLines.size(), 2u) << sixty.err;
    for (const std::string& text : sixty.passLines) {
        const std::vector<double> ms = StageTimes(text);
        ASSERT_EQ(ms.size(), 8u) << text;
        EXPECT_GT(ms[kFields], 0.0) << "the field passes draw every frame: " << text;
        EXPECT_GT(ms[kMain], 0.0) << "the main pass draws every frame: " << text;
        // At full scale without debris the blit and debris stages draw
        // nothing: a time counted in the wrong slot would show there.
        EXPECT_GT(ms[kFields], std::max(ms[kBlit], ms[kDebris])) << text;
        EXPECT_GT(ms[kMain], std::max(ms[kBlit], ms[kDebris])) << text;
    }
}

TEST(PassTiming, TheBlitAndDebrisStagesCountWhenTheyDraw)
{
    // The blit copies a reduced picture up; with debris the debris stage
    // composites it instead.
    const struct {
        const char* name;
        const char* options;
        Stage drawing;
    } cases[] = {
        {"blit", "--size 64x36 --set Render_Scale=50%", kBlit},
        {"debris", "--size 64x36 --scene figure --set Render_Scale=50% --set Debris=1 --set Material=Sparks "
                   "--set Scope=Person",
         kDebris},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HostRun run = RenderEchoWithPassTimes(30, c.name, c.options);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        ASSERT_EQ(run.passLines.size(), 1u) << run.err;
        const std::vector<double> ms = StageTimes(run.passLines[0]);
        ASSERT_EQ(ms.size(), 8u) << run.passLines[0];
        EXPECT_GT(ms[c.drawing], 0.0) << run.passLines[0];
    }
}

// ---- In the host's process -------------------------------------------------
// A copy of the library loaded with FX_PASS_TIMES set, under a name of its
// own so that this is its first load whatever ran before; its standard error
// goes to a file while it renders.
class PassTimingInProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = hosttest::TestFolder("host_pass_timing_test");
        const std::string copy = dir_ + "/timed.so";
        std::filesystem::copy_file(QIVI_PLUGIN_PATH, copy);
        setenv("FX_PASS_TIMES", "", 1);
        std::string error;
        plugin_ = qhost::Plugin::Load(copy, &error);
        unsetenv("FX_PASS_TIMES");
        ASSERT_TRUE(plugin_) << error;
        ASSERT_TRUE(plugin_->Initialise());
        std::fflush(stderr);
        savedStderr_ = dup(2);
        const int file = open((dir_ + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(file, 2);
        close(file);
    }
    void TearDown() override
    {
        std::fflush(stderr);
        if (savedStderr_ >= 0) {
            dup2(savedStderr_, 2);
            close(savedStderr_);
        }
        plugin_.reset();
    }

    int Lines() const
    {
        std::fflush(stderr);
        std::ifstream in(dir_ + "/stderr.txt");
        int count = 0;
        for (std::string line; std::getline(in, line);)
            count += line.rfind("passes ms:", 0) == 0;
        return count;
    }

    // A context with an instance, its input and its output.
    struct Side {
        std::unique_ptr<qhost::GLContext> context;
        std::unique_ptr<qhost::InputTexture> input;
        std::unique_ptr<qhost::OutputTarget> output;
        std::unique_ptr<qhost::Instance> instance;
        int objectsBefore = 0;
        int frame = 0;
    };
    void Open(Side& side)
    {
        side.context = qhost::GLContext::Create();
        ASSERT_TRUE(side.context && side.context->MakeCurrent());
        side.input = std::make_unique<qhost::InputTexture>(32, 18);
        side.output = std::make_unique<qhost::OutputTarget>(32, 18);
        qhost::DrainGLErrors();
        side.objectsBefore = qhost::CountLiveGLObjects();
        side.instance = std::make_unique<qhost::Instance>(*plugin_, FFGLViewportStruct{0, 0, 32, 18});
        ASSERT_TRUE(side.instance->Ok());
    }
    // Renders n frames; the instance notes any GL error or state change.
    void Render(Side& side, int n)
    {
        side.context->MakeCurrent();
        std::vector<uint8_t> picture;
        for (int i = 0; i < n; ++i, ++side.frame) {
            qhost::RenderScene(qhost::Scene::Disc, side.frame, 32, 18, picture);
            side.input->Upload(picture);
            side.instance->SetTime(side.frame / 60.0);
            EXPECT_EQ(side.instance->Process({&side.input->Texture()}, side.output->Fbo()), FF_SUCCESS);
        }
        EXPECT_TRUE(side.instance->Violations().empty()) << side.instance->Violations().front();
        side.instance->ClearViolations();
    }
    // Releases the instance: the context is back to its objects from before.
    void Release(Side& side)
    {
        side.context->MakeCurrent();
        side.instance->Deinstantiate();
        EXPECT_TRUE(side.instance->Violations().empty()) << side.instance->Violations().front();
        side.instance.reset();
        EXPECT_EQ(qhost::DrainGLErrors(), "");
        EXPECT_EQ(qhost::CountLiveGLObjects(), side.objectsBefore);
    }

    std::string dir_;
    std::unique_ptr<qhost::Plugin> plugin_;
    int savedStderr_ = -1;
};

TEST_F(PassTimingInProcess, ALineFollowsEveryThirtiethFrameExactly)
{
    Side side;
    Open(side);
    for (int frame = 1; frame <= 61; ++frame) {
        Render(side, 1);
        ASSERT_EQ(Lines(), frame / 30) << "after frame " << frame;
    }
    Release(side);
}

// The queries belong to the first context that times a frame; frames in
// another context, and frames drawn while the host runs an elapsed-time query
// of its own, go untimed without a GL error. Released in their context, the
// queries are made again by the next timed frame, in whichever context.
TEST_F(PassTimingInProcess, QueriesBelongToOneContextAndGiveWayToTheHostsQuery)
{
    Side one, two;
    Open(one);
    Open(two);
    Render(one, 10);
    Render(two, 40);
    EXPECT_EQ(Lines(), 0) << "frames of the second context were timed";
    Render(one, 19);
    EXPECT_EQ(Lines(), 0);
    Render(one, 1);
    EXPECT_EQ(Lines(), 1);

    // The host measures its own frames.
    one.context->MakeCurrent();
    GLuint hostQuery = 0;
    glGenQueries(1, &hostQuery);
    glBeginQuery(GL_TIME_ELAPSED, hostQuery);
    Render(one, 30);
    GLint current = 0;
    glGetQueryiv(GL_TIME_ELAPSED, GL_CURRENT_QUERY, &current);
    EXPECT_EQ(GLuint(current), hostQuery) << "the host's query was ended";
    glEndQuery(GL_TIME_ELAPSED);
    GLuint64 hostNanos = 0;
    glGetQueryObjectui64v(hostQuery, GL_QUERY_RESULT, &hostNanos);
    glDeleteQueries(1, &hostQuery);
    EXPECT_EQ(qhost::DrainGLErrors(), "");
    EXPECT_EQ(Lines(), 1) << "frames drawn inside the host's query were timed";
    Render(one, 30);
    EXPECT_EQ(Lines(), 2);

    // Released with the first context: the second context times now.
    Release(one);
    Render(two, 30);
    EXPECT_EQ(Lines(), 3);
    Release(two);

    // And after the second context's release, a context of its own again.
    Side again;
    Open(again);
    Render(again, 30);
    EXPECT_EQ(Lines(), 4);
    Release(again);
    one.context.reset();
    two.context.reset();
}

}  // namespace
