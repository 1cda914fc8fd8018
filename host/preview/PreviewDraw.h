// What the preview draws itself: pictures (the plug-in's output, its input)
// scaled into a rectangle of the window, and the Dear ImGui panel. Every GL
// object is made once in Init; a frame only binds, uploads and draws, and
// puts back what it changed (program, vertex array, texture unit 0, sampler,
// blend, scissor, viewport). Needs the GL context current for its whole life.
#pragma once

#include <string>
#include <vector>

typedef unsigned int GLuint;
struct ImDrawData;

namespace qhost {

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0; // from the bottom left, in framebuffer pixels
};

// The largest rectangle of the picture's aspect that fits `area` (larger
// than the picture too), centred, in whole pixels.
PixelRect FitPicture(int pictureWidth, int pictureHeight, const PixelRect& area);

// What PictureDrawer draws: `picture`, or a wipe with `left` shown left of
// framebuffer column `divider` and `picture` from it on.
struct PictureLayers {
    GLuint picture = 0;
    GLuint left = 0; // 0: no wipe
    int divider = 0;
};

// The preview's GLSL, stage by stage ("vert" or "frag"), for validation.
struct PreviewShaderText {
    const char* name;
    const char* stage;
    const char* text;
};
const std::vector<PreviewShaderText>& PreviewShaders();

class PictureDrawer {
public:
    ~PictureDrawer();
    bool Init(std::string* error);
    // Draws the layers' textures (their lower-left width x height texels,
    // premultiplied) opaque into `target` of the bound draw framebuffer, over
    // a grey checkerboard of 16-pixel squares (0.4 and 0.6, counted from the
    // framebuffer's lower left), so that alpha shows. An opaque pixel at 1:1
    // is the texel, bit for bit. One pass, whatever the layers.
    void Draw(const PictureLayers& layers, int width, int height, const PixelRect& target);
    void Draw(GLuint texture, int width, int height, const PixelRect& target)
    {
        Draw(PictureLayers{texture, 0, 0}, width, height, target);
    }

private:
    GLuint program_ = 0, vertexArray_ = 0, nearest_ = 0, linear_ = 0;
    int scaleLocation_ = -1, leftScaleLocation_ = -1, dividerLocation_ = -1;
};

class PanelRenderer {
public:
    ~PanelRenderer();
    // Also uploads the font atlas of the current ImGui context.
    bool Init(std::string* error);
    void Render(const ImDrawData* data, int framebufferWidth, int framebufferHeight);

private:
    GLuint program_ = 0, vertexArray_ = 0, vertices_ = 0, indices_ = 0, font_ = 0, sampler_ = 0;
    int projectionLocation_ = -1;
    long vertexCapacity_ = 0, indexCapacity_ = 0; // bytes
};

} // namespace qhost
