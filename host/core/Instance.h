// One GL instance of a plug-in, driven like a real host drives it. Every call
// into the plug-in is bracketed by a GL state snapshot and a glGetError drain;
// whatever the plug-in leaves changed or in error is kept as a violation line
// naming the call, e.g. "FF_PROCESS_OPENGL(17): GL_VIEWPORT changed from
// 0,0,64,48 to 0,0,32,16". Needs the GL context current for its whole life.
#pragma once

#include "ffgl/FFGL.h"

#include <string>
#include <vector>

typedef unsigned int GLuint;

namespace qhost {

class Plugin;

class Instance {
public:
    // FF_INSTANTIATE_GL (18) with the given output viewport.
    Instance(Plugin& plugin, FFGLViewportStruct viewport);
    // FF_DEINSTANTIATE_GL (19) if still alive.
    ~Instance();

    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool Ok() const { return id_ != nullptr; }
    FFInstanceID Id() const { return id_; }
    const FFGLViewportStruct& Viewport() const { return viewport_; }

    FFResult SetParam(int index, float value);          // 8
    float GetParam(int index);                          // 9
    FFResult SetTime(double seconds);                   // 20
    FFResult SetBeat(float bpm, float barPhase);        // 38
    FFResult Resize(FFGLViewportStruct viewport);       // 23
    // 17. Binds hostFbo, sets the viewport and clears to transparent first,
    // with blend, sRGB, scissor, depth, stencil and cull off and no samplers on
    // units 0..7, as real hosts do; puts the host's previous state back after.
    FFResult Process(const std::vector<const FFGLTextureStruct*>& inputs, GLuint hostFbo);
    // The other resize pattern: 19 then 18 with the new viewport.
    FFResult Reinstantiate(FFGLViewportStruct viewport);
    // 19 now, so that its violations are still visible afterwards.
    FFResult Deinstantiate();

    // Any other call, checked the same way.
    FFMixed CheckedCall(FFUInt32 code, FFMixed in);

    const std::vector<std::string>& Violations() const { return violations_; }
    void ClearViolations() { violations_.clear(); }

private:
    FFMixed Checked(FFUInt32 code, FFMixed in, FFInstanceID inst);
    void Instantiate();

    Plugin& plugin_;
    FFGLViewportStruct viewport_;
    FFInstanceID id_ = nullptr;
    std::vector<std::string> violations_;
};

} // namespace qhost
