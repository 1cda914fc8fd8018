/*
 * Draws two deterministic CPU test pictures, a moving disc and a walking figure, as premultiplied
 * RGBA8, and wraps the GL objects that carry pictures to and from a plug-in. Each scene sizes and
 * zeroes its buffer through StartScene, then writes only covered pixels through PutPremultiplied,
 * so untouched pixels stay fully transparent. InputTexture uploads such a buffer into the
 * lower-left corner of a texture that may be larger. OutputTarget is the framebuffer that is
 * rendered into and read back, as bytes or as floats for the validity check. Every GL helper saves
 * the bindings and pixel-store state it changes and puts them back, through the two guards or by
 * hand.
 */
#include "host/core/Frames.h"

#include "host/core/PixelRules.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qhost {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Clamps to 0..1 before scaling so that out-of-range colour saturates instead of wrapping, then
// rounds to nearest: 0.5 gives lround(127.5) = 128.
uint8_t ToByte(double v)
{
    return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

// A Hermite ramp from 0 at edge0 to 1 at edge1, clamped outside that range; edge0 must differ from
// edge1, which both callers keep by using a positive softness.
double SmoothStep(double edge0, double edge1, double x)
{
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// Host helpers touch the 2D binding of the active unit and the unpack/pack
// store; each puts back exactly what it found.
struct SavedTextureUpload {
    GLint texture = 0, unpackBuffer = 0, alignment = 4, rowLength = 0, skipRows = 0, skipPixels = 0;
    // Unbinds any unpack buffer and sets tight, unskipped rows with alignment 4, so that a client
    // pointer given to glTexImage2D is read as packed RGBA8 from CPU memory; while a buffer is
    // bound, GL would take the pointer as an offset into that buffer.
    SavedTextureUpload()
    {
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
        glGetIntegerv(GL_UNPACK_SKIP_ROWS, &skipRows);
        glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &skipPixels);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    }
    // Restores in reverse order of saving; rebinding the saved texture also undoes the
    // glBindTexture that the caller made inside the guard's scope.
    ~SavedTextureUpload()
    {
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, skipPixels);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, skipRows);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(unpackBuffer));
        glBindTexture(GL_TEXTURE_2D, GLuint(texture));
    }
};

// Saves the draw and read bindings separately, because binding GL_FRAMEBUFFER changes both, and
// rebinds each on scope exit.
struct SavedFramebuffers {
    GLint draw = 0, read = 0;
    SavedFramebuffers()
    {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    }
    ~SavedFramebuffers()
    {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
    }
};

// A transparent picture to draw a scene into; false when it has no pixels.
bool StartScene(int& width, int& height, std::vector<uint8_t>& out)
{
    // Negative sizes become 0 and are written back through the references so that the caller's
    // loops use them; the buffer is zeroed in full even when it held a previous frame.
    width = std::max(width, 0);
    height = std::max(height, 0);
    out.assign(size_t(width) * size_t(height) * 4, 0);
    return width > 0 && height > 0;
}

// Writes straight colour at `alpha`, premultiplied against the quantised
// alpha so that no channel exceeds it.
void PutPremultiplied(uint8_t* px, double r, double g, double b, double alpha)
{
    // Scales colour by the rounded alpha, not the raw one: alpha 0.5 gives a = 128 and a8 =
    // 128/255, so full red becomes 128, never 129, and no channel exceeds alpha.
    const uint8_t a = ToByte(alpha);
    const double a8 = a / 255.0;
    px[0] = ToByte(r * a8);
    px[1] = ToByte(g * a8);
    px[2] = ToByte(b * a8);
    px[3] = a;
}

} // namespace

