/*
 * Draws the preview window's own pictures with two small GL programs. PictureDrawer shows a
 * texture, or two split at a divider for the A/B wipe, fitted into a rectangle over a
 * checkerboard. PanelRenderer draws Dear ImGui's draw data with its own buffers and font atlas.
 * Both need Init with the context current before drawing, and each draw call saves and restores
 * the GL state it touches through SavedDrawState, so the surrounding code finds its bindings
 * unchanged. PreviewShaders exposes the four shader sources by program and stage.
 */
#include "host/preview/PreviewDraw.h"

#include <GL/glew.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace qhost {

namespace {

// Returns the shader, or 0 with the compile log in error; the log is cut at 1023 characters.
GLuint CompileStage(GLenum stage, const char* source, std::string* error)
{
    const GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        *error = std::string("preview shader: ") + log;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// The fragment stage is compiled only if the vertex stage compiled; GL ignores glDeleteShader(0),
// so a failed vertex stage needs no separate branch.
GLuint LinkProgram(const char* vertex, const char* fragment, std::string* error)
{
    const GLuint vs = CompileStage(GL_VERTEX_SHADER, vertex, error);
    const GLuint fs = vs ? CompileStage(GL_FRAGMENT_SHADER, fragment, error) : 0;
    if (!fs) {
        glDeleteShader(vs);
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // Shaders deleted after linking stay attached until the program is deleted, so the program
    // keeps working.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        *error = std::string("preview program: ") + log;
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// A sampler object overrides the texture's own filtering and wrap settings, so plug-in textures
// are shown without changing their parameters. Clamping keeps linear filtering at the picture's
// edge from taking texels from the opposite side.
GLuint MakeSampler(GLenum filter)
{
    GLuint sampler = 0;
    glGenSamplers(1, &sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GLint(filter));
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GLint(filter));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return sampler;
}

// A triangle strip over the viewport; the picture's texels are scaled from
// the viewport's 0..1 because the texture may be larger than the picture.
const char* const kPictureVertex = R"(#version 410 core
uniform vec2 uScale;
uniform vec2 uLeftScale;
out vec2 vUv;
out vec2 vLeftUv;
void main()
{
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    vUv = corner * uScale;
    vLeftUv = corner * uLeftScale;
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Premultiplied colour over the checkerboard; the textures have one level,
// so explicit level 0 reads what texture() would without derivatives in the
// branch.
const char* const kPictureFragment = R"(#version 410 core
uniform sampler2D uPicture;
uniform sampler2D uLeft;
uniform float uDivider;
in vec2 vUv;
in vec2 vLeftUv;
out vec4 oColour;
void main()
{
    vec4 colour = gl_FragCoord.x < uDivider ? textureLod(uLeft, vLeftUv, 0.0) : textureLod(uPicture, vUv, 0.0);
    ivec2 square = ivec2(gl_FragCoord.xy) / 16;
    float check = ((square.x + square.y) & 1) == 0 ? 0.4 : 0.6;
    oColour = vec4(colour.rgb + (1.0 - colour.a) * check, 1.0);
}
)";

// ImGui vertices: pixel positions through uProjection, atlas coordinates, and a colour normalised
// from bytes. Locations 0 to 2 match the attribute pointers set in PanelRenderer::Init.
const char* const kPanelVertex = R"(#version 410 core
layout(location = 0) in vec2 aPosition;
layout(location = 1) in vec2 aUv;
layout(location = 2) in vec4 aColour;
uniform mat4 uProjection;
out vec2 vUv;
out vec4 vColour;
void main()
{
    vUv = aUv;
    vColour = aColour;
    gl_Position = uProjection * vec4(aPosition, 0.0, 1.0);
}
)";

// Each vertex colour multiplies its texel of whatever texture the command binds, the font atlas
// included.
const char* const kPanelFragment = R"(#version 410 core
uniform sampler2D uAtlas;
in vec2 vUv;
in vec4 vColour;
out vec4 oColour;
void main()
{
    oColour = vColour * texture(uAtlas, vUv);
}
)";

// Snapshots the program, vertex array, array buffer, viewport, blend and scissor enables, and the
// texture and sampler on units 0 and 1, and puts them back on destruction. Blend functions and the
// scissor box are not held here.
struct SavedDrawState {
    GLint program = 0, vertexArray = 0, activeTexture = 0, texture = 0, sampler = 0, arrayBuffer = 0;
    GLint texture1 = 0, sampler1 = 0;
    GLint viewport[4] = {};
    GLboolean blend = GL_FALSE, scissor = GL_FALSE;

