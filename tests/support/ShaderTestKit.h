// Small GPU kit for the shader tests: builds effect-program texts the way the
// framework assembles them, checks every program with glslangValidator (real
// drivers are stricter than Mesa), draws fixtures into RGBA32F targets on an
// offscreen context and reads them back.
#pragma once

#include "host/core/GLContext.h"

#include "FxShaders.h"
#include "ffgl/QSEffect.h"
#include "fx/ShaderAssembly.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace shadertest {

// ---------------------------------------------------------------------------
// Program texts

// Program texts are built with the framework's own assembly functions; the
// rewrite rules themselves are pinned down by tests/assembly_test.cpp.
inline std::string SafeMathRewrite(const std::string& text) { return fx::ApplySafeMath(text); }

// The echo effect's parameters, in registration order.
inline const std::vector<std::string>& EffectParameterNames()
{
    static const std::vector<std::string> names = {
        "Decay", "Hue", "Tint", "Drift_X", "Drift_Y", "Zoom", "Mix", "Motion_Mode",
        "Motion", "Motion_Sens", "Motion_Decay", "Studio_3D", "Debris", "Collide", "Ground", "Material",
        "Edge_Smooth", "Inertia", "Scope", "Mask_Source", "Luma_Key", "Render_Scale"};
    return names;
}

// The SDK's program header plus one uniform per parameter.
inline std::string SdkHeader()
{
    std::string text = ffglqs::Effect::FragmentHeader();
    for (const std::string& name : EffectParameterNames())
        text += "uniform float " + name + ";\n";
    return text;
}

using Switches = fx::AssemblySwitches;

inline std::string Prelude(const Switches& s) { return fx::BuildPrelude(s); }

// Complete fragment text of an effect's main program. `rewrite` false keeps the
// plain built-ins, to prove the library is valid GLSL either way.
inline std::string MainProgramText(const std::string& body, const Switches& s, bool rewrite = true)
{
    if (rewrite)
        return SdkHeader() + fx::AssembleMainText(body, s);
    const std::string renamed = fx::ReplaceAll(fx::ReplaceFirst(body, "void main()", "void fxMainQiv()"), "i_uv", "fxUV");
    return SdkHeader() + Prelude(s) + fx::SafeMathText() + fx::HostInputText() + fx::CommonLibraryText() + renamed +
           fx::WrapperMainText();
}

inline const char* EffectVertexText() { return ffglqs::Effect::VertexText(); }

// ---------------------------------------------------------------------------
// glslangValidator

struct ValidatorResult {
    bool ok = false;
    std::string log;
};

// stage is "frag" or "vert".
inline ValidatorResult RunGlslang(const std::string& text, const char* stage)
{
    ValidatorResult result;
    char path[] = "/tmp/qivi_shader_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        result.log = "cannot create a temporary file";
        return result;
    }
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (!written) {
        unlink(path);
        result.log = "cannot write the temporary file";
        return result;
    }
    const std::string command = std::string("glslangValidator -S ") + stage + " " + path + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        unlink(path);
        result.log = "cannot run glslangValidator";
        return result;
    }
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe))
        result.log += buffer;
    const int status = pclose(pipe);
    unlink(path);
    result.ok = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

// ---------------------------------------------------------------------------
// GL objects

class Program {
public:
    Program() = default;
    explicit Program(GLuint id) : id_(id) {}
    Program(Program&& o) noexcept : id_(std::exchange(o.id_, 0)) {}
    Program& operator=(Program&& o) noexcept
    {
        std::swap(id_, o.id_);
        return *this;
    }
    ~Program()
    {
        if (id_)
            glDeleteProgram(id_);
    }
    GLuint id() const { return id_; }
    explicit operator bool() const { return id_ != 0; }

private:
    GLuint id_ = 0;
};

