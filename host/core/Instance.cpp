/*
 * Drives one plug-in instance through Plugin::Call, and routes every call through Checked, which
 * snapshots GL state and drains glGetError on both sides of the call and turns each difference or
 * error into a violation line. Instantiate stores the returned id. While that id is null, the
 * setters, GetParam, Resize, Process and Deinstantiate return FF_FAIL (GetParam returns 0) without
 * calling the plug-in. Process wraps the checked call in a frame prologue: it saves the host
 * state, prepares the framebuffer, viewport and capabilities, makes the call, then restores the
 * saved state, so only the plug-in's own changes are reported.
 */
#include "host/core/Instance.h"

#include "host/core/GLState.h"
#include "host/core/Plugin.h"

#include <GL/glew.h>

#include <sstream>

namespace qhost {

namespace {

// Only units 0..7 are saved, cleared before the call and restored; a sampler bound on a higher
// unit is left alone.
constexpr int kHostSamplerUnits = 8;

// What Process changes around FF_PROCESS_OPENGL on the host's behalf, so the
// caller gets its own state back.
struct HostFrameState {
    GLint drawFramebuffer = 0;
    GLint readFramebuffer = 0;
    GLint viewport[4] = {};
    GLfloat clearColor[4] = {};
    // enables[i] holds the state of kHostDisabled[i], so the two arrays must keep the same length
    // and order.
    GLboolean enables[6] = {};
    GLint samplers[kHostSamplerUnits] = {};
};

// The save loop, the restore loop and PrepareHostFrame all walk this list; adding a capability
// here means changing the size 6 in HostFrameState and the loop bounds with it.
const GLenum kHostDisabled[6] = {GL_BLEND, GL_FRAMEBUFFER_SRGB, GL_SCISSOR_TEST,
                                 GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE};

HostFrameState SaveHostFrameState()
{
    HostFrameState s;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.drawFramebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s.readFramebuffer);
    glGetIntegerv(GL_VIEWPORT, s.viewport);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, s.clearColor);
    for (int i = 0; i < 6; ++i)
        s.enables[i] = glIsEnabled(kHostDisabled[i]);
    // Starts at GL_TEXTURE0 so that a failed query still leaves a valid unit to restore.
    GLint activeUnit = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
    // GL_SAMPLER_BINDING reports the sampler of the active unit, so each unit is made active in
    // turn and the caller's active unit is put back afterwards.
    for (int unit = 0; unit < kHostSamplerUnits; ++unit) {
        glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        glGetIntegerv(GL_SAMPLER_BINDING, &s.samplers[unit]);
    }
    glActiveTexture(GLenum(activeUnit));
    return s;
}

void RestoreHostFrameState(const HostFrameState& s)
{
    // glBindSampler takes the unit number directly, so restoring needs no change of the active
    // unit.
    for (int unit = 0; unit < kHostSamplerUnits; ++unit)
        glBindSampler(GLuint(unit), GLuint(s.samplers[unit]));
    for (int i = 0; i < 6; ++i) {
        if (s.enables[i])
            glEnable(kHostDisabled[i]);
        else
            glDisable(kHostDisabled[i]);
    }
    glClearColor(s.clearColor[0], s.clearColor[1], s.clearColor[2], s.clearColor[3]);
    glViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
    // Draw and read bindings are put back separately because PrepareHostFrame bound
    // GL_FRAMEBUFFER, which set both to hostFbo.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(s.drawFramebuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(s.readFramebuffer));
}

// Bind the output, set the viewport, clear: the frame prologue of a real host.
void PrepareHostFrame(GLuint hostFbo, const FFGLViewportStruct& vp)
{
    glBindFramebuffer(GL_FRAMEBUFFER, hostFbo);
    glViewport(GLint(vp.x), GLint(vp.y), GLsizei(vp.width), GLsizei(vp.height));
    // Clearing an incomplete framebuffer would raise GL_INVALID_FRAMEBUFFER_OPERATION, which
    // Checked's first drain would then report as a host error before the call.
    if (glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    for (GLenum cap : kHostDisabled)
        glDisable(cap);
    for (int unit = 0; unit < kHostSamplerUnits; ++unit)
        glBindSampler(GLuint(unit), 0);
}

} // namespace

// The instance is created right here; Ok() tells whether FF_INSTANTIATE_GL gave an id.
Instance::Instance(Plugin& plugin, FFGLViewportStruct viewport) : plugin_(plugin), viewport_(viewport)
{
    Instantiate();
}

Instance::~Instance()
{
    Deinstantiate();
}

