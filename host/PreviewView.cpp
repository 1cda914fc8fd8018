/*
 * Lays out the preview window and drives the A/B wipe between the input and output pictures.
 * LayOut reserves the side panel when it is shown, fits the picture into the remaining area and
 * turns the wipe fraction into a divider column. FollowMouse moves that fraction while the mouse
 * drags in split view. DrawWipeMarks and StatusLine draw on top with Dear ImGui. Layout rectangles
 * are in framebuffer pixels counted from the bottom, while ImGui takes points from the top, so
 * drawing converts through TopLeft and the scale.
 */
#include "host/PreviewView.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace qhost {

namespace {

bool Inside(const PixelRect& r, double x, double yFromBottom)
{
    // Half-open bounds: a point on the right or top edge counts as outside.
    return x >= r.x && x < r.x + r.width && yFromBottom >= r.y && yFromBottom < r.y + r.height;
}

// A framebuffer rectangle (from the bottom) as Dear ImGui's top-left corner.
ImVec2 TopLeft(const PixelRect& r, int framebufferHeight, float scale)
{
    // Flips y and divides by scale: with a framebuffer height of 1000, a rectangle at y 100 with
    // height 400 has its top at 500 pixels, which is 250 points at scale 2.
    return ImVec2(float(r.x) / scale, float(framebufferHeight - r.y - r.height) / scale);
}

void Label(ImDrawList* list, ImVec2 at, const char* text)
{
    const ImVec2 size = ImGui::CalcTextSize(text);
    const ImVec2 pad(6.0f, 3.0f);
    // A dark translucent box the size of the text plus padding keeps the label readable over any
    // picture.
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
    // Clamping the panel to the framebuffer width, together with std::max below, keeps the area
    // width from going negative.
    const int panel = panelShown_ ? std::min(panelPixels, fbWidth) : 0;
    l.area = PixelRect{panel, 0, std::max(fbWidth - panel, 0), fbHeight};
    l.picture = FitPicture(pictureWidth, pictureHeight, l.area);
    // For example, a fitted picture at x 400 that is 1200 wide, with wipe 0.25, puts the divider
    // at 700.
    l.divider = l.picture.x + int(std::lround(wipe_ * l.picture.width));
    return l;
}

void ViewState::FollowMouse(bool pressed, double x, double y, int fbHeight, const ViewLayout& layout)
{
    // A release, or any view other than split, ends the drag.
    if (!pressed || view_ != View::Split) {
        dragging_ = false;
        return;
    }
    // A drag starts only with a press inside the picture, with y flipped to count from the bottom.
    // Once dragging, the wipe follows the pointer even outside the picture, and SetWipe clamps the
    // fraction to 0..1.
    if (!dragging_ && !Inside(layout.picture, x, fbHeight - y))
        return;
    dragging_ = true;
    // Guards the division when the picture has no width.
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
    // Labels sit 32 points above the picture's bottom edge. A is placed at the left; B is
    // right-aligned using its text width plus the label's 12 points of horizontal padding.
    Label(list, ImVec2(top.x + margin, top.y + height - 32.0f), "A  input");
    const float bWidth = ImGui::CalcTextSize("B  output").x + 12.0f;
    Label(list, ImVec2(top.x + width - bWidth - margin, top.y + height - 32.0f), "B  output");
}

void StatusLine::Show(const std::string& line)
{
    // Repeating the same message counts it instead of replacing it, so Draw can show e.g. "cannot
    // save (x3)".
    repeats_ = line == text_ ? repeats_ + 1 : 1;
    text_ = line;
}

void StatusLine::Draw(const PixelRect& picture, int fbHeight, float scale)
{
    if (text_.empty() || picture.width <= 0)
        return;
    ImGui::SetNextWindowPos(TopLeft(picture, fbHeight, scale));
    // A height of 0 lets ImGui size the window to its wrapped text, and the window spans the
    // picture's full width.
    ImGui::SetNextWindowSize(ImVec2(float(picture.width) / scale, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.55f, 0.08f, 0.08f, 1.0f));
    ImGui::Begin("status", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing);
    if (ImGui::SmallButton("x"))
        text_.clear();
    ImGui::SameLine();
    // A wrap position of 0 wraps at the window's right edge.
    ImGui::PushTextWrapPos(0.0f);
    if (repeats_ > 1)
        ImGui::Text("%s (x%d)", text_.c_str(), repeats_);
    else
        ImGui::TextUnformatted(text_.c_str());
    ImGui::PopTextWrapPos();
    ImGui::End();
    ImGui::PopStyleColor();
}

} // namespace qhost