inline GLuint CompileStage(GLenum type, const std::string& text, std::string* log)
{
    GLuint shader = glCreateShader(type);
    const char* src = text.c_str();
    glShaderSource(shader, 1, &src, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char buffer[4096] = {};
        glGetShaderInfoLog(shader, sizeof buffer, nullptr, buffer);
        *log += buffer;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Checks both stages with glslangValidator, then compiles and links on the
// current context. Failures are reported through gtest; the program is empty.
inline Program BuildProgram(const std::string& vertex, const std::string& fragment)
{
    const ValidatorResult vs = RunGlslang(vertex, "vert");
    EXPECT_TRUE(vs.ok) << "glslangValidator (vertex):\n" << vs.log;
    const ValidatorResult fs = RunGlslang(fragment, "frag");
    EXPECT_TRUE(fs.ok) << "glslangValidator (fragment):\n" << fs.log;
    if (!vs.ok || !fs.ok)
        return Program();

    std::string log;
    GLuint v = CompileStage(GL_VERTEX_SHADER, vertex, &log);
    GLuint f = v ? CompileStage(GL_FRAGMENT_SHADER, fragment, &log) : 0;
    if (!v || !f) {
        if (v)
            glDeleteShader(v);
        ADD_FAILURE() << "GL compile failed:\n" << log;
        return Program();
    }
    GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    glLinkProgram(p);
    glDetachShader(p, v);
    glDetachShader(p, f);
    glDeleteShader(v);
    glDeleteShader(f);
    GLint linked = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &linked);
    if (!linked) {
        char buffer[4096] = {};
        glGetProgramInfoLog(p, sizeof buffer, nullptr, buffer);
        glDeleteProgram(p);
        ADD_FAILURE() << "GL link failed:\n" << buffer;
        return Program();
    }
    return Program(p);
}

inline Program BuildPass(const char* fragmentText)
{
    return BuildProgram(fx::shaders::framework_vert_glsl, fragmentText);
}

// A pass that reads the host's input, with the reads it is assembled with.
inline Program BuildHostInputPass(const char* fragmentText)
{
    return BuildProgram(fx::shaders::framework_vert_glsl, fx::AssembleHostInputPass(fragmentText));
}

// The wrapper main passes the body's colour through safePM before anything
// else, so that whatever a body writes leaves valid. Probes of library
// functions and wrapper blocks read the raw values a body writes, so their
// programs are the assembled text without that one guard (the blocks after
// it keep theirs); the guard itself is held to its promise through the frame
// pipeline (tests/debris_pipeline_test.cpp).
inline std::string WithoutBodyGuard(std::string text)
{
    const std::string guarded = "fxMainQiv();\n    fragColor = safePM(fragColor);\n";
    const size_t at = text.find(guarded);
    EXPECT_NE(at, std::string::npos) << "the wrapper main no longer guards the body's colour as expected";
    if (at != std::string::npos)
        text.replace(at, guarded.size(), "fxMainQiv();\n");
    return text;
}

inline Program BuildEffect(const std::string& body, const Switches& s = Switches())
{
    return BuildProgram(EffectVertexText(), WithoutBodyGuard(MainProgramText(body, s)));
}

// An RGBA32F texture, rows bottom first, clamped to its edge.
class Texture {
public:
    Texture(int w, int h, const std::vector<float>& rgba, GLint filter = GL_NEAREST) : w_(w), h_(h)
    {
        EXPECT_EQ(rgba.size(), size_t(w) * size_t(h) * 4);
        GLint previous = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        glGenTextures(1, &id_);
        glBindTexture(GL_TEXTURE_2D, id_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, rgba.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    }
    // Every texel the same colour.
    static Texture Uniform(int w, int h, float r, float g, float b, float a, GLint filter = GL_NEAREST)
    {
        std::vector<float> data;
        for (int i = 0; i < w * h; ++i)
            data.insert(data.end(), {r, g, b, a});
        return Texture(w, h, data, filter);
    }
    Texture(Texture&& o) noexcept : id_(std::exchange(o.id_, 0)), w_(o.w_), h_(o.h_) {}
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;
    ~Texture()
    {
        if (id_)
            glDeleteTextures(1, &id_);
    }
    GLuint id() const { return id_; }
    int width() const { return w_; }
    int height() const { return h_; }

private:
    GLuint id_ = 0;
    int w_ = 0;
    int h_ = 0;
};

// What a draw reads back: RGBA floats, rows bottom first.
struct Image {
    int w = 0;
    int h = 0;
    std::vector<float> rgba;
    const float* at(int x, int y) const { return &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4]; }
    float at(int x, int y, int channel) const { return at(x, y)[channel]; }
};

// A null texture binds texture 0, as a pass does for a texture that is absent.
using Samplers = std::vector<std::pair<const char*, const Texture*>>;
using UniformSetter = std::function<void(GLuint program)>;

inline GLint Loc(GLuint program, const char* name)
{
    return glGetUniformLocation(program, name);
}
inline void Set(GLuint p, const char* name, float v) { glUniform1f(Loc(p, name), v); }
inline void Set(GLuint p, const char* name, float x, float y) { glUniform2f(Loc(p, name), x, y); }
inline void Set(GLuint p, const char* name, float x, float y, float z, float w)
{
    glUniform4f(Loc(p, name), x, y, z, w);
}
inline void SetInt(GLuint p, const char* name, int v) { glUniform1i(Loc(p, name), v); }

// Draws the full-screen quad (attribute 0 position, 1 uv, as the kit's quad)
// with `program` into `outputs` w x h RGBA32F targets (fragment outputs 0, 1,
// ...) and reads them back; pixels the draw leaves out read -1. With
// `attributelessVertices` the program makes that many triangle corners from
// gl_VertexID instead. Leaves the GL state as it found it.
inline std::vector<Image> DrawOutputs(const Program& program, int w, int h, int outputs,
                                      const Samplers& samplers = {}, const UniformSetter& uniforms = nullptr,
                                      GLsizei attributelessVertices = 0)
{
    std::vector<Image> images;
    if (!program)
        return images;
    images.resize(size_t(outputs));
    for (Image& image : images) {
        image.w = w;
        image.h = h;
        image.rgba.assign(size_t(w) * size_t(h) * 4, -1.0f);
    }

    GLint prevFbo = 0, prevProgram = 0, prevActive = 0, prevVao = 0, prevBuffer = 0;
    GLint prevViewport[4] = {};
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &prevFbo);
    glGetIntegerv(GL_CURRENT_PROGRAM, &prevProgram);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &prevActive);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &prevVao);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &prevBuffer);
    glGetIntegerv(GL_VIEWPORT, prevViewport);

    std::vector<GLuint> targets(size_t(outputs), 0);
    std::vector<GLenum> drawBuffers;
    GLuint fbo = 0, vao = 0, vbo = 0;
    glGenTextures(outputs, targets.data());
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    for (int i = 0; i < outputs; ++i) {
        glBindTexture(GL_TEXTURE_2D, targets[size_t(i)]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + GLenum(i), GL_TEXTURE_2D, targets[size_t(i)], 0);
        drawBuffers.push_back(GL_COLOR_ATTACHMENT0 + GLenum(i));
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glDrawBuffers(outputs, drawBuffers.data());
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    GLfloat prevClear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, prevClear);
    glClearColor(-1.0f, -1.0f, -1.0f, -1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(prevClear[0], prevClear[1], prevClear[2], prevClear[3]);

    static const float kQuad[] = {
        // x, y, z, w, u, v
        -1, -1, 0, 1, 0, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0, 1, 0, 1, 1, 1, 0, 1, 1, 1,
    };
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    if (attributelessVertices == 0) {
        glBufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 6 * sizeof(float),
                              reinterpret_cast<const void*>(4 * sizeof(float)));
    }

    glViewport(0, 0, w, h);
    glUseProgram(program.id());
    for (size_t unit = 0; unit < samplers.size(); ++unit) {
        glActiveTexture(GL_TEXTURE0 + GLenum(unit));
        glBindTexture(GL_TEXTURE_2D, samplers[unit].second ? samplers[unit].second->id() : 0u);
        SetInt(program.id(), samplers[unit].first, int(unit));
    }
    if (uniforms)
        uniforms(program.id());
    if (attributelessVertices > 0)
        glDrawArrays(GL_TRIANGLES, 0, attributelessVertices);
    else
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    for (int i = 0; i < outputs; ++i) {
        glReadBuffer(GL_COLOR_ATTACHMENT0 + GLenum(i));
        glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, images[size_t(i)].rgba.data());
    }

    for (size_t unit = 0; unit < samplers.size(); ++unit) {
        glActiveTexture(GL_TEXTURE0 + GLenum(unit));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GLenum(prevActive));
    glUseProgram(GLuint(prevProgram));
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(prevBuffer));
    glBindVertexArray(GLuint(prevVao));
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(prevFbo));
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(outputs, targets.data());
    glViewport(prevViewport[0], prevViewport[1], prevViewport[2], prevViewport[3]);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    return images;
}