void TestScene::Render(int frameIndex, int width, int height, std::vector<uint8_t>& out)
{
    if (!StartScene(width, height, out))
        return;
    const double f = double(frameIndex);
    const double side = double(std::min(width, height));
    // Two incommensurate periods so the path does not repeat quickly.
    const double cx = width * (0.5 + 0.3 * std::sin(2.0 * kPi * f / 90.0));
    const double cy = height * (0.5 + 0.25 * std::sin(2.0 * kPi * f / 57.0 + 0.7));
    const double radius = 0.22 * side;
    // The edge never gets narrower than 1.5 pixels, so tiny pictures still get partial alpha at
    // the rim.
    const double softness = std::max(1.5, 0.25 * radius);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Distances are measured from pixel centres, hence the half-pixel offset.
            const double dx = (x + 0.5) - cx;
            const double dy = (y + 0.5) - cy;
            const double distance = std::sqrt(dx * dx + dy * dy);
            const double alpha = 1.0 - SmoothStep(radius - softness, radius, distance);
            if (alpha <= 0.0)
                continue;
            // Colour sweeps across the disc and turns slowly with time.
            const double u = std::clamp(0.5 + 0.5 * dx / radius, 0.0, 1.0);
            const double v = std::clamp(0.5 + 0.5 * dy / radius, 0.0, 1.0);
            // The colour phase completes a turn every 120 frames. The channel cosines are offset
            // by 2.1 and 4.2 radians so that they peak at different places, and each stays within
            // 0.1..1.0.
            const double phase = 2.0 * kPi * f / 120.0;
            const double r = 0.55 + 0.45 * std::cos(2.0 * kPi * u + phase);
            const double g = 0.55 + 0.45 * std::cos(2.0 * kPi * v + phase + 2.1);
            const double b = 0.55 + 0.45 * std::cos(2.0 * kPi * (u + v) * 0.5 + phase + 4.2);
            // Row y of a tightly packed buffer, counted from the bottom as GL stores rows.
            PutPremultiplied(&out[(size_t(y) * size_t(width) + size_t(x)) * 4], r, g, b, alpha);
        }
    }
}

namespace {

struct Vec2 {
    double x, y;
};

// Signed distance to a segment with a radius, negative inside; t projects p onto a->b and is
// clamped to the segment. The 1e-12 keeps the division finite when a equals b, and the capsule
// then becomes a circle round a.
double CapsuleDistance(Vec2 p, Vec2 a, Vec2 b, double radius)
{
    const double bax = b.x - a.x, bay = b.y - a.y;
    const double t = std::clamp(((p.x - a.x) * bax + (p.y - a.y) * bay) / (bax * bax + bay * bay + 1e-12), 0.0, 1.0);
    return std::hypot(p.x - a.x - t * bax, p.y - a.y - t * bay) - radius;
}

// Where the figure is in its cycle: x of its feet (0..1 of the width), facing
// (+1 right, -1 left, in between while turning) and stride phase.
struct FigurePose {
    // Starting pose: feet at a quarter of the width, facing right, legs together.
    double x = 0.25, facing = 1.0, stride = 0.0;
};

FigurePose PoseAt(int frameIndex)
{
    // Wraps any frame, negative ones included, into 0..kCycle-1: frame -1 gives ((-1 % 240) + 240)
    // % 240 = 239.
    const int f = ((frameIndex % FigureScene::kCycle) + FigureScene::kCycle) % FigureScene::kCycle;
    // Each half of the cycle is 60 frames of walking, 30 of standing and 30 of turning, and the
    // two halves fill the 240 frames of kCycle.
    const double walkFrames = 60.0, stopFrames = 30.0, turnFrames = 30.0;
    FigurePose pose;
    auto walk = [&](double t, double from, double to, double facing) {
        pose.x = from + (to - from) * t;
        pose.facing = facing;
        pose.stride = std::sin(2.0 * kPi * t * 3.0); // three strides a walk
    };
    const double half = walkFrames + stopFrames + turnFrames;
    // Frames 120..239 run the same phases mirrored, from 0.75 back to 0.25 and facing left.
    const bool back = f >= half;
    const double g = back ? f - half : f;
    const double from = back ? 0.75 : 0.25, to = back ? 0.25 : 0.75, facing = back ? -1.0 : 1.0;
    if (g < walkFrames) {
        walk(g / walkFrames, from, to, facing);
    } else if (g < walkFrames + stopFrames) {
        walk(1.0, from, to, facing);
        // Standing keeps the end position; zeroing stride brings arms and legs to rest.
        pose.stride = 0.0;
    } else {
        pose.x = to;
        // Facing follows a cosine from +facing to -facing: at frame 15 of 30 it is 0, where Render
        // draws the figure at its narrowest.
        pose.facing = facing * std::cos(kPi * (g - walkFrames - stopFrames) / turnFrames);
    }
    return pose;
}

} // namespace

