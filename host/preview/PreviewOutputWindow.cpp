/*
 * Puts the preview's output alone in a second GLFW window, fullscreen on a chosen monitor, and
 * draws the preview's output texture there each frame. The window shares the main window's GL
 * objects and has its own PictureDrawer. Each method that makes the output window's context
 * current makes the main window's context current again before it returns, so callers can go on
 * assuming the preview context. A key only sets the window's close flag; the next Show sees the
 * flag and closes the window.
 */
#include "host/preview/PreviewOutputWindow.h"

#include "host/core/Png.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <vector>

namespace qhost {

namespace {

// Keys on the output window: f and Esc close it, and nothing else happens
// there (a stray key on the projector's window must not end the show).
extern "C" void OutputWindowKey(GLFWwindow* window, int key, int, int action, int)
{
    // Only a press counts, so key repeats and releases do nothing.
    if (action == GLFW_PRESS && (key == GLFW_KEY_F || key == GLFW_KEY_ESCAPE))
        glfwSetWindowShouldClose(window, GLFW_TRUE);
}

void WriteWindow(int width, int height, const std::string& path, std::string* error)
{
    // The byte count is computed in size_t so that width times height times 4 is not multiplied in
    // int.
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    // This reads the back buffer before the swap, which still holds the frame just drawn.
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    WritePng(path, width, height, pixels, error);
}

} // namespace

bool OutputWindow::Open(GLFWwindow* main, int number, std::string* message)
{
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    // With 2 monitors: number 1 picks monitors[0], number 0 (or any number below 1) picks
    // monitors[1], and number 3 is refused.
    if (count == 0 || number > count) {
        *message = "no monitor " + std::to_string(number) + " for the output (" + std::to_string(count) + " found)";
        return false;
    }
    GLFWmonitor* monitor = monitors[number > 0 ? number - 1 : count - 1];
    const GLFWvidmode* mode = glfwGetVideoMode(monitor);
    glfwWindowHint(GLFW_AUTO_ICONIFY, GLFW_FALSE); // stays up when the panel's window has the focus
    // The size comes from the monitor's current video mode, so the monitor keeps its resolution;
    // passing `main` shares its objects, so the preview's texture can be read here.
    window_ = glfwCreateWindow(mode->width, mode->height, "qivi-host output", monitor, main);
    if (!window_) {
        *message = "cannot open the output window";
        return false;
    }
    main_ = main;
    glfwSetKeyCallback(window_, OutputWindowKey);
    // The drawer is created while this window's context is current, because its vertex array is
    // not shared between contexts.
    glfwMakeContextCurrent(window_);
    glfwSwapInterval(0); // the preview's window keeps the pace
    std::string error;
    drawer_ = std::make_unique<PictureDrawer>();
    const bool ok = drawer_->Init(&error);
    glfwMakeContextCurrent(main_);
    if (!ok) {
        // The main context is already current again here, and Close switches contexts itself.
        Close();
        *message = "cannot draw in the output window: " + error;
        return false;
    }
    const char* name = glfwGetMonitorName(monitor);
    *message = "output fullscreen on monitor " + std::string(name ? name : "?") + " (" +
               std::to_string(mode->width) + "x" + std::to_string(mode->height) + ")";
    return true;
}

void OutputWindow::Close()
{
    if (!window_)
        return;
    // The drawer's GL objects are deleted in their own context, before that context goes away with
    // the window.
    glfwMakeContextCurrent(window_);
    drawer_.reset();
    glfwMakeContextCurrent(main_);
    glfwDestroyWindow(window_);
    window_ = nullptr;
}

void OutputWindow::Show(GLuint texture, int width, int height, const std::string& screenshot, std::string* line)
{
    if (!window_)
        return;
    if (glfwWindowShouldClose(window_)) {
        Close();
        return;
    }
    glFlush(); // what the preview's context drew, before the other context reads it
    glfwMakeContextCurrent(window_);
    int fbWidth = 0, fbHeight = 0;
    glfwGetFramebufferSize(window_, &fbWidth, &fbHeight);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, fbWidth, fbHeight);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // PixelRect y counts from the bottom, as GL does.
    const PixelRect picture = FitPicture(width, height, PixelRect{0, 0, fbWidth, fbHeight});
    drawer_->Draw(texture, width, height, picture);
    if (!screenshot.empty()) {
        std::string error;
        // The line gives y from the top: with fbHeight 1080, picture.y 60 and height 960, top =
        // 1080 - 60 - 960 = 60.
        WriteWindow(fbWidth, fbHeight, screenshot, &error);
        *line = error.empty() ? "output at " + std::to_string(picture.x) + "," +
                                    std::to_string(fbHeight - picture.y - picture.height) + " size " +
                                    std::to_string(picture.width) + "x" + std::to_string(picture.height) + " in " +
                                    std::to_string(fbWidth) + "x" + std::to_string(fbHeight)
                              : error;
    }
    glfwSwapBuffers(window_);
    // The swap happens before this switch, while the output window's context is still current.
    glfwMakeContextCurrent(main_);
}

} // namespace qhost
