/*
 * Tests the GL state helpers against the context that the WithGLContext fixture makes current.
 * CaptureGLState takes a snapshot of the context's state, and DescribeDifferences turns two
 * snapshots into one text line per changed state, or an empty string when they match.
 * DrainGLErrors empties the GL error queue into text, and CountLiveGLObjects counts the objects in
 * the current context. Every test that changes state or creates objects undoes it before
 * returning, and each comparison of a baseline with a later capture depends on that.
 */
#include "host/core/GLState.h"

#include "host_test_support.h"

#include <GL/glew.h>

#include <algorithm>

namespace {

using hosttest::WithGLContext;
using qhost::CaptureGLState;
using qhost::DescribeDifferences;

// Adds nothing to WithGLContext, so each test runs on that fixture's context.
class GLStateTest : public WithGLContext {};

TEST_F(GLStateTest, FreshContextIsInTheFfglDefaultState)
{
    const qhost::GLStateSnapshot s = CaptureGLState();
    EXPECT_EQ(s.program, 0);
    EXPECT_EQ(s.activeTexture, GL_TEXTURE0);
    EXPECT_EQ(s.blendSrcRgb, GL_ONE);
    EXPECT_EQ(s.blendDstAlpha, GL_ZERO);
    EXPECT_EQ(s.blendEquationRgb, GL_FUNC_ADD);
    EXPECT_EQ(s.depthFunc, GL_LESS);
    EXPECT_EQ(s.depthWriteMask, GL_TRUE);
    EXPECT_EQ(s.frontFace, GL_CCW);
    EXPECT_EQ(s.polygonMode[0], GL_FILL);
    EXPECT_EQ(s.colorWriteMask[3], GL_TRUE);
    // Two captures with nothing in between must give an empty diff, not a header or a line for a
    // state that reads back differently each time.
    EXPECT_EQ(DescribeDifferences(s, CaptureGLState()), "");
    // An empty string means the error queue held nothing, so neither capture raised an error.
    EXPECT_EQ(qhost::DrainGLErrors(), "") << "capturing must not raise GL errors";
}

TEST_F(GLStateTest, CaptureLeavesTheActiveUnitAlone)
{
    // A non-default unit, so the check below fails if capturing leaves any other unit active.
    glActiveTexture(GL_TEXTURE5);
    const qhost::GLStateSnapshot s = CaptureGLState();
    GLint unit = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    EXPECT_EQ(unit, GL_TEXTURE5);
    EXPECT_EQ(s.activeTexture, GL_TEXTURE5);
    // Back to the default unit, so the state this test leaves matches the fresh context.
    glActiveTexture(GL_TEXTURE0);
}

TEST_F(GLStateTest, DifferencesNameTheStateAndBothValues)
{
    // Set before the baseline so the viewport line has known values on both sides: 0,0,64,48
    // before and 0,0,32,16 after.
    glViewport(0, 0, 64, 48);
    const qhost::GLStateSnapshot before = CaptureGLState();

    GLuint texture = 0, sampler = 0;
    glGenTextures(1, &texture);
    glGenSamplers(1, &sampler);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
    // The active unit is back at 0 before the second capture, so no GL_ACTIVE_TEXTURE line
    // appears, and the newline count below would catch one.
    glActiveTexture(GL_TEXTURE0);
    // glBindSampler takes a plain unit index rather than GL_TEXTUREn, which is why the report
    // names unit 12.
    glBindSampler(12, sampler);
    glViewport(0, 0, 32, 16);
    // glBlendFunc sets both the RGB and the alpha factors, so this one call accounts for four of
    // the expected lines.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    // 0.5 must print as "0.5", and whole values as bare integers, as in "0.5,0,0,1".
    glClearColor(0.5f, 0.0f, 0.0f, 1.0f);

    const std::string text = DescribeDifferences(before, CaptureGLState());
    const std::string expected[] = {
        "GL_VIEWPORT changed from 0,0,64,48 to 0,0,32,16\n",
        "GL_TEXTURE_BINDING_CUBE_MAP (unit 3) changed from 0 to " + std::to_string(texture) + "\n",
        "GL_SAMPLER_BINDING (unit 12) changed from 0 to " + std::to_string(sampler) + "\n",
        "GL_BLEND_SRC_RGB changed from GL_ONE to GL_SRC_ALPHA\n",
        "GL_BLEND_DST_RGB changed from GL_ZERO to GL_ONE_MINUS_SRC_ALPHA\n",
        "GL_BLEND_SRC_ALPHA changed from GL_ONE to GL_SRC_ALPHA\n",
        "GL_BLEND_DST_ALPHA changed from GL_ZERO to GL_ONE_MINUS_SRC_ALPHA\n",
        "GL_SCISSOR_TEST changed from disabled to enabled\n",
        "GL_COLOR_WRITEMASK changed from true,true,true,true to true,true,true,false\n",
        "GL_COLOR_CLEAR_VALUE changed from 0,0,0,0 to 0.5,0,0,1\n",
    };
    size_t lines = 0;
    for (const std::string& line : expected) {
        EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line << "in:\n" << text;
        ++lines;
    }
    // Ten expected lines means exactly ten newlines: any extra difference reported, for example a
    // stray active-unit line, makes this count too high.
    EXPECT_EQ(size_t(std::count(text.begin(), text.end(), '\n')), lines) << text;

    // Putting everything back makes the snapshots agree again.
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindSampler(12, 0);
    glViewport(0, 0, 64, 48);
    glBlendFunc(GL_ONE, GL_ZERO);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    // Each change above is reversed one for one, so the diff against the first baseline must be
    // empty again.
    EXPECT_EQ(DescribeDifferences(before, CaptureGLState()), "");
    glDeleteTextures(1, &texture);
    glDeleteSamplers(1, &sampler);
}

TEST_F(GLStateTest, DrainReportsQueuedErrorsOnce)
{
    glBindVertexArray(77); // GL_INVALID_OPERATION: never generated
    // The first drain reports the queued error by name, and reading it removes it from the queue,
    // so the second drain is empty.
    EXPECT_EQ(qhost::DrainGLErrors(), "GL_INVALID_OPERATION");
    EXPECT_EQ(qhost::DrainGLErrors(), "");
}

TEST_F(GLStateTest, CountLiveGLObjectsSeesCreationAndDeletion)
{
    // The baseline takes in whatever objects the fixture already owns, so only changes relative to
    // it are checked.
    const int base = qhost::CountLiveGLObjects();
    GLuint texture, framebuffer, renderbuffer, buffer, vao, sampler, query;
    glGenTextures(1, &texture);
    // Each generated name is bound, and the query is begun and ended, because GL creates these
    // objects on first bind or use, not at glGen.
    glBindTexture(GL_TEXTURE_2D, texture);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glGenRenderbuffers(1, &renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenSamplers(1, &sampler);
    glBindSampler(0, sampler);
    glGenQueries(1, &query);
    glBeginQuery(GL_SAMPLES_PASSED, query);
    glEndQuery(GL_SAMPLES_PASSED);
    const GLuint program = glCreateProgram();
    const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    // Nine objects: a texture, framebuffer, renderbuffer, buffer, VAO, sampler, query, program and
    // shader.
    EXPECT_EQ(qhost::CountLiveGLObjects(), base + 9);

    // Bindings go back to 0 first, so no deleted name is still bound in the context.
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    glBindSampler(0, 0);
    glDeleteTextures(1, &texture);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &renderbuffer);
    glDeleteBuffers(1, &buffer);
    glDeleteVertexArrays(1, &vao);
    glDeleteSamplers(1, &sampler);
    glDeleteQueries(1, &query);
    glDeleteProgram(program);
    glDeleteShader(shader);
    EXPECT_EQ(qhost::CountLiveGLObjects(), base);
    EXPECT_EQ(qhost::DrainGLErrors(), "");
}

// Drivers that never reuse names climb past any fixed window in long runs;
// the count must still see every live object after 1,000 create and delete
// cycles.
TEST_F(GLStateTest, CountLiveGLObjectsKeepsUpWithNamesAfterLongRuns)
{
    const int base = qhost::CountLiveGLObjects();
    // Each cycle creates and deletes seven objects: four textures, a framebuffer, a program and a
    // shader. That makes 7000 objects over the run.
    for (int cycle = 0; cycle < 1000; ++cycle) {
        GLuint textures[4], framebuffer;
        glGenTextures(4, textures);
        glGenFramebuffers(1, &framebuffer);
        for (GLuint t : textures)
            glBindTexture(GL_TEXTURE_2D, t);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        const GLuint program = glCreateProgram();
        const GLuint shader = glCreateShader(GL_VERTEX_SHADER);
        glDeleteShader(shader);
        glDeleteProgram(program);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(4, textures);
    }
    EXPECT_EQ(qhost::CountLiveGLObjects(), base) << "the cycles left nothing";

    GLuint texture = 0, framebuffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const GLuint program = glCreateProgram();
    // These three names come after all the names used in the cycles, so a count that looks only at
    // low names would miss them and fall short of base + 3.
    EXPECT_EQ(qhost::CountLiveGLObjects(), base + 3)
        << "live names " << texture << ", " << framebuffer << ", " << program << " are counted";
    glDeleteProgram(program);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    EXPECT_EQ(qhost::CountLiveGLObjects(), base);
    EXPECT_EQ(qhost::DrainGLErrors(), "");
}

// This test has no fixture: it makes and switches its own contexts.
TEST(GLContextTest, SeveralContextsAreSeparate)
{
    std::string error;
    auto first = qhost::GLContext::Create(&error);
    auto second = qhost::GLContext::Create(&error);
    ASSERT_TRUE(first && second) << error;
    EXPECT_NE(first->NativeHandle(), second->NativeHandle());

    ASSERT_TRUE(first->MakeCurrent());
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    const int inFirst = qhost::CountLiveGLObjects();

    ASSERT_TRUE(second->MakeCurrent());
    // The texture made in the first context must not be counted in the second. The test expects
    // both contexts to start from the same count, so the second sees exactly one object fewer.
    EXPECT_EQ(qhost::CountLiveGLObjects(), inFirst - 1) << "contexts must not share objects";
    GLint major = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    // Each context must offer at least GL 4.
    EXPECT_GE(major, 4);

    ASSERT_TRUE(first->MakeCurrent());
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &texture);
    // Leaves no context current before both contexts are destroyed at the end of the scope.
    qhost::GLContext::ReleaseCurrent();
}

} // namespace
