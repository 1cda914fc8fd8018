// The echo effect through whole frames: the feedback pass (decay, drift,
// zoom, a new size), the picture shader (tint, mix, transparent regions) and
// the motion reveal of the framework around it. Inertia is off unless a test
// says otherwise, so the picture is never shifted.
#include "effects/echo/PRAX_Echo.h"
#include "support/EffectHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using qtest::EffectHarness;
using qtest::HostTarget;
using qtest::RGBA;
using qtest::TestTexture;

struct Image {
    int w = 0, h = 0;
    std::vector<RGBA> px;
    const RGBA& At(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

Image ReadTexture(GLuint id)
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

// A solid background with an optional block [x0, x1) x [y0, y1) of another colour.
std::vector<RGBA> Scene(int w, int h, RGBA background, RGBA block = {}, int x0 = 0, int x1 = 0, int y0 = 0,
                        int y1 = 0)
{
    std::vector<RGBA> px(static_cast<size_t>(w) * h, background);
    for (int y = std::max(y0, 0); y < std::min(y1, h); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, w); ++x)
            px[static_cast<size_t>(y) * w + x] = block;
    return px;
}

const RGBA kBlack{0, 0, 0, 1};
const RGBA kClear{0, 0, 0, 0};
const RGBA kWhite{1, 1, 1, 1};

// An echo instance with the framework's displacement off.
class Echo {
public:
    Echo(int w, int h) : fx(w, h), out(w, h), w_(w), h_(h)
    {
        EXPECT_TRUE(fx.Ok());
        fx.Set("Inertia", 0.0f);
        fx.Set("Render_Scale", 1.0f);
    }

    void Show(const std::vector<RGBA>& picture)
    {
        if (!input || inputW_ != w_ || inputH_ != h_) {
            input = std::make_unique<TestTexture>(w_, h_, picture, GL_RGBA32F);
            inputW_ = w_;
            inputH_ = h_;
        } else {
            input->Upload(picture);
        }
        fx.SetTime(t_ += 1.0 / 60.0);
        const FFGLTextureStruct info = input->Info();
        ASSERT_EQ(fx.Render(&info, out), FF_SUCCESS);
    }

    void Resize(int w, int h)
    {
        w_ = w;
        h_ = h;
        fx.Resize(w, h);
        out.~HostTarget();
        new (&out) HostTarget(w, h);
    }

    Image EchoBuffer() { return ReadTexture(fx.Effect().EchoBuffer(fx.Effect().CurrentEchoIndex()).GetTextureID()); }
    Image Output() { return Image{out.Width(), out.Height(), out.Read()}; }

    EffectHarness<PRAX_Echo> fx;
    HostTarget out;
    std::unique_ptr<TestTexture> input;

private:
    int w_, h_;
    int inputW_ = 0, inputH_ = 0;
    double t_ = 1.0;
};

void ExpectColour(const RGBA& got, const RGBA& want, float tolerance, const char* what)
{
    EXPECT_NEAR(got.r, want.r, tolerance) << what;
    EXPECT_NEAR(got.g, want.g, tolerance) << what;
    EXPECT_NEAR(got.b, want.b, tolerance) << what;
    EXPECT_NEAR(got.a, want.a, tolerance) << what;
}

// Intensity-weighted centre of the red channel along x (row y) or y (column x).
double CentroidX(const Image& img, int y)
{
    double s = 0, sx = 0;
    for (int x = 0; x < img.w; ++x) {
        s += img.At(x, y).r;
        sx += img.At(x, y).r * (x + 0.5);
    }
    return s > 0 ? sx / s : -1;
}

double SumRow(const Image& img, int y)
{
    double s = 0;
    for (int x = 0; x < img.w; ++x)
        s += img.At(x, y).r;
    return s;
}

@@ECHO_TESTS@@

}  // namespace