FFMixed Instance::Checked(FFUInt32 code, FFMixed in, FFInstanceID inst)
{
    const std::string callName = FunctionCodeName(code);
    const GLStateSnapshot before = CaptureGLState();
    // Errors already queued before the call are drained and charged to the host, so the drain
    // after the call holds only what the plug-in raised.
    const std::string hostErrors = DrainGLErrors();
    if (!hostErrors.empty())
        violations_.push_back("host before " + callName + ": glGetError " + hostErrors);

    const FFMixed result = plugin_.Call(code, in, inst);

    const std::string errors = DrainGLErrors();
    const GLStateSnapshot after = CaptureGLState();
    if (!errors.empty())
        violations_.push_back(callName + ": glGetError " + errors);
    // DescribeDifferences yields one line per changed piece of state; each line becomes its own
    // violation, prefixed with the call's name.
    std::istringstream lines(DescribeDifferences(before, after));
    for (std::string line; std::getline(lines, line);)
        violations_.push_back(callName + ": " + line);
    return result;
}

FFMixed Instance::CheckedCall(FFUInt32 code, FFMixed in)
{
    return Checked(code, in, id_);
}

void Instance::Instantiate()
{
    const FFMixed result = Checked(FF_INSTANTIATE_GL, MixedPointer(&viewport_), nullptr);
    // A fail pointer from the plug-in is stored as null, which makes Ok() false and makes the
    // guarded methods refuse.
    id_ = IsFailPointer(result.PointerValue) ? nullptr : result.PointerValue;
}

FFResult Instance::Deinstantiate()
{
    // With no id nothing is called, so the destructor after an explicit Deinstantiate or a failed
    // instantiation makes no second call.
    if (!id_)
        return FF_FAIL;
    const FFResult result = LowBits(Checked(FF_DEINSTANTIATE_GL, MixedUInt(0), id_));
    // The id is dropped whatever the plug-in returned, so a failed FF_DEINSTANTIATE_GL is not
    // retried by the destructor.
    id_ = nullptr;
    return result;
}

FFResult Instance::SetParam(int index, float value)
{
    if (!id_)
        return FF_FAIL;
    SetParameterStruct set{};
    set.ParameterNumber = FFUInt32(index);
    set.NewParameterValue = FloatToFFMixed(value);
    return LowBits(Checked(FF_SET_PARAMETER, MixedPointer(&set), id_));
}

float Instance::GetParam(int index)
{
    // 0 is also what a live plug-in may return, so a dead instance cannot be told apart from a
    // parameter that really is 0.
    if (!id_)
        return 0.0f;
    return LowBitsAsFloat(Checked(FF_GET_PARAMETER, MixedUInt(FFUInt32(index)), id_));
}

FFResult Instance::SetTime(double seconds)
{
    if (!id_)
        return FF_FAIL;
    double time = seconds;
    // The plug-in receives the address of time, which stays valid until Checked returns.
    return LowBits(Checked(FF_SET_TIME, MixedPointer(&time), id_));
}

FFResult Instance::SetBeat(float bpm, float barPhase)
{
    if (!id_)
        return FF_FAIL;
    SetBeatinfoStruct beat{bpm, barPhase};
    return LowBits(Checked(FF_SET_BEATINFO, MixedPointer(&beat), id_));
}

// A size the plug-in refuses is not drawn at: the frames keep the old one.
FFResult Instance::Resize(FFGLViewportStruct viewport)
{
    if (!id_)
        return FF_FAIL;
    const FFResult result = LowBits(Checked(FF_RESIZE, MixedPointer(&viewport), id_));
    if (result == FF_SUCCESS)
        viewport_ = viewport;
    return result;
}

FFResult Instance::Reinstantiate(FFGLViewportStruct viewport)
{
    // Its result is ignored: without an id it only returns FF_FAIL, and in either case the new
    // instance is made with the new viewport.
    Deinstantiate();
    viewport_ = viewport;
    Instantiate();
    // Success is judged by the new id alone.
    return id_ ? FF_SUCCESS : FF_FAIL;
}

FFResult Instance::Process(const std::vector<const FFGLTextureStruct*>& inputs, GLuint hostFbo)
{
    if (!id_)
        return FF_FAIL;
    // The ABI passes non-const pointers; the plug-in only reads them.
    std::vector<FFGLTextureStruct*> pointers;
    for (const FFGLTextureStruct* input : inputs)
        pointers.push_back(const_cast<FFGLTextureStruct*>(input));
    ProcessOpenGLStruct process{};
    process.numInputTextures = FFUInt32(pointers.size());
    // An empty list is passed as a null pointer with count 0, rather than as data() of an empty
    // vector.
    process.inputTextures = pointers.empty() ? nullptr : pointers.data();
    process.HostFBO = hostFbo;

    // Saving comes first and restoring last, so Checked's snapshots see the prepared state before
    // the call and the plug-in's leftovers after it; the host's own preparation is not counted as
    // a violation.
    const HostFrameState saved = SaveHostFrameState();
    PrepareHostFrame(hostFbo, viewport_);
    const FFResult result = LowBits(Checked(FF_PROCESS_OPENGL, MixedPointer(&process), id_));
    RestoreHostFrameState(saved);
    return result;
}

} // namespace qhost
