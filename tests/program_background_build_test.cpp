// Programs started in the background (where the driver compiles in parallel)
// and taken later: they join the shared cache like programs built at once, a
// failure is reported and leaves nothing behind, and an abandoned build is
// deleted with its object.
#include "ffgl/Shader.h"
#include "host/core/GLState.h"
#include "support/EffectHarness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char* kVertex = "#version 410 core\nlayout(location = 0) in vec4 p;\nvoid main() { gl_Position = p; }\n";

std::string Fragment(float value)
{
    return "#version 410 core\nout vec4 c;\nvoid main() { c = vec4(" + std::to_string(value) + "); }\n";
}

TEST(ProgramBackgroundBuild, StartedProgramsJoinTheCacheAndFailuresLeaveNothing)
{
    qtest::SharedContext();
    const int objectsBefore = qhost::CountLiveGLObjects();
    const size_t entries = ffglex::SharedProgramCount();
    {
        ffglex::FFGLShader started, atOnce;
        ASSERT_TRUE(started.StartCompile(kVertex, Fragment(0.25f)));
        EXPECT_TRUE(started.Finish());
        EXPECT_TRUE(started.IsReady());
        EXPECT_FALSE(started.IsPending());
        const size_t links = ffglex::ProgramLinksStarted();
        ASSERT_TRUE(atOnce.Compile(kVertex, Fragment(0.25f)));
        EXPECT_EQ(atOnce.GetGLID(), started.GetGLID()) << "one program for the same texts";
        EXPECT_EQ(ffglex::ProgramLinksStarted(), links);
        EXPECT_EQ(ffglex::SharedProgramCount(), entries + 1);

        // Polled until the driver is done, without waiting on it.
        ffglex::FFGLShader polled;
        ASSERT_TRUE(polled.StartCompile(kVertex, Fragment(0.5f)));
        for (int tries = 0; tries < 100000 && polled.IsPending(); ++tries)
            polled.Poll();
        EXPECT_TRUE(polled.IsReady());
        EXPECT_EQ(ffglex::SharedProgramCount(), entries + 2);

        // A program that does not compile: nothing is kept, nothing cached.
        ffglex::FFGLShader broken;
        const bool started2 = broken.StartCompile(kVertex, "#version 410 core\nthis does not compile\n");
        EXPECT_FALSE(started2 && broken.Finish());
        EXPECT_FALSE(broken.IsReady());
        EXPECT_FALSE(broken.IsPending());
        EXPECT_EQ(ffglex::SharedProgramCount(), entries + 2);

        // A build given up before it is taken goes with its object.
        ffglex::FFGLShader abandoned;
        ASSERT_TRUE(abandoned.StartCompile(kVertex, Fragment(0.75f)));
        abandoned.FreeGLResources();
        EXPECT_FALSE(abandoned.IsPending());
        EXPECT_FALSE(abandoned.IsReady());
        for (ffglex::FFGLShader* s : {&started, &atOnce, &polled})
            s->FreeGLResources();
    }
    EXPECT_EQ(ffglex::SharedProgramCount(), entries);
    EXPECT_EQ(qhost::CountLiveGLObjects(), objectsBefore);
    EXPECT_EQ(qhost::DrainGLErrors(), "");
}

}  // namespace
