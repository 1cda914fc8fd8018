// The `stab` and `fields` stages through whole frames: the mask field, the
// stabilised input, the field time step, the physics field and the inertia
// low-pass, read back from the framework's own textures.
#include "fx/FXBase.h"
#include "support/EffectHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

using qtest::EffectHarness;
using qtest::HostTarget;
using qtest::RGBA;
using qtest::TestTexture;

// Samples its input at the (possibly inertia-shifted) coordinate, so the
// output shows exactly what the generic inertia block does to the picture.
// maskKind 0: `Scope` "Person", `Mask_Source` "Alpha (QivAlpha)".
class FieldProbe : public FXBase {
public:
    FieldProbe() { BuildEffect("void main() { fragColor = texture(inputTexture, i_uv); }", 0, 0, 0); }
};

struct Image {
    int w = 0, h = 0;
    std::vector<RGBA> px;
    const RGBA& At(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

// Reads a whole texture back as floats; leaves unit 0 and its binding as found.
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

Image ReadTarget(const HostTarget& target)
{
    return Image{target.Width(), target.Height(), target.Read()};
}

// Fills a texture with one value through a temporary framebuffer.
void FillTexture(GLuint id, RGBA value)
{
    GLint draw = 0, read = 0;
    GLfloat clear[4];
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, id, 0);
    glClearColor(value.r, value.g, value.b, value.a);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
    glDeleteFramebuffers(1, &fbo);
}

using PixelFn = std::function<RGBA(float u, float v)>;

// A picture from a function of pixel-centre uv.
std::vector<RGBA> Picture(int w, int h, const PixelFn& f)
{
    std::vector<RGBA> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[static_cast<size_t>(y) * w + x] = f((x + 0.5f) / w, (y + 0.5f) / h);
    return px;
}

std::vector<RGBA> Flat(int w, int h, RGBA c)
{
    return std::vector<RGBA>(static_cast<size_t>(w) * h, c);
}

// Opaque white disc, antialiased over about one pixel, on transparent black.
std::vector<RGBA> Disc(int w, int h, float cx, float cy, float radiusPx)
{
    return Picture(w, h, [&](float u, float v) {
        const float dx = (u - cx) * w, dy = (v - cy) * h;
        const float cover = std::min(std::max(radiusPx - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.0f), 1.0f);
        return RGBA{cover, cover, cover, cover};
    });
}

bool Finite(const RGBA& c)
{
    return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a);
}

// One frame at host time t.
void Frame(EffectHarness<FieldProbe>& fx, const TestTexture& input, HostTarget& out, double t,
           const GLint* viewport = nullptr)
{
    fx.SetTime(t);
    const FFGLTextureStruct info = input.Info();
    ASSERT_EQ(fx.Render(&info, out, viewport), FF_SUCCESS);
}

constexpr double kFrame60 = 1.0 / 60.0;

TEST(FieldStages, PhysicsExplore)
{
    const int w = 320, h = 240;
    EffectHarness<FieldProbe> fx(w, h);
    ASSERT_TRUE(fx.Ok());
    HostTarget out(w, h);
    TestTexture input(w, h, Disc(w, h, 0.3f, 0.5f, 40.0f));
    double t = 1.0;
    float cx = 0.3f;
    for (int frame = 0; frame < 120; ++frame) {
        if (frame >= 10 && frame < 40)
            cx += 0.5f / 60.0f;
        input.Upload(Disc(w, h, cx, 0.5f, 40.0f));
        Frame(fx, input, out, t);
        t += kFrame60;
        const auto s = fx.Effect().FieldStages();
        const Image phys = ReadTexture(s.physField);
        const Image mask = ReadTexture(s.maskField);
        double sv = 0, sd = 0, sdy = 0;
        int n = 0;
        float vmax = 0;
        for (size_t i = 0; i < phys.px.size(); ++i) {
            if (mask.px[i].g > 0.5f) {
                sv += phys.px[i].r;
                sd += phys.px[i].b;
                sdy += phys.px[i].a;
                ++n;
            }
            vmax = std::max(vmax, std::abs(phys.px[i].r));
        }
        printf("%3d cx %.3f n %d v %.4f D %.5f Dy %.5f vmax %.3f\n", frame, cx, n, sv / n, sd / n, sdy / n, vmax);
    }
}

}  // namespace
