// Drives an effect object in this process the way the entry point does, on
// the shared offscreen context: defaults in, GL init, frames into a float
// host framebuffer, release. Every frame is checked for GL state left
// changed and for GL errors.
#pragma once

#include "ffgl/FBO.h"
#include "ffgl/GL.h"
#include "fx/FXBase.h"
#include "host/core/GLContext.h"
#include "host/core/GLState.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qtest {

// One context for the whole test process, made current on first use.
inline qhost::GLContext& SharedContext()
{
    static std::unique_ptr<qhost::GLContext> context = [] {
        std::string error;
        auto c = qhost::GLContext::Create(&error);
        if (!c || !c->MakeCurrent())
            ADD_FAILURE() << "no GL context: " << error;
        ffgl::LoadGLEntryPointsOnce();
        return c;
    }();
    context->MakeCurrent();
    return *context;
}

struct RGBA {
    float r, g, b, a;
};

// A 2D texture filled with float texels (stored in the given format), for
// inputs whose exact values matter. Pictures sit in the lower-left corner of
// a texture that may be larger than the picture.
class TestTexture {
public:
    TestTexture(int width, int height, const std::vector<RGBA>& texels, GLenum format = GL_RGBA8,
                int hardwareWidth = 0, int hardwareHeight = 0)
        : m_width(width), m_height(height), m_hwWidth(hardwareWidth ? hardwareWidth : width),
          m_hwHeight(hardwareHeight ? hardwareHeight : height)
    {
        std::vector<RGBA> full(static_cast<size_t>(m_hwWidth) * m_hwHeight, RGBA{0, 0, 0, 0});
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                full[static_cast<size_t>(y) * m_hwWidth + x] = texels[static_cast<size_t>(y) * width + x];
        glGenTextures(1, &m_id);
        glBindTexture(GL_TEXTURE_2D, m_id);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), m_hwWidth, m_hwHeight, 0, GL_RGBA, GL_FLOAT,
                     full.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    ~TestTexture() { glDeleteTextures(1, &m_id); }
    TestTexture(const TestTexture&) = delete;
    TestTexture& operator=(const TestTexture&) = delete;

    void Upload(const std::vector<RGBA>& texels)
    {
        glBindTexture(GL_TEXTURE_2D, m_id);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, m_width, m_height, GL_RGBA, GL_FLOAT, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    FFGLTextureStruct Info() const
    {
        return FFGLTextureStruct{static_cast<FFUInt32>(m_width), static_cast<FFUInt32>(m_height),
                                 static_cast<FFUInt32>(m_hwWidth), static_cast<FFUInt32>(m_hwHeight), m_id};
    }
    GLuint Id() const { return m_id; }
    // Hosts leave their textures in any wrap mode; GL's default is REPEAT.
    void SetWrap(GLenum mode)
    {
        glBindTexture(GL_TEXTURE_2D, m_id);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(mode));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(mode));
        glBindTexture(GL_TEXTURE_2D, 0);
    }

private:
    int m_width, m_height, m_hwWidth, m_hwHeight;
    GLuint m_id = 0;
};

// The host's output framebuffer, float so that results can be compared
// closely (RGBA8 when a test needs the host's usual format).
class HostTarget {
public:
    // With `samples` above 0 the host draws into a multisampled renderbuffer,
    // resolved into the texture when read.
    HostTarget(int width, int height, GLenum format = GL_RGBA32F, int samples = 0) : m_width(width), m_height(height)
    {
        glGenTextures(1, &m_texture);
        glBindTexture(GL_TEXTURE_2D, m_texture);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &m_fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_texture, 0);
        m_resolveFbo = m_fbo;
        if (samples > 0) {
            glGenRenderbuffers(1, &m_multisampled);
            glBindRenderbuffer(GL_RENDERBUFFER, m_multisampled);
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, width, height);
            glBindRenderbuffer(GL_RENDERBUFFER, 0);
            glGenFramebuffers(1, &m_fbo);
            glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_multisampled);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    ~HostTarget()
    {
        if (m_multisampled != 0) {
            glDeleteFramebuffers(1, &m_resolveFbo);
            glDeleteRenderbuffers(1, &m_multisampled);
        }
        glDeleteFramebuffers(1, &m_fbo);
        glDeleteTextures(1, &m_texture);
    }
    HostTarget(const HostTarget&) = delete;
    HostTarget& operator=(const HostTarget&) = delete;

    GLuint Fbo() const { return m_fbo; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }

    void Clear(RGBA c = {0, 0, 0, 0})
    {
        glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
        glClearColor(c.r, c.g, c.b, c.a);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(0, 0, 0, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    std::vector<RGBA> Read() const
    {
        std::vector<RGBA> out(static_cast<size_t>(m_width) * m_height);
        if (m_multisampled != 0) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, m_fbo);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_resolveFbo);
            glBlitFramebuffer(0, 0, m_width, m_height, 0, 0, m_width, m_height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_resolveFbo);
        glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_FLOAT, out.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return out;
    }

    RGBA At(const std::vector<RGBA>& pixels, int x, int y) const
    {
        return pixels[static_cast<size_t>(y) * m_width + x];
    }

