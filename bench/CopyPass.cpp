// Benchmark plug-in: one pass that copies the input, one read and one write
// per pixel. The floor any effect's frame is measured against.
#include "ffgl/QSEffect.h"

namespace {

class CopyPass : public ffglqs::Effect {
public:
    CopyPass() { SetFragmentShader("void main() { fragColor = texture(inputTexture, i_uv); }"); }
};

const ffglqs::PluginInfo kInfo = {"ZQB1", "Bench Copy", "", "", 1, 0};

}  // namespace

static CFFGLPluginInfo s_pluginInfo = ffglqs::CreatePlugin<CopyPass>(kInfo, FF_EFFECT);
