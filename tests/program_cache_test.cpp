// Programs: shared per GL context between instances, compile failures that
// fail instantiation cleanly, and every assembled text accepted by a strict
// reference compiler as well as by the driver.
#include "FxShaders.h"
#include "effects/echo/PRAX_Echo.h"
#include "ffgl/Shader.h"
#include "fx/Bindings.h"
#include "support/EffectHarness.h"
#include "support/ShaderTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <unistd.h>

namespace {

using qtest::EffectHarness;
using qtest::HostTarget;
using qtest::RGBA;
using qtest::TestTexture;

class NoRealMain : public FXBase {
public:
    NoRealMain()
    {
        fx::EffectDescription d;
        d.body = "void main( ) { fragColor = texture(inputTexture, i_uv); }";
        d.offersStudio3D = true;
        BuildEffect(d);
    }
};

class WithSidePasses : public FXBase {
public:
    WithSidePasses()
    {
        EnablePre(0.5f, 1036800.0);
        EnableState(1.0f, 2);
        EnableHistory(3, 0.5f, 0.1f);
        fx::EffectDescription d;
        d.body = "vec4 fxPre(vec2 p) { return vec4(sqrt(p.x), pow(p.y, 2.0), 0.0, 1.0); }\n"
                 "vec4 fxState(vec2 p) { return stateAt(p) * 0.5 + preAt(p) * 0.5; }\n"
                 "void main() { fragColor = safePM(texture(inputTexture, i_uv) + echoAt(1, i_uv / maxUV)); }\n";
        d.offersStudio3D = true;
        d.autoMaterial = fx::MaterialPreset::Water;
        d.mask = fx::MaskDefault::PersonByLumaKey;
        BuildEffect(d);
    }
};

// Captures what the process writes to standard error (the debugger channel
// on POSIX) while alive.
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        m_saved = dup(2);
        m_file = std::tmpfile();
        dup2(fileno(m_file), 2);
    }
    std::string Finish()
    {
        std::fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
        std::string text;
        std::rewind(m_file);
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0)
            text.append(buffer, n);
        std::fclose(m_file);
        return text;
    }

private:
    int m_saved = -1;
    std::FILE* m_file = nullptr;
};

TEST(ProgramCache, InstancesInOneContextShareEveryProgram)
{
    qtest::SharedContext();
    ASSERT_EQ(ffglex::SharedProgramCount(), 0u);
    TestTexture input(32, 16, std::vector<RGBA>(32 * 16, RGBA{0.2f, 0.4f, 0.1f, 0.5f}));
    const FFGLTextureStruct info = input.Info();
    HostTarget out(32, 16);
    size_t perInstance = 0;
    {
        auto first = std::make_unique<EffectHarness<PRAX_Echo>>(32, 16);
        ASSERT_TRUE(first->Ok());
        perInstance = ffglex::SharedProgramCount();
        // Main, feedback, mask downsample, blur and stabilisation, input
        // stabilisation, motion, the physics flow terms and physics, the
        // inertia low-pass (the echo body uses generic inertia) and the four
        // lean mains (inertia taps or field, with or without the reveal); the
        // reveal and blit wait for first use.
        EXPECT_EQ(perInstance, 14u);
        EffectHarness<PRAX_Echo> second(32, 16);
        ASSERT_TRUE(second.Ok());
        EXPECT_EQ(ffglex::SharedProgramCount(), perInstance) << "the second instance links nothing new";
        EXPECT_EQ(first->Effect().GetMainShader().GetGLID(), second.Effect().GetMainShader().GetGLID());

        const GLuint mainProgram = second.Effect().GetMainShader().GetGLID();
        first.reset();
        EXPECT_EQ(ffglex::SharedProgramCount(), perInstance);
        EXPECT_TRUE(glIsProgram(mainProgram));
        ASSERT_EQ(second.Render(&info, out), FF_SUCCESS) << "the survivor keeps drawing";
        EXPECT_NEAR(out.Read()[0].a, 0.5f, 0.01f);
    }
    EXPECT_EQ(ffglex::SharedProgramCount(), 0u) << "releasing the last user deletes the programs";

    // Another context links its own.
    {
        EffectHarness<PRAX_Echo> here(32, 16);
        auto other = qhost::GLContext::Create();
        ASSERT_TRUE(other && other->MakeCurrent());
        {
            PRAX_Echo there;
            FFGLViewportStruct vp{0, 0, 32, 16};
            ASSERT_EQ(there.InitGL(&vp), FF_SUCCESS);
            EXPECT_EQ(ffglex::SharedProgramCount(), 2 * perInstance);
            there.DeInitGL();
        }
        other.reset();
        qtest::SharedContext();
        EXPECT_EQ(ffglex::SharedProgramCount(), perInstance);
    }
    EXPECT_EQ(ffglex::SharedProgramCount(), 0u);
}

