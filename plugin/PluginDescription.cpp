// What the host learns before any instance exists, and the factory that
// makes instances. Built once by static initialisation when the library loads.
#include "effects/echo/PRAX_Echo.h"
#include "ffgl/QSPlugin.h"

namespace {

const ffglqs::PluginInfo kEchoInfo = {
    "ZQ49",       // unique identifier, four characters
    "Qivi Echo",  // name
    "",           // description
    "",           // about
    1,            // major version
    0,            // minor version
};

}  // namespace

// The process-wide description; its constructor registers it with the kit.
static CFFGLPluginInfo s_pluginInfo = ffglqs::CreatePlugin<PRAX_Echo>(kEchoInfo, FF_EFFECT);
