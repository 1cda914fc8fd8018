/*
 * Lays out and steers the preview picture. ViewState holds the view mode, whether the panel is
 * shown and the wipe position. LayOut turns that state into framebuffer rectangles, with the
 * picture fitted beside the panel, and FollowMouse drags the divider using those rectangles.
 * DrawWipeMarks and StatusLine draw over the result on Dear ImGui's foreground list, converting
 * bottom-up framebuffer pixels to top-down points.
 */
#include "host/preview/PreviewView.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace qhost {

namespace {

bool Inside(const PixelRect& r, double x, double yFromBottom)
{
    // Half-open on both axes, with y measured up from the bottom as PixelRect uses it.
    return x >= r.x && x < r.x + r.width && yFromBottom >= r.y && yFromBottom < r.y + r.height;
}

// A framebuffer rectangle (from the bottom) as Dear ImGui's top-left corner.
ImVec2 TopLeft(const PixelRect& r, int framebufferHeight, float scale)
{
    // Turns the rectangle's top edge into a distance from the top: framebuffer 720 high, rectangle
    // y 40 and height 600 gives 80 pixels, then divided by scale into points.
    return ImVec2(float(r.x) / scale, float(framebufferHeight - r.y - r.height) / scale);
}

void Label(ImDrawList* list, ImVec2 at, const char* text)
{
    const ImVec2 size = ImGui::CalcTextSize(text);
    const ImVec2 pad(6.0f, 3.0f);
    list->AddRectFilled(at, ImVec2(at.x + size.x + 2 * pad.x, at.y + size.y + 2 * pad.y), IM_COL32(0, 0, 0, 190));
    list->AddText(ImVec2(at.x + pad.x, at.y + pad.y), IM_COL32(255, 255, 255, 255), text);
}

} // namespace

void ViewState::SetWipe(double position)
{
    wipe_ = std::clamp(position, 0.0, 1.0);
}

ViewLayout ViewState::LayOut(int fbWidth, int fbHeight, int panelPixels, int pictureWidth, int pictureHeight) const
{
    ViewLayout l;
    // A hidden panel takes no width, and a panel wider than the framebuffer is cut to it, so the
    // area's width never goes negative.
    const int panel = panelShown_ ? std::min(panelPixels, fbWidth) : 0;
    l.area = PixelRect{panel, 0, std::max(fbWidth - panel, 0), fbHeight};
    l.picture = FitPicture(pictureWidth, pictureHeight, l.area);
    // For example, a picture at x 360 that is 640 wide, with wipe 0.5, puts the divider at column
    // 680.
    l.divider = l.picture.x + int(std::lround(wipe_ * l.picture.width));
    return l;
}

void ViewState::FollowMouse(bool pressed, double x, double y, int fbHeight, const ViewLayout& layout)
{
    if (!pressed || view_ != View::Split) {
        dragging_ = false;
        return;
    }
    // The press must start on the picture, but once dragging starts the divider follows the mouse
    // anywhere, with SetWipe clamping it to the picture's edges.
    if (!dragging_ && !Inside(layout.picture, x, fbHeight - y))
        return;
    dragging_ = true;
    if (layout.picture.width > 0)
        SetWipe((x - layout.picture.x) / layout.picture.width);
}

void DrawWipeMarks(const ViewLayout& layout, int fbHeight, float scale)
{
    ImDrawList* list = ImGui::GetForegroundDrawList();
    const ImVec2 top = TopLeft(layout.picture, fbHeight, scale);
    const float height = float(layout.picture.height) / scale, width = float(layout.picture.width) / scale;
    const float x = float(layout.divider) / scale;
    list->AddLine(ImVec2(x, top.y), ImVec2(x, top.y + height), IM_COL32(255, 255, 255, 230), 2.0f);
    const float margin = 8.0f;
    Label(list, ImVec2(top.x + margin, top.y + height - 32.0f), "A  input");
    // 12 is twice Label's 6-point pad, so the B label ends one margin in from the picture's right
    // edge.
    const float bWidth = ImGui::CalcTextSize("B  output").x + 12.0f;
    Label(list, ImVec2(top.x + width - bWidth - margin, top.y + height - 32.0f), "B  output");
}

void StatusLine::Show(const std::string& line)
{
    repeats_ = line == text_ ? repeats_ + 1 : 1;
    text_ = line;
}

// Drawn on the foreground list rather than as a window, so that it shows in
// the very frame that raises it (a new window waits a frame to size itself).
void StatusLine::Draw(const ViewLayout& layout, int fbHeight, float scale)
{
    // As wide as the window beside the panel, from the picture's top edge.
    const PixelRect strip{layout.area.x, layout.picture.y, layout.area.width, layout.picture.height};
    if (text_.empty() || strip.width <= 0)
        return;
    const std::string shown = repeats_ > 1 ? text_ + " (x" + std::to_string(repeats_) + ")" : text_;
    const char* const close = "[x]";
    const float pad = 6.0f, width = float(strip.width) / scale;
    const ImVec2 closeSize = ImGui::CalcTextSize(close);
    // Leaves room for [x] and three pads beside the text; the floor of 1 keeps wrapping defined on
    // a very narrow strip.
    const float wrap = std::max(width - 3.0f * pad - closeSize.x, 1.0f);
    const ImVec2 textSize = ImGui::CalcTextSize(shown.c_str(), nullptr, false, wrap);
    const ImVec2 at = TopLeft(strip, fbHeight, scale);
    const ImVec2 end(at.x + width, at.y + textSize.y + 2.0f * pad);
    ImDrawList* list = ImGui::GetForegroundDrawList();
    list->AddRectFilled(at, end, IM_COL32(140, 20, 20, 255));
    const ImU32 white = IM_COL32(255, 255, 255, 255);
    list->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(at.x + pad, at.y + pad), white, shown.c_str(),
                  nullptr, wrap);
    const ImVec2 closeAt(end.x - pad - closeSize.x, at.y + pad);
    list->AddText(closeAt, white, close);
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // MousePos and closeAt are both in points, so the hit test needs no scaling.
    if (ImGui::IsMouseClicked(0) && mouse.x >= closeAt.x && mouse.x < closeAt.x + closeSize.x &&
        mouse.y >= closeAt.y && mouse.y < closeAt.y + closeSize.y)
        text_.clear();
}

} // namespace qhost