// Two fresh contexts hand out the same program names. Releasing an object
// while the other context is current must drop its own entry, not the one
// that has its name in the current context.
TEST(ProgramCache, ReleaseInAnotherContextDropsTheObjectsOwnEntry)
{
    qtest::SharedContext();
    const size_t before = ffglex::SharedProgramCount();
    const std::string vertex = fx::shaders::framework_vert_glsl;
    const std::string fragment = "#version 410 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    auto first = qhost::GLContext::Create();
    auto second = qhost::GLContext::Create();
    ASSERT_TRUE(first && second);
    ffglex::FFGLShader inFirst, inSecond;
    ASSERT_TRUE(first->MakeCurrent());
    ASSERT_TRUE(inFirst.Compile(vertex, fragment));
    ASSERT_TRUE(second->MakeCurrent());
    ASSERT_TRUE(inSecond.Compile(vertex, fragment));
    ASSERT_EQ(inFirst.GetGLID(), inSecond.GetGLID()) << "the case needs equal names";
    EXPECT_EQ(ffglex::SharedProgramCount(), before + 2);

    inFirst.FreeGLResources();  // the second context is current
    EXPECT_EQ(ffglex::SharedProgramCount(), before + 1);
    EXPECT_TRUE(glIsProgram(inSecond.GetGLID())) << "the other context's program survives";
    ffglex::FFGLShader again;
    ASSERT_TRUE(again.Compile(vertex, fragment));
    EXPECT_EQ(again.GetGLID(), inSecond.GetGLID()) << "and its entry is still shared";
    const GLuint name = inSecond.GetGLID();
    again.FreeGLResources();
    inSecond.FreeGLResources();
    EXPECT_EQ(ffglex::SharedProgramCount(), before);
    EXPECT_FALSE(glIsProgram(name)) << "the last user in its own context deletes it";

    second.reset();
    first.reset();
    qtest::SharedContext();
}

TEST(ProgramCache, BodyWithoutExactMainFailsInstantiationCleanly)
{
    qtest::SharedContext();
    const int liveBefore = qhost::CountLiveGLObjects();
    StderrCapture capture;
    NoRealMain effect;
    FFGLViewportStruct vp{0, 0, 32, 16};
    const FFResult result = effect.InitGL(&vp);
    effect.DeInitGL();
    const std::string log = capture.Finish();
    EXPECT_EQ(result, FF_FAIL);
    EXPECT_NE(log.find("Fragment Shader error: "), std::string::npos) << log;
    EXPECT_EQ(qhost::CountLiveGLObjects(), liveBefore);
    EXPECT_EQ(ffglex::SharedProgramCount(), 0u);
}

// The test seam and the listing read the same table: every program a
// validator sees can be broken by its name, and the listing shows the text
// the seam put in.
TEST(ProgramTable, EveryListedProgramIsReachedByItsName)
{
    qtest::SharedContext();
    WithSidePasses sides;
    PRAX_Echo echo;
    for (FXBase* effect : {static_cast<FXBase*>(&sides), static_cast<FXBase*>(&echo)}) {
        const std::string broken = "#version 410 core\nbroken on purpose\n";
        std::vector<std::string> names;
        for (const auto& text : effect->ProgramTexts())
            if (text.name != "main")
                names.push_back(text.name);
        for (const std::string& name : names)
            EXPECT_TRUE(effect->OverrideProgramForTesting(name, broken)) << name;
        for (const auto& text : effect->ProgramTexts()) {
            if (text.name == "main")
                continue;
            EXPECT_EQ(text.fragment, broken) << text.name;
        }
        EXPECT_FALSE(effect->OverrideProgramForTesting("no such program", broken));
    }
}

