// Drivers hand a destroyed context's handle to a new context. What an
// instance or a cache recorded under the old context must then never be
// deleted, reused or trusted in the new one, which the host fills with
// objects of its own whose names match ours.
#include "host/core/GLContext.h"
#include "host/core/Frames.h"
#include "host/core/GLState.h"
#include "host/core/Instance.h"
#include "host/core/Plugin.h"
#include "threads/ThreadTestKit.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using threadtest::LoadEcho;

std::unique_ptr<qhost::GLContext> CurrentNewContext()
{
    std::unique_ptr<qhost::GLContext> context = qhost::GLContext::Create();
    if (!context || !context->MakeCurrent())
        return nullptr;
    return context;
}

// A new context, current, with the given handle: contexts are made and
// destroyed until the driver hands it out again (null if it never does).
std::unique_ptr<qhost::GLContext> ContextReusing(void* handle)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        std::unique_ptr<qhost::GLContext> context = CurrentNewContext();
        if (!context)
            return nullptr;
        if (context->NativeHandle() == handle)
            return context;
        qhost::GLContext::ReleaseCurrent();
    }
    return nullptr;
}

// What a host makes in its new context: many objects of every kind, whose
// names are the ones the old context's objects had.
struct HostObjects {
    std::vector<GLuint> textures, framebuffers, buffers, vertexArrays, programs;
    HostObjects()
    {
        textures.resize(60);
        framebuffers.resize(30);
        buffers.resize(30);
        vertexArrays.resize(10);
        glGenTextures(GLsizei(textures.size()), textures.data());
        for (GLuint t : textures) {
            glBindTexture(GL_TEXTURE_2D, t);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(GLsizei(framebuffers.size()), framebuffers.data());
        for (GLuint f : framebuffers)
            glBindFramebuffer(GL_FRAMEBUFFER, f);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glGenBuffers(GLsizei(buffers.size()), buffers.data());
        for (GLuint b : buffers) {
            glBindBuffer(GL_ARRAY_BUFFER, b);
            glBufferData(GL_ARRAY_BUFFER, 64, nullptr, GL_STATIC_DRAW);
        }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glGenVertexArrays(GLsizei(vertexArrays.size()), vertexArrays.data());
        for (GLuint v : vertexArrays)
            glBindVertexArray(v);
        glBindVertexArray(0);
        for (int i = 0; i < 40; ++i)
            programs.push_back(glCreateProgram());
    }
    // Objects of the host's that are gone.
    int Missing() const
    {
        int missing = 0;
        for (GLuint t : textures)
            missing += glIsTexture(t) ? 0 : 1;
        for (GLuint f : framebuffers)
            missing += glIsFramebuffer(f) ? 0 : 1;
        for (GLuint b : buffers)
            missing += glIsBuffer(b) ? 0 : 1;
        for (GLuint v : vertexArrays)
            missing += glIsVertexArray(v) ? 0 : 1;
        for (GLuint p : programs)
            missing += glIsProgram(p) ? 0 : 1;
        return missing;
    }
};

FFGLViewportStruct Viewport() { return FFGLViewportStruct{0, 0, 64, 36}; }

// Frames of an instance in the current context: each succeeds and leaves no
// GL error or state change.
void DrawFrames(qhost::Instance& instance, int frames)
{
    qhost::InputTexture input(64, 36);
    qhost::OutputTarget output(64, 36);
    for (int f = 0; f < frames; ++f) {
        instance.SetTime(f / 60.0);
        EXPECT_EQ(instance.Process({&input.Texture()}, output.Fbo()), FF_SUCCESS) << "frame " << f;
    }
    EXPECT_TRUE(instance.Violations().empty()) << instance.Violations().front();
}

// An instance in a context of its own that has drawn a few frames; the
// context stays current.
struct InstanceInOwnContext {
    std::unique_ptr<qhost::GLContext> context;
    std::unique_ptr<qhost::Instance> instance;
    void* handle = nullptr;