    SavedDrawState()
    {
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
        // Texture and sampler bindings are read through the active unit, so the unit is switched
        // to read unit 1, then unit 0.
        glActiveTexture(GL_TEXTURE1);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture1);
        glGetIntegerv(GL_SAMPLER_BINDING, &sampler1);
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
        glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
        glGetIntegerv(GL_VIEWPORT, viewport);
        blend = glIsEnabled(GL_BLEND);
        scissor = glIsEnabled(GL_SCISSOR_TEST);
    }

    ~SavedDrawState()
    {
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, GLuint(texture1));
        glBindSampler(1, GLuint(sampler1));
        glActiveTexture(GL_TEXTURE0);
        glUseProgram(GLuint(program));
        glBindVertexArray(GLuint(vertexArray));
        glBindBuffer(GL_ARRAY_BUFFER, GLuint(arrayBuffer));
        glBindTexture(GL_TEXTURE_2D, GLuint(texture));
        glBindSampler(0, GLuint(sampler));
        // The original active unit is restored last, after the per-unit binds that needed units 1
        // and 0 to be active.
        glActiveTexture(GLenum(activeTexture));
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        blend ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
        scissor ? glEnable(GL_SCISSOR_TEST) : glDisable(GL_SCISSOR_TEST);
    }
};

} // namespace

// Built once on first call and kept for the process's lifetime.
const std::vector<PreviewShaderText>& PreviewShaders()
{
    static const std::vector<PreviewShaderText> shaders = {
        {"picture", "vert", kPictureVertex},
        {"picture", "frag", kPictureFragment},
        {"panel", "vert", kPanelVertex},
        {"panel", "frag", kPanelFragment},
    };
    return shaders;
}

// Largest rectangle of the picture's aspect inside area, centred. Example: 1920x1080 in a 1000x800
// area scales by 0.5208, giving 1000x562 at an offset of (0, 119). The epsilon keeps exact
// products such as 1280 x 0.5 from flooring to 639. Any empty size returns a default-constructed
// PixelRect.
PixelRect FitPicture(int pictureWidth, int pictureHeight, const PixelRect& area)
{
    PixelRect r;
    if (pictureWidth <= 0 || pictureHeight <= 0 || area.width <= 0 || area.height <= 0)
        return r;
    const double scale = std::min(double(area.width) / pictureWidth, double(area.height) / pictureHeight);
    r.width = std::clamp(int(std::floor(pictureWidth * scale + 1e-9)), 1, area.width);
    r.height = std::clamp(int(std::floor(pictureHeight * scale + 1e-9)), 1, area.height);
    r.x = area.x + (area.width - r.width) / 2;
    r.y = area.y + (area.height - r.height) / 2;
    return r;
}

// Names still 0 after a failed Init are ignored by GL's delete calls.
PictureDrawer::~PictureDrawer()
{
    glDeleteProgram(program_);
    glDeleteVertexArrays(1, &vertexArray_);
    glDeleteSamplers(1, &nearest_);
    glDeleteSamplers(1, &linear_);
}

bool PictureDrawer::Init(std::string* error)
{
    program_ = LinkProgram(kPictureVertex, kPictureFragment, error);
    if (!program_)
        return false;
    scaleLocation_ = glGetUniformLocation(program_, "uScale");
    leftScaleLocation_ = glGetUniformLocation(program_, "uLeftScale");
    dividerLocation_ = glGetUniformLocation(program_, "uDivider");
    // The sampler uniforms are set once: the picture reads unit 0, the wipe's left side reads unit
    // 1.
    glUseProgram(program_);
    glUniform1i(glGetUniformLocation(program_, "uPicture"), 0);
    glUniform1i(glGetUniformLocation(program_, "uLeft"), 1);
    glUseProgram(0);
    glGenVertexArrays(1, &vertexArray_);
    glBindVertexArray(vertexArray_); // a name is an object only once bound
    glBindVertexArray(0);
    nearest_ = MakeSampler(GL_NEAREST);
    linear_ = MakeSampler(GL_LINEAR);
    return true;
}

