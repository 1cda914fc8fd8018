// What the preview's window shows each pass and its screenshots.
#include "host/core/GLState.h"
#include "host/core/Png.h"
#include "host/preview/PreviewSession.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>

#include <cstdio>

namespace qhost {

namespace {

// The panel's background, as Dear ImGui's dark style has it.
constexpr float kPanelGrey = 0.06f;

void ClearRects(const std::vector<PixelRect>& rects, float grey)
{
    glClearColor(grey, grey, grey, 1.0f);
    glEnable(GL_SCISSOR_TEST);
    for (const PixelRect& r : rects) {
        if (r.width <= 0 || r.height <= 0)
            continue;
        glScissor(r.x, r.y, r.width, r.height);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
}

// The parts of `area` around `picture`.
std::vector<PixelRect> Margins(const PixelRect& area, const PixelRect& picture)
{
    const int top = picture.y + picture.height, right = picture.x + picture.width;
    return {
        {area.x, area.y, area.width, picture.y - area.y},
        {area.x, top, area.width, area.y + area.height - top},
        {area.x, picture.y, picture.x - area.x, picture.height},
        {right, picture.y, area.x + area.width - right, picture.height},
    };
}

} // namespace

void PreviewSession::DrawWindow()
{
    LayOutPanel();
    PaintWindow();
}

// The layout and the panel's widgets on the CPU; PaintWindow draws them.
void PreviewSession::LayOutPanel()
{
    glfwGetFramebufferSize(window_, &framebufferWidth_, &framebufferHeight_);
    int windowWidth = 0, windowHeight = 0;
    glfwGetWindowSize(window_, &windowWidth, &windowHeight);
    const int panel =
        windowWidth > 0 ? kPreviewPanelWidth * framebufferWidth_ / windowWidth : kPreviewPanelWidth;
    layout_ = view_.LayOut(framebufferWidth_, framebufferHeight_, panel, o_.width, o_.height);
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    if (view_.PanelShown())
        BuildPanel();
    BuildOverlay();
    ImGui::Render();
}

// Every pixel is written once: the panel's background and the margins are
// cleared, the picture is one pass over its rectangle, and only the panel's
// widgets and the marks over the picture blend.
void PreviewSession::PaintWindow()
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, framebufferWidth_, framebufferHeight_);
    ClearRects({PixelRect{0, 0, layout_.area.x, framebufferHeight_}}, kPanelGrey);
    ClearRects(Margins(layout_.area, layout_.picture), 0.0f);
    DrawPictures();
    panel_.Render(ImGui::GetDrawData(), framebufferWidth_, framebufferHeight_);
}

void PreviewSession::DrawPictures()
{
    PictureLayers layers{output_->Texture(), 0, 0};
    if (view_.Mode() == View::Input)
        layers.picture = input_->Handle();
    if (view_.Mode() == View::Split) {
        layers.left = input_->Handle();
        layers.divider = layout_.divider;
    }
    pictures_.Draw(layers, o_.width, o_.height, layout_.picture);
}

// The whole window as it is about to be shown; the line says where the
// picture sits in it, from the top left.
void PreviewSession::WriteScreenshot(const std::string& path)
{
    const int width = framebufferWidth_, height = framebufferHeight_;
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    for (size_t i = 3; i < pixels.size(); i += 4)
        pixels[i] = 255;
    std::string error;
    if (!WritePng(path, width, height, pixels, &error)) {
        Fault("screenshot: " + error);
        return;
    }
    const PixelRect& r = layout_.picture;
    const int top = height - r.y - r.height;
    Say("screenshot " + path + ": frame " + std::to_string(transport_.Frames() - 1) + ", output at " + std::to_string(r.x) + "," +
        std::to_string(top) + " size " + std::to_string(r.width) + "x" + std::to_string(r.height) + " in " +
        std::to_string(width) + "x" + std::to_string(height));
}

void PreviewSession::ToggleOutputWindow()
{
    if (outputWindow_.IsOpen()) {
        outputWindow_.Close();
        Say("output window closed");
        return;
    }
    std::string message;
    if (outputWindow_.Open(window_, o_.monitor, &message))
        Say(message);
    else
        Alert(message);
}

void PreviewSession::ShowOutputWindow()
{
    std::string line;
    outputWindow_.Show(output_->Texture(), o_.width, o_.height, outputShot_, &line);
    if (outputShot_.empty())
        return;
    if (line.rfind("output at ", 0) == 0)
        Say("screenshot-output " + outputShot_ + ": frame " + std::to_string(transport_.Frames() - 1) + ", " + line);
    else
        Fault("screenshot-output " + outputShot_ + ": " + (line.empty() ? "no output window (f opens it)" : line));
    outputShot_.clear();
}

void PreviewSession::MeasureBench()
{
    const int width = framebufferWidth_, height = framebufferHeight_;
    bench_.Measure(
        width, height,
        [&] { pictures_.Draw(output_->Texture(), o_.width, o_.height, PixelRect{0, 0, width, height}); },
        [this] { LayOutPanel(); }, [this] { PaintWindow(); });
}

void PreviewSession::PrintBench()
{
    if (o_.bench)
        bench_.Print(framebufferWidth_, framebufferHeight_, view_.PanelShown(), layout_.picture.width,
                     layout_.picture.height);
}

} // namespace qhost