private:
    int m_width, m_height;
    GLuint m_texture = 0;
    GLuint m_fbo = 0;
    GLuint m_resolveFbo = 0;
    GLuint m_multisampled = 0;
};

// A texture read back as floats.
struct Image {
    int w = 0, h = 0;
    std::vector<RGBA> px;
    const RGBA& At(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

// Reads a whole texture back; leaves unit 0 and its binding as found.
inline Image ReadTexture(GLuint id)
{
    Image img;
    GLint active = 0, bound = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, id);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &img.w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &img.h);
    img.px.resize(static_cast<size_t>(img.w) * img.h);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, img.px.data());
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    glActiveTexture(static_cast<GLenum>(active));
    return img;
}

// The smallest effect: its body returns the input picture. MaskKind picks
// the Scope and Mask_Source defaults (0: "Person" with alpha, 2: "Full Frame").
template <int MaskKind>
class PassThroughEffect : public FXBase {
public:
    PassThroughEffect()
    {
        fx::EffectDescription d;
        d.body = "void main() { fragColor = texture(inputTexture, i_uv); }";
        d.mask = static_cast<fx::MaskDefault>(MaskKind);
        BuildEffect(d);
    }
    using FXBase::AdvanceBeatClock;
};

// One effect instance of type T, GL-initialised at the given output size.
template <typename T>
class EffectHarness {
public:
    EffectHarness(int width, int height) : m_viewport{0, 0, static_cast<FFUInt32>(width), static_cast<FFUInt32>(height)}
    {
        SharedContext();
        m_effect = std::make_unique<T>();
        m_initResult = m_effect->InitGL(&m_viewport);
        if (m_initResult != FF_SUCCESS)
            m_effect->DeInitGL();
    }
    ~EffectHarness()
    {
        if (m_effect && m_initResult == FF_SUCCESS)
            m_effect->DeInitGL();
    }
    EffectHarness(const EffectHarness&) = delete;
    EffectHarness& operator=(const EffectHarness&) = delete;

    bool Ok() const { return m_initResult == FF_SUCCESS; }
    T& Effect() { return *m_effect; }

    void Set(const std::string& name, float value)
    {
        const int index = m_effect->FindParamIndex(name);
        ASSERT_GE(index, 0) << "no parameter " << name;
        ASSERT_EQ(m_effect->SetFloatParameter(static_cast<FFUInt32>(index), value), FF_SUCCESS);
    }
    void SetTime(double seconds) { m_effect->SetTime(seconds); }

    // Resizes the output the way hosts that send FF_RESIZE do.
    void Resize(int width, int height)
    {
        m_viewport.width = static_cast<FFUInt32>(width);
        m_viewport.height = static_cast<FFUInt32>(height);
        m_effect->Resize(&m_viewport);
    }

    // One frame into `target` at its full size, or at `viewport` when given.
    FFResult Render(const FFGLTextureStruct* input, HostTarget& target, const GLint* viewport = nullptr)
    {
        FFGLTextureStruct copy{};
        FFGLTextureStruct* inputs[1] = {nullptr};
        if (input) {
            copy = *input;
            inputs[0] = &copy;
        }
        ProcessOpenGLStruct frame{input ? 1u : 0u, inputs, target.Fbo()};
        glBindFramebuffer(GL_FRAMEBUFFER, target.Fbo());
        if (viewport)
            glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        else
            glViewport(0, 0, target.Width(), target.Height());
        const qhost::GLStateSnapshot before = qhost::CaptureGLState();
        const FFResult result = m_effect->ProcessOpenGL(&frame);
        const qhost::GLStateSnapshot after = qhost::CaptureGLState();
        EXPECT_EQ(qhost::DescribeDifferences(before, after), "") << "GL state left changed by a frame";
        EXPECT_EQ(qhost::DrainGLErrors(), "") << "GL error left by a frame";
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return result;
    }

private:
    FFGLViewportStruct m_viewport;
    std::unique_ptr<T> m_effect;
    FFResult m_initResult = FF_FAIL;
};

// Refused allocations end with the test that asked for them.
struct FailureGuard {
    ~FailureGuard() { ffglex::FFGLFBO::FailAllocationsForTesting(nullptr, 0, 0); }
};

}  // namespace qtest
