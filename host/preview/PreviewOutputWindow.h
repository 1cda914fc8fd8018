// The preview's output alone, fullscreen on a monitor of its own (by default
// the last one: a projector or second screen when there is one), as a VJ
// sends the picture out while the panel stays on the laptop's screen. It
// shares the preview's GL objects and draws with the preview's picture
// drawer rules (fitted, over the checkerboard), leaving the preview's
// context current again after every frame.
#pragma once

#include "host/preview/PreviewDraw.h"

#include <memory>
#include <string>

struct GLFWwindow;

namespace qhost {

class OutputWindow {
public:
    ~OutputWindow() { Close(); }
    bool IsOpen() const { return window_ != nullptr; }
    // Fullscreen on monitor `number` (1-based; 0: the last), sharing
    // `main`'s objects; *message says where, or why not.
    bool Open(GLFWwindow* main, int number, std::string* message);
    void Close();
    // Shows `texture` (width x height of it); when `screenshot` is not empty,
    // also writes the window to it, with where the picture sits in *line
    // ("output at X,Y size WxH in WxH", from the top left) or why not.
    void Show(GLuint texture, int width, int height, const std::string& screenshot, std::string* line);

private:
    GLFWwindow* main_ = nullptr;
    GLFWwindow* window_ = nullptr;
    std::unique_ptr<PictureDrawer> drawer_; // its vertex array belongs to this window's context
};

} // namespace qhost
