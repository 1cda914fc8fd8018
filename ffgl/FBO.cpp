#include "ffgl/FBO.h"

#include "ffgl/CallState.h"

#include "ffgl/Scoped.h"

#include <atomic>
#include <cstring>

namespace ffglex {

namespace {

// Largest side we ever ask the driver for; beyond it a request is a bug or
// a hostile size, not a picture.
constexpr int kMaxSide = 16384;

GLenum TransferType(GLenum internalFormat)
{
    return internalFormat == GL_RGBA8 ? GL_UNSIGNED_BYTE : GL_FLOAT;
}

std::atomic<int> s_allocationsToSkip{0};
std::atomic<int> s_allocationsToFail{0};
std::atomic<const char*> s_refusedName{nullptr};
thread_local const char* t_allocationName = nullptr;
std::atomic<unsigned> s_fillSeed{0};
std::atomic<unsigned> s_fillCount{0};

// A colour within 0..1 (every format holds it) that differs from seed to seed
// and from allocation to allocation.
void FillColour(unsigned seed, unsigned count, GLfloat colour[4])
{
    unsigned h = seed * 2654435761u ^ count * 40503u;
    for (int c = 0; c < 4; ++c) {
        h = h * 1664525u + 1013904223u;
        colour[c] = 0.1f + 0.8f * static_cast<float>(h >> 8) / 16777216.0f;
    }
}

bool InjectedFailure()
{
    if (s_allocationsToFail.load() <= 0)
        return false;
    const char* refused = s_refusedName.load();
    if (refused && (!t_allocationName || std::strcmp(refused, t_allocationName) != 0))
        return false;
    if (s_allocationsToSkip.load() > 0) {
        --s_allocationsToSkip;
        return false;
    }
    --s_allocationsToFail;
    return true;
}

}  // namespace

void FFGLFBO::FailAllocationsForTesting(const char* name, int skip, int count)
{
    s_refusedName = name;
    s_allocationsToSkip = skip;
    s_allocationsToFail = count;
}

AllocationName::AllocationName(const char* name) : m_outer(t_allocationName) { t_allocationName = name; }

AllocationName::~AllocationName() { t_allocationName = m_outer; }

bool FFGLFBO::AllocationRefusedForTesting()
{
    return InjectedFailure();
}

void FFGLFBO::FillNewTargetsForTesting(unsigned seed)
{
    s_fillSeed = seed;
    s_fillCount = 0;
}

bool FFGLFBO::Initialise(int width, int height, GLenum internalFormat)
{
    if (m_fbo.Present() || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
        return false;
    if (InjectedFailure())
        return false;

    // The host may have an error pending that is its own to read, so a failed
    // allocation is found from the texture's size and the framebuffer's
    // completeness, never from glGetError. Sizes the driver cannot make are
    // not asked for at all, so they raise no error.
    CallStateScope call;
    const GLint maxSide = CurrentCallState().Limit(GL_MAX_TEXTURE_SIZE);
    if (width > maxSide || height > maxSide)
        return false;

    m_texture.Create();
    const GLuint texture = m_texture.Get();
    GLint madeWidth = 0, madeHeight = 0;
    {
        ffglex::ScopedActiveUnit unit0(0);
        ffglex::Scoped2DTextureBinding bind(texture);
        // Made without data, the texture reads none only while no
        // pixel-unpack buffer is bound; a host may leave one bound, and the
        // call's state gives it back.
        CurrentCallState().Set(StateItem::PixelUnpackBuffer, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, GL_RGBA,
                     TransferType(internalFormat), nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &madeWidth);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &madeHeight);
    }
    const bool allocated = madeWidth == width && madeHeight == height;

    m_fbo.Create();
    bool complete = false;
    if (allocated) {
        ScopedFBOBinding bind(m_fbo.Get());
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    if (!complete) {
        m_fbo.Release();
        m_texture.Release();
        return false;
    }
    m_width = width;
    m_height = height;
    m_format = internalFormat;
    if (const unsigned seed = s_fillSeed.load()) {
        GLfloat colour[4];
        FillColour(seed, s_fillCount++, colour);
        ClearTo(colour);
    }
    return true;
}

void FFGLFBO::Release()
{
    m_fbo.Release();
    m_texture.Release();
    m_width = 0;
    m_height = 0;
}

void FFGLFBO::ClearTransparent() const
{
    const GLfloat transparent[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    ClearTo(transparent);
}

void FFGLFBO::ClearTo(const GLfloat colour[4]) const
{
    if (!m_fbo.Present())
        return;
    // The whole target (a clear ignores the viewport), without the clear
    // colour, which is the host's.
    ScopedFBOBinding bind(m_fbo.Get());
    glClearBufferfv(GL_COLOR, 0, colour);
}

}  // namespace ffglex