// Maps each pixel into figure space and takes the signed distance to the head circle, the torso
// capsule and two arm and two leg capsules; the nearest shape sets both alpha and colour.
void FigureScene::Render(int frameIndex, int width, int height, std::vector<uint8_t>& out)
{
    if (!StartScene(width, height, out))
        return;
    const FigurePose pose = PoseAt(frameIndex);
    const double size = 0.8 * height;                      // figure height in pixels
    // Because rows run bottom-up, the feet stand 8% of the height above the bottom row, and the
    // top of the head reaches 0.08 + 0.96 * 0.8 = 0.848 of the height.
    const double footX = pose.x * width, footY = 0.08 * height;
    // Dividing figure x by this shrinks the drawn width; at facing 0, midway through a turn, the
    // figure is 30% as wide.
    const double narrow = std::max(0.3, std::abs(pose.facing)); // side-on while turning
    // The sign flips when facing crosses zero, which mirrors the figure and switches to the darker
    // back shirt.
    const double dir = pose.facing >= 0.0 ? 1.0 : -1.0;
    const double armSwing = 0.45 * pose.stride, legSwing = 0.35 * pose.stride;
    // Softness in figure units, at least 1.2 pixels: at height 100, size is 80 and 0.004 * 80 =
    // 0.32, so softness is 1.2 / 80 = 0.015.
    const double softness = std::max(1.2, 0.004 * size) / size;
    // Skin, shirt (darker from behind), trousers.
    const double colours[3][3] = {{0.93, 0.74, 0.60},
                                  {dir > 0 ? 0.90 : 0.60, dir > 0 ? 0.35 : 0.22, 0.20},
                                  {0.20, 0.30, 0.62}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Figure space: feet at the origin, height 1, x mirrored and
            // narrowed by the facing.
            const Vec2 p{((x + 0.5) - footX) / size / narrow * dir, ((y + 0.5) - footY) / size};
            // A circle of radius 0.08 centred at 0.88, so the figure tops out at 0.96 of its unit
            // height.
            const double head = std::hypot(p.x, p.y - 0.88) - 0.08;
            const double torso = CapsuleDistance(p, {0.0, 0.50}, {0.0, 0.74}, 0.09);
            double arms = 1e9, legs = 1e9;
            for (int side = -1; side <= 1; side += 2) {
                // Each arm swings against the leg on its own side, and side = -1 and +1 mirror the
                // pair.
                const double a = side * armSwing, b = -side * legSwing;
                const Vec2 shoulder{0.0, 0.73}, hip{0.0, 0.50};
                // At angle 0 a limb hangs straight down from its joint and then rotates by the
                // swing; a leg of length 0.48 from the hip at 0.50 ends at y = 0.02.
                arms = std::min(arms, CapsuleDistance(p, shoulder, {shoulder.x + 0.28 * std::sin(a), shoulder.y - 0.28 * std::cos(a)}, 0.035));
                legs = std::min(legs, CapsuleDistance(p, hip, {hip.x + 0.48 * std::sin(b), hip.y - 0.48 * std::cos(b)}, 0.05));
            }
            const double body = std::min(torso, arms);
            const double d = std::min({head, body, legs});
            // Alpha is 1 from softness inside the nearest shape and falls to 0 at softness outside
            // it; at d = 0 it is 0.5.
            const double alpha = 1.0 - SmoothStep(-softness, softness, d);
            if (alpha <= 0.0)
                continue;
            // Exact equality tells which shape was nearest: a tie with the head picks the head,
            // and torso and arms share the shirt colour.
            const int part = d == head ? 0 : d == legs ? 2 : 1;
            // A little shading from the left so that the shape reads as solid.
            const double light = 0.8 + 0.2 * std::clamp(0.5 - p.x * 2.0 * dir, 0.0, 1.0);
            const double* colour = colours[part];
            PutPremultiplied(&out[(size_t(y) * size_t(width) + size_t(x)) * 4], colour[0] * light, colour[1] * light,
                             colour[2] * light, alpha);
        }
    }
}

// For an empty picture the constructor returns with texture_ still 0, so Ok() is false. A hardware
// size below the picture size, including the default 0, is raised to the picture size.
InputTexture::InputTexture(int width, int height, int hardwareWidth, int hardwareHeight, InputWrap wrap)
{
    if (width <= 0 || height <= 0)
        return;
    const int hwWidth = std::max(width, hardwareWidth);
    const int hwHeight = std::max(height, hardwareHeight);
    SavedTextureUpload saved;
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    // Zero-filled so that the part outside the picture is transparent.
    const std::vector<uint8_t> zeros(size_t(hwWidth) * size_t(hwHeight) * 4, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, hwWidth, hwHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, zeros.data());
    // Linear filtering without mipmaps keeps this single-level texture complete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Clamp and Mirror map to their GL modes; any other value falls through to GL_REPEAT.
    const GLint mode = wrap == InputWrap::Clamp ? GL_CLAMP_TO_EDGE : wrap == InputWrap::Mirror ? GL_MIRRORED_REPEAT : GL_REPEAT;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, mode);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, mode);
    // The picture size and the possibly larger hardware size are reported separately, so that a
    // reader can tell which part of the texture holds the picture.
    info_.Width = FFUInt32(width);
    info_.Height = FFUInt32(height);
    info_.HardwareWidth = FFUInt32(hwWidth);
    info_.HardwareHeight = FFUInt32(hwHeight);
    info_.Handle = texture_;
}