namespace {

// The part of a texture's allocation the picture takes, bound to `unit`.
void BindPicture(GLenum unit, GLuint texture, GLuint sampler, int width, int height, GLint scaleLocation)
{
    GLint textureWidth = 0, textureHeight = 0;
    glActiveTexture(unit);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindSampler(unit - GL_TEXTURE0, sampler);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &textureWidth);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &textureHeight);
    glUniform2f(scaleLocation, float(width) / float(std::max(textureWidth, 1)),
                float(height) / float(std::max(textureHeight, 1)));
}

} // namespace

// Nearest filtering at exactly 1:1 keeps pixels unsmoothed; any scaling uses linear filtering.
// Blending is off because the shader composites onto the checkerboard and writes an opaque colour.
void PictureDrawer::Draw(const PictureLayers& layers, int width, int height, const PixelRect& target)
{
    if (target.width <= 0 || target.height <= 0)
        return;
    const SavedDrawState saved;
    const bool oneToOne = target.width == width && target.height == height;
    const GLuint sampler = oneToOne ? nearest_ : linear_;
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glViewport(target.x, target.y, target.width, target.height);
    glUseProgram(program_);
    // With no left layer, unit 1 gets the picture as well and the divider is -1. gl_FragCoord.x is
    // never below -1, so the whole rectangle reads the picture. The divider is in window pixels,
    // since it is compared with gl_FragCoord.x.
    const bool wipe = layers.left != 0;
    BindPicture(GL_TEXTURE1, wipe ? layers.left : layers.picture, sampler, width, height, leftScaleLocation_);
    BindPicture(GL_TEXTURE0, layers.picture, sampler, width, height, scaleLocation_);
    glUniform1f(dividerLocation_, wipe ? float(layers.divider) : -1.0f);
    glBindVertexArray(vertexArray_);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

PanelRenderer::~PanelRenderer()
{
    glDeleteProgram(program_);
    glDeleteVertexArrays(1, &vertexArray_);
    glDeleteBuffers(1, &vertices_);
    glDeleteBuffers(1, &indices_);
    glDeleteTextures(1, &font_);
    glDeleteSamplers(1, &sampler_);
}

bool PanelRenderer::Init(std::string* error)
{
    program_ = LinkProgram(kPanelVertex, kPanelFragment, error);
    if (!program_)
        return false;
    projectionLocation_ = glGetUniformLocation(program_, "uProjection");
    glUseProgram(program_);
    glUniform1i(glGetUniformLocation(program_, "uAtlas"), 0);
    glUseProgram(0);

    glGenVertexArrays(1, &vertexArray_);
    glGenBuffers(1, &vertices_);
    glGenBuffers(1, &indices_);
    // The element buffer binding is stored in the vertex array object, but the array buffer
    // binding is not; only the attribute pointers keep it. That is why Render binds vertices_
    // again before uploading.
    glBindVertexArray(vertexArray_);
    glBindBuffer(GL_ARRAY_BUFFER, vertices_);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices_);
    const GLsizei stride = sizeof(ImDrawVert);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(ImDrawVert, pos)));
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(ImDrawVert, uv)));
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, reinterpret_cast<void*>(offsetof(ImDrawVert, col)));
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    ImGuiIO& io = ImGui::GetIO();
    // The atlas is uploaded once as RGBA8. Its ID is stored in the atlas, so draw commands that
    // use the font carry font_ as their TextureId, and Render binds that.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    glGenTextures(1, &font_);
    glBindTexture(GL_TEXTURE_2D, font_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(font_)));
    sampler_ = MakeSampler(GL_LINEAR);
    return true;
}