inline Image Draw(const Program& program, int w, int h, const Samplers& samplers = {},
                  const UniformSetter& uniforms = nullptr, GLsizei attributelessVertices = 0)
{
    std::vector<Image> images = DrawOutputs(program, w, h, 1, samplers, uniforms, attributelessVertices);
    return images.empty() ? Image{} : images.front();
}

// Effect programs read maxUV, resolution and fieldTexel everywhere; a draw
// gives them the plain values (whole texture, target size, 1/target size)
// before the test's own uniforms.
inline Image DrawEffect(const Program& program, int w, int h, const Samplers& samplers = {},
                        const UniformSetter& uniforms = nullptr)
{
    return Draw(program, w, h, samplers, [&](GLuint p) {
        Set(p, "maxUV", 1.0f, 1.0f);
        Set(p, "resolution", float(w), float(h));
        Set(p, "fieldTexel", 1.0f / float(w), 1.0f / float(h));
        if (uniforms)
            uniforms(p);
    });
}

// ---------------------------------------------------------------------------
// Fixture: one offscreen context per test suite, made current for every test
// (other suites may have made their own context current meanwhile).

class GpuTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string error;
        context_ = qhost::GLContext::Create(&error);
        if (!context_)
            contextError_ = error;
    }
    static void TearDownTestSuite()
    {
        qhost::GLContext::ReleaseCurrent();
        context_.reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE(context_) << "no offscreen GL context: " << contextError_;
        ASSERT_TRUE(context_->MakeCurrent());
        while (glGetError() != GL_NO_ERROR) {
        }
    }

private:
    inline static std::unique_ptr<qhost::GLContext> context_;
    inline static std::string contextError_;
};

// Distance between two values in 0..1 taken round the unit circle: hash results
// are fractional parts, so 0.9999 and 0.0001 are neighbours.
inline float FractDistance(float a, float b)
{
    float d = a - b;
    d -= float(int(d + (d < 0 ? -0.5f : 0.5f)));
    return d < 0 ? -d : d;
}

}  // namespace shadertest