InputTexture::~InputTexture()
{
    if (texture_)
        glDeleteTextures(1, &texture_);
}

void InputTexture::Upload(const std::vector<uint8_t>& rgba)
{
    // Ignores the call when there is no texture or the buffer is smaller than width * height * 4
    // bytes. Only the picture area at (0, 0) is replaced, and the padding is left as it is.
    if (!texture_ || rgba.size() < size_t(info_.Width) * size_t(info_.Height) * 4)
        return;
    SavedTextureUpload saved;
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(info_.Width), GLsizei(info_.Height), GL_RGBA,
                    GL_UNSIGNED_BYTE, rgba.data());
}

// Width and height are kept even when creation fails, so Width() and Height() report the request
// while Ok() is false.
OutputTarget::OutputTarget(int width, int height, bool floatFormat) : width_(width), height_(height)
{
    if (width <= 0 || height <= 0)
        return;
    // Only the texture binding is saved here, because nothing is uploaded from client memory.
    GLint previousTexture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    SavedFramebuffers savedFramebuffers;
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexStorage2D(GL_TEXTURE_2D, 1, floatFormat ? GL_RGBA32F : GL_RGBA8, width, height);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Attaching takes the texture by name, so it need not stay bound for the framebuffer step.
    glBindTexture(GL_TEXTURE_2D, GLuint(previousTexture));
    glGenFramebuffers(1, &fbo_);
    // Binding GL_FRAMEBUFFER sets both the draw and the read binding; the guard restores both, on
    // the failure path as well.
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    // On an incomplete framebuffer both objects are deleted and zeroed, so Ok() is false and the
    // destructor deletes nothing.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        glDeleteFramebuffers(1, &fbo_);
        glDeleteTextures(1, &texture_);
        fbo_ = texture_ = 0;
        return;
    }
    // Storage from glTexStorage2D has undefined contents, so the target starts cleared to
    // transparent black.
    Clear();
}

OutputTarget::~OutputTarget()
{
    if (fbo_)
        glDeleteFramebuffers(1, &fbo_);
    if (texture_)
        glDeleteTextures(1, &texture_);
}

// Disables the scissor test so that the whole target is cleared; the clear colour and scissor
// switch are put back afterwards, and the framebuffer bindings by the guard.
void OutputTarget::Clear(float r, float g, float b, float a)
{
    if (!fbo_)
        return;
    SavedFramebuffers savedFramebuffers;
    GLfloat previousColor[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, previousColor);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo_);
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(previousColor[0], previousColor[1], previousColor[2], previousColor[3]);
    if (scissor)
        glEnable(GL_SCISSOR_TEST);
}

std::vector<uint8_t> OutputTarget::ReadPixels() const
{
    std::vector<uint8_t> pixels;
    if (!fbo_)
        return pixels;
    // RGBA8 rows are always a multiple of 4 bytes, so alignment 4 with row length 0 and no pack
    // buffer gives a tightly packed vector of width * height * 4 bytes.
    pixels.resize(size_t(width_) * size_t(height_) * 4);
    SavedFramebuffers savedFramebuffers;
    GLint packBuffer = 0, alignment = 4, rowLength = 0;
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(packBuffer));
    return pixels;
}

// Reading as GL_FLOAT leaves a float target's values unclamped for the check; FindInvalidPixel
// receives the pixels and the row width and applies the rule.
std::string OutputTarget::FirstInvalidPixel() const
{
    if (!fbo_)
        return std::string();
    std::vector<float> px(size_t(width_) * size_t(height_) * 4);
    SavedFramebuffers savedFramebuffers;
    GLint packBuffer = 0, alignment = 4;
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_FLOAT, px.data());
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(packBuffer));

    return FindInvalidPixel(px, width_);
}

} // namespace qhost