// Nothing is drawn for missing or empty draw data or a zero-sized framebuffer. The blend
// equations, blend functions and scissor box are saved here because SavedDrawState does not cover
// them.
void PanelRenderer::Render(const ImDrawData* data, int framebufferWidth, int framebufferHeight)
{
    if (!data || data->CmdListsCount == 0 || framebufferWidth <= 0 || framebufferHeight <= 0)
        return;
    const SavedDrawState saved;
    GLint blendSrcRgb = 0, blendDstRgb = 0, blendSrcAlpha = 0, blendDstAlpha = 0, equationRgb = 0, equationAlpha = 0;
    glGetIntegerv(GL_BLEND_SRC_RGB, &blendSrcRgb);
    glGetIntegerv(GL_BLEND_DST_RGB, &blendDstRgb);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &blendSrcAlpha);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &blendDstAlpha);
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &equationRgb);
    glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &equationAlpha);
    GLint scissorBox[4] = {};
    glGetIntegerv(GL_SCISSOR_BOX, scissorBox);

    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // Colour blends by source alpha, while alpha adds the full source alpha over what remains.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_SCISSOR_TEST);
    glViewport(0, 0, framebufferWidth, framebufferHeight);

    const float l = data->DisplayPos.x, r = data->DisplayPos.x + data->DisplaySize.x;
    const float t = data->DisplayPos.y, b = data->DisplayPos.y + data->DisplaySize.y;
    // An orthographic projection that turns ImGui's top-left pixel space into clip space. With
    // DisplayPos (0, 0) and size 1280x720, x 0 maps to -1, x 1280 to +1, y 0 to +1 and y 720 to
    // -1.
    const float projection[16] = {2.0f / (r - l), 0, 0, 0, 0, 2.0f / (t - b), 0, 0, 0, 0, -1, 0,
                                  (r + l) / (l - r), (t + b) / (b - t), 0, 1};
    glUseProgram(program_);
    glUniformMatrix4fv(projectionLocation_, 1, GL_FALSE, projection);
    glBindVertexArray(vertexArray_);
    glBindBuffer(GL_ARRAY_BUFFER, vertices_);
    glBindSampler(0, sampler_);

    const ImVec2 clipOffset = data->DisplayPos;
    const ImVec2 clipScale = data->FramebufferScale;
    for (int n = 0; n < data->CmdListsCount; ++n) {
        const ImDrawList* list = data->CmdLists[n];
        const long vertexBytes = long(list->VtxBuffer.Size) * long(sizeof(ImDrawVert));
        const long indexBytes = long(list->IdxBuffer.Size) * long(sizeof(ImDrawIdx));
        // Storage only grows (doubling), so a steady panel reuses it.
        if (vertexBytes > vertexCapacity_) {
            vertexCapacity_ = std::max(vertexBytes, vertexCapacity_ * 2);
            glBufferData(GL_ARRAY_BUFFER, vertexCapacity_, nullptr, GL_STREAM_DRAW);
        }
        if (indexBytes > indexCapacity_) {
            indexCapacity_ = std::max(indexBytes, indexCapacity_ * 2);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, indexCapacity_, nullptr, GL_STREAM_DRAW);
        }
        glBufferSubData(GL_ARRAY_BUFFER, 0, vertexBytes, list->VtxBuffer.Data);
        glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, indexBytes, list->IdxBuffer.Data);
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback)
                continue;
            // Each clip rectangle becomes framebuffer pixels, and commands clipped to nothing are
            // skipped. Commands with a user callback are skipped rather than called.
            const float x0 = (cmd.ClipRect.x - clipOffset.x) * clipScale.x;
            const float y0 = (cmd.ClipRect.y - clipOffset.y) * clipScale.y;
            const float x1 = (cmd.ClipRect.z - clipOffset.x) * clipScale.x;
            const float y1 = (cmd.ClipRect.w - clipOffset.y) * clipScale.y;
            if (x1 <= x0 || y1 <= y0)
                continue;
            // GL's scissor origin is at the bottom left: at a framebuffer height of 720, rows
            // 100..200 from the top become y 520 with height 100.
            glScissor(int(x0), int(float(framebufferHeight) - y1), int(x1 - x0), int(y1 - y0));
            glBindTexture(GL_TEXTURE_2D, GLuint(reinterpret_cast<intptr_t>(cmd.TextureId)));
            glDrawElements(GL_TRIANGLES, GLsizei(cmd.ElemCount), sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                           reinterpret_cast<void*>(intptr_t(cmd.IdxOffset * sizeof(ImDrawIdx))));
        }
    }
    // The blend state and scissor box saved at the top are put back; SavedDrawState restores the
    // rest when it goes out of scope.
    glBlendEquationSeparate(GLenum(equationRgb), GLenum(equationAlpha));
    glBlendFuncSeparate(GLenum(blendSrcRgb), GLenum(blendDstRgb), GLenum(blendSrcAlpha), GLenum(blendDstAlpha));
    glScissor(scissorBox[0], scissorBox[1], scissorBox[2], scissorBox[3]);
}

} // namespace qhost
