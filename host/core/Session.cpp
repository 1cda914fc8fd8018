/*
 * Opens a plug-in in a fixed order: with SessionGL::OwnContext it first creates a hidden GL
 * context and makes it current, then it loads the library, reads its description to refuse
 * anything below API 2, initialises it and reads the description again. Each failure returns false
 * with a one-line reason in error, and instances get a viewport at the origin.
 */
#include "host/core/Session.h"

namespace qhost {

FFGLViewportStruct ViewportOf(int w, int h)
{
    return FFGLViewportStruct{0, 0, FFUInt32(w), FFUInt32(h)};
}

bool Session::Open(const std::string& path, SessionGL gl)
{
    if (gl == SessionGL::OwnContext) {
        std::string why;
        context = GLContext::Create(&why);
        if (!context) {
            error = "no GL context: " + why;
            return false;
        }
        if (!context->MakeCurrent()) {
            error = "cannot make the GL context current";
            return false;
        }
    }
    plugin = Plugin::Load(path, &error);
    if (!plugin)
        return false;
    // Read before initialising, as hosts do to refuse 1.x plug-ins.
    description = plugin->Describe();
    if (!description.ok || description.apiMajor < 2) {
        error = "not an FFGL 2.x plug-in (FF_GET_INFO(0) gives no 2.x record): " + path;
        return false;
    }
    if (!plugin->Initialise()) {
        error = "FF_INITIALISE_V2(34) failed: " + path;
        return false;
    }
    // Read a second time so that description holds what the plug-in reports once initialised, not
    // the pre-initialisation record.
    description = plugin->Describe();
    return true;
}

std::unique_ptr<Instance> Session::Instantiate(int w, int h)
{
    return std::make_unique<Instance>(*plugin, ViewportOf(w, h));
}

} // namespace qhost
