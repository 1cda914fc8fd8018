// A plug-in opened as hosts open one, the same way for every command (info,
// render, check) and for qivi-bench: the library loaded, its description read
// before anything else (hosts refuse plug-ins of another API there), then
// FF_INITIALISE_V2; instances made with the output viewport at 0,0.
#pragma once

#include "host/core/GLContext.h"
#include "host/core/Instance.h"
#include "host/core/Plugin.h"

#include <memory>
#include <string>

namespace qhost {

enum class SessionGL {
    Current,    // the caller's context is current, or no GL call is made
    OwnContext, // a hidden context of the session's own, made current
};

// The viewport a host gives an output of w x h.
FFGLViewportStruct ViewportOf(int w, int h);

// Members are declared in the order they are built, so that the plug-in is
// released while its context is still alive.
struct Session {
    std::unique_ptr<GLContext> context; // with SessionGL::OwnContext
    std::unique_ptr<Plugin> plugin;
    PluginDescription description; // as the plug-in gives it once initialised
    std::string error;             // why Open failed, as one line

    bool Open(const std::string& path, SessionGL gl);
    // FF_INSTANTIATE_GL (18); the instance may not be Ok().
    std::unique_ptr<Instance> Instantiate(int w, int h);
};

} // namespace qhost