    explicit InstanceInOwnContext(qhost::Plugin& plugin) : context(CurrentNewContext())
    {
        if (!context)
            return;
        handle = context->NativeHandle();
        instance = std::make_unique<qhost::Instance>(plugin, Viewport());
        if (instance->Ok())
            DrawFrames(*instance, 3);
    }
    bool Ok() const { return instance && instance->Ok(); }
    // The host destroys the context; the instance's handle is kept.
    void DestroyContext()
    {
        qhost::GLContext::ReleaseCurrent();
        context.reset();
    }
};

// The host releases an instance with another context current (it waits for
// its own), then destroys the instance's context; a new context gets the
// same handle, the host fills it and makes an instance there. The waiting
// release must not run in the new context.
TEST(ReusedHandles, AWaitingReleaseNeverRunsInTheContextThatReusedItsHandle)
{
    std::unique_ptr<qhost::Plugin> plugin = LoadEcho();
    ASSERT_TRUE(plugin);
    InstanceInOwnContext parked(*plugin);
    ASSERT_TRUE(parked.Ok());
    std::unique_ptr<qhost::GLContext> other = CurrentNewContext();
    ASSERT_TRUE(other);
    EXPECT_EQ(parked.instance->Deinstantiate(), FF_SUCCESS);
    parked.DestroyContext();

    std::unique_ptr<qhost::GLContext> reused = ContextReusing(parked.handle);
    if (!reused)
        GTEST_SKIP() << "the driver did not hand the handle out again";
    const HostObjects host;
    {
        qhost::Instance next(*plugin, Viewport());
        ASSERT_TRUE(next.Ok());
        EXPECT_EQ(host.Missing(), 0) << "the new instance's call released the old one here";
        DrawFrames(next, 3);
        EXPECT_EQ(next.Deinstantiate(), FF_SUCCESS);
    }
    EXPECT_EQ(host.Missing(), 0);
    EXPECT_EQ(qhost::DrainGLErrors(), "");
    parked.instance.reset();
    qhost::GLContext::ReleaseCurrent();
}

// An instance is never released before its context goes (a host fault); a
// new context gets the same handle and the host fills it. An instance made
// there draws (nothing of the old context's programs is trusted), and the
// late release of the old instance deletes nothing of the new context's.
TEST(ReusedHandles, AnInstanceOfADeadContextTouchesNothingOfTheNextOne)
{
    std::unique_ptr<qhost::Plugin> plugin = LoadEcho();
    ASSERT_TRUE(plugin);
    // The driver does not always hand the handle out again: a few rounds.
    std::unique_ptr<InstanceInOwnContext> orphan;
    std::unique_ptr<qhost::GLContext> reused;
    for (int round = 0; round < 6 && !reused; ++round) {
        if (orphan) {
            EXPECT_EQ(orphan->instance->Deinstantiate(), FF_SUCCESS); // its context is gone
            EXPECT_TRUE(orphan->instance->Violations().empty());
        }
        orphan = std::make_unique<InstanceInOwnContext>(*plugin);
        ASSERT_TRUE(orphan->Ok());
        std::unique_ptr<qhost::GLContext> other = CurrentNewContext(); // the host's other context
        ASSERT_TRUE(other);
        orphan->DestroyContext();
        reused = ContextReusing(orphan->handle);
    }
    if (!reused)
        GTEST_SKIP() << "the driver did not hand the handle out again";
    const HostObjects host;
    {
        qhost::Instance next(*plugin, Viewport());
        ASSERT_TRUE(next.Ok());
        DrawFrames(next, 3);
        EXPECT_EQ(orphan->instance->Deinstantiate(), FF_SUCCESS);
        EXPECT_EQ(host.Missing(), 0) << "the old instance's release deleted the host's objects";
        DrawFrames(next, 2);
        EXPECT_EQ(next.Deinstantiate(), FF_SUCCESS);
    }
    EXPECT_EQ(host.Missing(), 0);
    EXPECT_EQ(qhost::DrainGLErrors(), "");
    orphan->instance.reset();
    qhost::GLContext::ReleaseCurrent();
}

}  // namespace
