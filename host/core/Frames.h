// The host's pictures: a deterministic moving test scene, the input texture a
// host hands to a plug-in, the framebuffer it renders into and PNG output.
// Pixel buffers are RGBA8, premultiplied, rows bottom-up as GL stores them.
#pragma once

#include "ffgl/FFGL.h"
#include "host/core/Png.h"

#include <cstdint>
#include <string>
#include <vector>

typedef unsigned int GLuint;

namespace qhost {

struct TestScene {
    // A soft-edged disc with a colour gradient and partial alpha at its rim,
    // moving over a fully transparent background. Same frame, same bytes.
    static void Render(int frameIndex, int width, int height, std::vector<uint8_t>& rgbaPremultiplied);
};

// A figure-like silhouette on transparency for the person features (mask,
// motion, debris): it walks, stops, turns round, walks back and turns again,
// over a cycle of FigureScene::kCycle frames. Same frame, same bytes.
struct FigureScene {
    static constexpr int kCycle = 240;
    static void Render(int frameIndex, int width, int height, std::vector<uint8_t>& rgbaPremultiplied);
};

// How the input texture wraps: GL's default, REPEAT, is what hosts that set
// nothing hand over.
enum class InputWrap { Repeat, Clamp, Mirror };

// A GL_TEXTURE_2D of hardware size holding a width x height picture in its
// lower-left corner; the rest stays transparent. Hardware size 0 means "same
// as the picture". Its wrap mode is GL's default, REPEAT, unless asked
// otherwise: hosts that never set one hand their textures over like that.
// Needs the GL context current for its whole life.
class InputTexture {
public:
    InputTexture(int width, int height, int hardwareWidth = 0, int hardwareHeight = 0,
                 InputWrap wrap = InputWrap::Repeat);
    ~InputTexture();
    InputTexture(const InputTexture&) = delete;
    InputTexture& operator=(const InputTexture&) = delete;

    bool Ok() const { return texture_ != 0; }
    // width * height * 4 bytes, bottom-up rows.
    void Upload(const std::vector<uint8_t>& rgbaPremultiplied);
    const FFGLTextureStruct& Texture() const { return info_; }
    GLuint Handle() const { return texture_; }

private:
    GLuint texture_ = 0;
    FFGLTextureStruct info_{};
};

// An RGBA8 (or 32-bit float) framebuffer of width x height the plug-in draws into.
class OutputTarget {
public:
    OutputTarget(int width, int height, bool floatFormat = false);
    ~OutputTarget();
    OutputTarget(const OutputTarget&) = delete;
    OutputTarget& operator=(const OutputTarget&) = delete;

    bool Ok() const { return fbo_ != 0; }
    GLuint Fbo() const { return fbo_; }
    GLuint Texture() const { return texture_; }
    int Width() const { return width_; }
    int Height() const { return height_; }

    void Clear(float r = 0.0f, float g = 0.0f, float b = 0.0f, float a = 0.0f);
    // width * height * 4 bytes, bottom-up rows as GL gives them.
    std::vector<uint8_t> ReadPixels() const;
    // The first pixel that is not valid premultiplied colour by the one rule
    // of PixelRules.h, read back as floats, described as "(x, y) = (r, g, b,
    // a)" with y counted from the bottom; empty when every pixel is valid.
    std::string FirstInvalidPixel() const;

private:
    int width_ = 0, height_ = 0;
    GLuint texture_ = 0;
    GLuint fbo_ = 0;
};

} // namespace qhost