// A program built with GL initialisation fails it, wherever its row is, and
// takes every GL object of the instance with it.
TEST(ProgramTable, ABrokenProgramBuiltAtInitFailsInitAndLeavesNothing)
{
    qtest::SharedContext();
    for (const char* name : {"mask blur", "motion", "main, lean, inertia taps", "echo feedback"}) {
        SCOPED_TRACE(name);
        const int liveBefore = qhost::CountLiveGLObjects();
        StderrCapture quiet;
        PRAX_Echo echo;
        ASSERT_TRUE(echo.OverrideProgramForTesting(name, "#version 410 core\nbroken on purpose\n"));
        FFGLViewportStruct vp{0, 0, 32, 16};
        const FFResult result = echo.InitGL(&vp);
        echo.DeInitGL();
        quiet.Finish();
        EXPECT_EQ(result, FF_FAIL);
        EXPECT_EQ(qhost::CountLiveGLObjects(), liveBefore);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

TEST(ProgramCache, ReleaseIsIdempotentAndEmptyTextsFail)
{
    qtest::SharedContext();
    ffglex::FFGLShader shader;
    EXPECT_FALSE(shader.Compile("", "void main() {}"));
    EXPECT_FALSE(shader.Compile("#version 410 core\nvoid main() {}", ""));
    shader.FreeGLResources();
    shader.FreeGLResources();
    EXPECT_FALSE(shader.IsReady());
}

bool ReadsMainInputs(const std::string& programName)
{
    return programName.rfind("main", 0) == 0 || programName == "pre" || programName == "state";
}

// Every sampler a main, pre or state program reads is a row of the main-pass
// table, which each of those passes binds, or one the effect binds itself: a
// sampler declared anywhere else would read whatever unit 0 holds.
void ExpectSamplersInTable(GLuint program, bool mainProgram, const std::set<std::string>& effectOwn)
{
    GLint count = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    bool readsInput = false;
    for (GLint i = 0; i < count; ++i) {
        char name[128] = {};
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program, static_cast<GLuint>(i), sizeof name, nullptr, &size, &type, name);
        if (type != GL_SAMPLER_2D)
            continue;
        const bool inTable = std::any_of(std::begin(fx::kMainInputs), std::end(fx::kMainInputs),
                                         [&](const fx::MainInput& row) { return row.sampler == std::string(name); });
        EXPECT_TRUE(inTable || effectOwn.count(name)) << name << " is bound by no pass";
        readsInput = readsInput || std::string(name) == "inputTexture";
    }
    EXPECT_TRUE(readsInput || !mainProgram) << "the program's samplers were listed";
}

void ExpectPortable(const std::vector<FXBase::ProgramText>& texts, const std::set<std::string>& effectSamplers = {})
{
    for (const auto& t : texts) {
        SCOPED_TRACE(t.name);
        const auto vert = shadertest::RunGlslang(t.vertex, "vert");
        EXPECT_TRUE(vert.ok) << vert.log;
        const auto frag = shadertest::RunGlslang(t.fragment, "frag");
        EXPECT_TRUE(frag.ok) << frag.log;
        ffglex::FFGLShader program;
        EXPECT_TRUE(program.Compile(t.vertex, t.fragment)) << "Mesa rejected it";
        if (program.IsReady() && ReadsMainInputs(t.name))
            ExpectSamplersInTable(program.GetGLID(), t.name.rfind("main", 0) == 0, effectSamplers);
        program.FreeGLResources();
    }
}

TEST(Portability, EveryEchoProgramPassesTheReferenceCompilerAndTheDriver)
{
    qtest::SharedContext();
    PRAX_Echo echo;
    const auto texts = echo.ProgramTexts();
    EXPECT_GE(texts.size(), 11u);
    ExpectPortable(texts, {"echoTex"});
}

TEST(Portability, PreAndStateProgramsOfAnEffectThatEnablesThem)
{
    qtest::SharedContext();
    WithSidePasses effect;
    const auto texts = effect.ProgramTexts();
    ASSERT_EQ(texts[1].name, "pre");
    ASSERT_EQ(texts[2].name, "state");
    ExpectPortable(texts);
}

}  // namespace
