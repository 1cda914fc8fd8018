// How the preview shows its picture: output, input, or an A/B wipe of the
// two with a divider the mouse drags; the panel beside it or hidden; the
// picture fitted to what is left of the window at its own aspect; and a
// status line over it for what went wrong, kept until dismissed.
#pragma once

#include "host/preview/PreviewDraw.h"

#include <string>

namespace qhost {

enum class View { Output, Input, Split };

struct ViewLayout {
    PixelRect area;    // the window beside the panel
    PixelRect picture; // the picture fitted into area
    int divider = 0;   // Split: the first framebuffer column of the output
};

class ViewState {
public:
    View Mode() const { return view_; }
    void SetMode(View view) { view_ = view; }
    bool PanelShown() const { return panelShown_; }
    double Wipe() const { return wipe_; }

    // i: input and output in turn (from the wipe: the input); v: the wipe
    // and the output in turn; h: the panel shown or hidden.
    void ToggleInput() { view_ = view_ == View::Input ? View::Output : View::Input; }
    void ToggleSplit() { view_ = view_ == View::Split ? View::Output : View::Split; }
    void TogglePanel() { panelShown_ = !panelShown_; }
    // The divider at `position` (0..1) of the picture's width.
    void SetWipe(double position);

    // `panelPixels`: the panel's width in framebuffer pixels when shown.
    ViewLayout LayOut(int framebufferWidth, int framebufferHeight, int panelPixels, int pictureWidth,
                      int pictureHeight) const;
    // The mouse at framebuffer (x, y from the top) with its button `pressed`:
    // a press on the picture in the wipe takes the divider along until release.
    void FollowMouse(bool pressed, double x, double y, int framebufferHeight, const ViewLayout& layout);

private:
    View view_ = View::Output;
    bool panelShown_ = true;
    bool dragging_ = false;
    double wipe_ = 0.5;
};

// The wipe's divider and its "A input" / "B output" labels, over the picture
// (Dear ImGui's foreground list; framebuffer pixels to points by `scale`).
void DrawWipeMarks(const ViewLayout& layout, int framebufferHeight, float scale);

class StatusLine {
public:
    // Replaces what is shown; the same line again counts up.
    void Show(const std::string& line);
    void Dismiss() { text_.clear(); }
    bool Shown() const { return !text_.empty(); }
    // A strip across the window beside the panel, from the picture's top
    // edge down; its [x] dismisses it.
    void Draw(const ViewLayout& layout, int framebufferHeight, float scale);

private:
    std::string text_;
    int repeats_ = 0;
};

} // namespace qhost
