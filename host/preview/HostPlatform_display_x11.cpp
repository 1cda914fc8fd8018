// The preview's window system on Linux: GLFW's X11 (or Wayland) display.
#include "host/core/HostPlatform.h"

#include <cstdlib>

// Xlib, which GLFW opens the display with: only its fatal-error hook, so that
// its macros stay out of the host's sources.
extern "C" {
typedef struct _XDisplay Display;
typedef int (*XIOErrorHandler)(Display*);
XIOErrorHandler XSetIOErrorHandler(XIOErrorHandler handler);
}

namespace qhost {
namespace platform {

namespace {

void (*g_displayLost)() = nullptr;

extern "C" int CallDisplayLost(Display*)
{
    if (g_displayLost)
        g_displayLost();
    std::_Exit(2);
}

} // namespace

bool DisplayAvailable(std::string* why)
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((x11 && *x11) || (wayland && *wayland))
        return true;
    *why = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    return false;
}

void OnDisplayLost(void (*lost)())
{
    g_displayLost = lost;
    XSetIOErrorHandler(CallDisplayLost);
}

} // namespace platform
} // namespace qhost
