#include "host/core/Frames.h"
#include "host/core/GLState.h"
#include "host/core/Instance.h"
#include "host/core/Plugin.h"

#include "host_test_support.h"

#include <GL/glew.h>

#include <cstdlib>

namespace {

using hosttest::LeakyPluginPath;

constexpr FFGLViewportStruct kViewport{0, 0, 64, 48};

class HostInstanceTest : public hosttest::WithGLContext {
protected:
    void SetUp() override
    {
        WithGLContext::SetUp();
        std::string error;
        plugin_ = qhost::Plugin::Load(LeakyPluginPath(), &error);
        ASSERT_TRUE(plugin_) << error;
        ASSERT_TRUE(plugin_->Initialise());
    }
    void TearDown() override
    {
        plugin_.reset();
        WithGLContext::TearDown();
    }

    static std::string Joined(const std::vector<std::string>& lines)
    {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        return text;
    }

    std::unique_ptr<qhost::Plugin> plugin_;
};

// Each fault is switched on through FF_SET_PARAMETER and must surface as a
// violation that names the call that left it and the state it left.
TEST_F(HostInstanceTest, ViolationsNameTheCallAndTheState)
{
    struct Case {
        float fault;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {1, {"FF_PROCESS_OPENGL(17): GL_VIEWPORT changed from 0,0,64,48 to 0,0,32,24"}},
        {2, {"FF_PROCESS_OPENGL(17): GL_TEXTURE_BINDING_2D (unit 1) changed from 0 to "}},
        {3, {"FF_PROCESS_OPENGL(17): glGetError GL_INVALID_ENUM"}},
        // The binding 8 leaves is then undone by 17: both calls changed it.
        {5,
         {"FF_SET_PARAMETER(8): GL_TEXTURE_BINDING_2D (unit 0) changed from 0 to ",
          "FF_PROCESS_OPENGL(17): GL_TEXTURE_BINDING_2D (unit 0) changed from "}},
        {6, {"FF_DEINSTANTIATE_GL(19): GL_FRONT_FACE changed from GL_CCW to GL_CW"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("fault " + std::to_string(int(c.fault)));
        qhost::OutputTarget output(64, 48);
        qhost::InputTexture input(64, 48, 128, 64);
        {
            qhost::Instance instance(*plugin_, kViewport);
            ASSERT_TRUE(instance.Ok());
            EXPECT_EQ(instance.SetParam(0, c.fault), FF_SUCCESS);
            EXPECT_EQ(instance.Process({&input.Texture()}, output.Fbo()), FF_SUCCESS);
            EXPECT_EQ(instance.Deinstantiate(), FF_SUCCESS);
            const std::string text = Joined(instance.Violations());
            for (const std::string& line : c.expected)
                EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << text;
            EXPECT_EQ(instance.Violations().size(), c.expected.size()) << text;
        }
        // Put the context back for the next case; the fixture left it dirty.
        glViewport(0, 0, 64, 48);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glFrontFace(GL_CCW);
        qhost::DrainGLErrors();
    }
}

// A well-behaved plug-in driven through every call a host makes, with both
// resize patterns, leaves no violation, and the host's own state comes back.
TEST_F(HostInstanceTest, CleanPluginHasNoViolations)
{
    qhost::OutputTarget output(64, 48);
    qhost::InputTexture input(64, 48, 1024, 1024);
    glViewport(1, 2, 3, 4);
    const qhost::GLStateSnapshot hostState = qhost::CaptureGLState();

    qhost::Instance instance(*plugin_, kViewport);
    ASSERT_TRUE(instance.Ok());
    EXPECT_EQ(instance.SetParam(1, 0.5f), FF_SUCCESS);
    EXPECT_EQ(instance.GetParam(1), 0.5f);
    EXPECT_EQ(instance.SetTime(1.25), FF_SUCCESS);
    EXPECT_EQ(instance.SetBeat(120.0f, 0.5f), FF_SUCCESS);
    EXPECT_EQ(instance.Process({&input.Texture()}, output.Fbo()), FF_SUCCESS);
    EXPECT_EQ(instance.Resize(FFGLViewportStruct{0, 0, 32, 24}), FF_SUCCESS);
    EXPECT_EQ(instance.Process({&input.Texture()}, output.Fbo()), FF_SUCCESS);
    EXPECT_EQ(instance.Reinstantiate(kViewport), FF_SUCCESS);
    ASSERT_TRUE(instance.Ok());
    EXPECT_EQ(instance.GetParam(1), 1.0f) << "a new instance starts from defaults";
    EXPECT_EQ(instance.Process({&input.Texture()}, output.Fbo()), FF_SUCCESS);
    EXPECT_EQ(instance.Process({}, output.Fbo()), FF_FAIL) << "an effect without input refuses";
    EXPECT_EQ(instance.Deinstantiate(), FF_SUCCESS);
    EXPECT_TRUE(instance.Violations().empty()) << Joined(instance.Violations());
    EXPECT_EQ(qhost::DescribeDifferences(hostState, qhost::CaptureGLState()), "");
}

// The host's input lives in the lower-left corner of a larger texture; a
// pass-through drawn into the host FBO must give back the scene exactly.
TEST_F(HostInstanceTest, ProcessDrawsIntoTheHostFramebuffer)
{
    const int w = 40, h = 30;
    qhost::OutputTarget output(w, h);
    qhost::InputTexture input(w, h, 64, 64);
    std::vector<uint8_t> scene;
    qhost::TestScene::Render(7, w, h, scene);
    input.Upload(scene);
    output.Clear(1.0f, 1.0f, 1.0f, 1.0f);

    qhost::Instance instance(*plugin_, FFGLViewportStruct{0, 0, w, h});
    ASSERT_TRUE(instance.Ok());
    ASSERT_EQ(instance.Process({&input.Texture()}, output.Fbo()), FF_SUCCESS);
    const std::vector<uint8_t> pixels = output.ReadPixels();
    ASSERT_EQ(pixels.size(), scene.size());
    int worst = 0;
    for (size_t i = 0; i < pixels.size(); ++i)
        worst = std::max(worst, std::abs(int(pixels[i]) - int(scene[i])));
    EXPECT_LE(worst, 1);
    instance.Deinstantiate();
    EXPECT_TRUE(instance.Violations().empty()) << Joined(instance.Violations());
}

TEST_F(HostInstanceTest, ManyInstantiateCyclesLeaveNothingBehind)
{
    const int base = qhost::CountLiveGLObjects();
    for (int i = 0; i < 200; ++i) {
        qhost::Instance instance(*plugin_, kViewport);
        ASSERT_TRUE(instance.Ok()) << "cycle " << i;
    }
    EXPECT_EQ(qhost::CountLiveGLObjects(), base);

    // The same count exposes an instance that keeps its objects.
    {
        qhost::Instance leaky(*plugin_, kViewport);
        leaky.SetParam(0, 4.0f);
    }
    EXPECT_GT(qhost::CountLiveGLObjects(), base);
}

} // namespace
