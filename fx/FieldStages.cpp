// The `stab` and `fields` stages: the steadied input, the reveal field and
// the field-grid passes (mask, motion, physics, inertia low-pass).
#include "fx/FieldStages.h"

#include "FxShaders.h"
#include "ffgl/Scoped.h"
#include "fx/Bindings.h"
#include "fx/PassDraw.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace fx {

namespace {

// Clamps the per-frame decay to [0, 0.999] and raises it to 60·dt, so the fade per second does not
// depend on frame rate: 0.92 stays 0.92 at dt 1/60 and becomes 0.92² ≈ 0.846 at dt 1/30.
float DecayFor(float motionDecay, float dt)
{
    return std::pow(std::min(std::max(motionDecay, 0.0f), 0.999f), 60.0f * dt);
}

// A framebuffer that writes several textures at once, on outputs 0, 1, ...;
// 0 when the driver cannot draw into them together.
GLuint MakeMultiOutputFramebuffer(std::initializer_list<GLuint> textures)
{
    // At most three outputs; any further texture in the list is skipped by the break below.
    const GLenum outputs[3] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2};
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    bool complete = false;
    {
        ffglex::ScopedFBOBinding bind(fbo);
        GLsizei count = 0;
        for (GLuint texture : textures) {
            if (count == 3)
                break;
            glFramebufferTexture2D(GL_FRAMEBUFFER, outputs[count++], GL_TEXTURE_2D, texture, 0);
        }
        // Maps fragment outputs 0..count-1 onto the attachments in list order.
        glDrawBuffers(count, outputs);
        complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    // An incomplete framebuffer is deleted and 0 returned; callers detect that through Present().
    if (!complete)
        glDeleteFramebuffers(1, &fbo);
    return complete ? fbo : 0;
}

GLuint CurrentTexture(const TargetPair& pair) { return pair.target[pair.index].GetTextureID(); }

}  // namespace

FieldStages::FieldStages() = default;

// The first call fixes the configuration; slot indices are stored for Program() and Ensure()
// later.
void FieldStages::Configure(bool frameworkMotion, bool genericInertia)
{
    if (m_programs.Size() != 0)
        return;
    m_motionOn = frameworkMotion;
    m_inertiaOn = genericInertia;
    namespace s = shaders;
    const TextSource quad = FixedText(s::framework_vert_glsl);
    // Motion and inertia programs are marked Unused when their feature is off, so they are not
    // built at init.
    const BuildAt motion = m_motionOn ? BuildAt::Init : BuildAt::Unused;
    const BuildAt inertia = m_inertiaOn ? BuildAt::Init : BuildAt::Unused;
    m_slot.maskDownsample = m_programs.Add({"mask downsample", quad, HostInputPass(s::mask_downsample_frag_glsl)});
    m_slot.maskBlur = m_programs.Add({"mask blur", quad, FixedText(s::mask_blur_frag_glsl)});
    m_slot.maskStabilise = m_programs.Add({"mask stabilise", quad, FixedText(s::mask_stabilise_frag_glsl)});
    m_slot.inputStabilise = m_programs.Add({"input stabilise", quad, HostInputPass(s::input_stabilise_frag_glsl)});
    m_slot.motion = m_programs.Add({"motion", quad, FixedText(s::motion_frag_glsl), motion});
    m_slot.physics = m_programs.Add({"physics", quad, FixedText(s::physics_frag_glsl)});
    m_slot.physicsFlow = m_programs.Add({"physics flow terms", quad, FixedText(s::physics_flow_frag_glsl)});
    m_slot.inertiaLowpass =
        m_programs.Add({"inertia low-pass", quad, FixedText(s::inertia_lowpass_frag_glsl), inertia});
    // Built at the first frame the reveal runs: most shows never switch it on.
    m_slot.reveal = m_programs.Add({"reveal", quad, FixedText(s::reveal_frag_glsl), BuildAt::FirstUse});
}

double FieldStages::FrameStep(double now, double last)
{
    // No usable previous time (-1 after a reset, or a clock that did not advance) gives a nominal
    // 1/60.
    if (last < 0.0 || last >= now)
        return 1.0 / 60.0;
    // Clamped to [1/240, 1/15]: now 1.0 with last 0.9 gives 0.1, cut to about 0.0667; a 0.001 step
    // becomes 1/240.
    return std::min(std::max(now - last, 1.0 / 240.0), 1.0 / 15.0);
}

// ---- Resources ----

bool FieldStages::EnsureGrid(int height)
{
    ffglex::AllocationName name("field grid");
    const int width = kGridWidth;
    // Only the textures the configured features need count; motion and inertia targets are ignored
    // while those features are off.
    const bool complete = m_rawMask.IsPresent() && m_blurTemp.IsPresent() && m_maskPair.Present() &&
                          (!m_motionOn || m_motionPair.Present()) && m_physPair.Present() &&
                          m_springPair.Present() && (!m_inertiaOn || m_inertiaField.IsPresent()) &&
                          m_flowTerms.IsPresent() && m_ringTerms.IsPresent() && m_physMirror.IsPresent() &&
                          m_physicsFbo[0].Present() && m_physicsFbo[1].Present() && m_flowFbo.Present();
    if (m_gridWidth == width && m_gridHeight == height && complete)
        return true;

    // Marked absent first, so an allocation failing midway leaves the grid invalid and the next
    // call rebuilds all of it.
    m_gridWidth = 0;
    const GLenum f16 = GL_RGBA16F;

    m_rawMask.Release();
    m_blurTemp.Release();
    if (!m_rawMask.Initialise(width, height, f16) || !m_blurTemp.Initialise(width, height, f16))
        return false;
    for (RenderTarget& t : m_maskPair.target) {
        t.Release();
        if (!t.Initialise(width, height, f16))
            return false;
    }
    // Restarted countdowns let each feedback pass start cold on the new, empty targets.
    m_maskCountdown.Restart();

    if (m_motionOn) {
        if (!m_motionPair.Allocate(width, height, f16, true))
            return false;
        m_motionCountdown.Restart();
    }

    // First targets of the physics and spring pairs, then the second ones.
    for (int i = 0; i < 2; ++i) {
        RenderTarget& phys = m_physPair.target[i];
        RenderTarget& spring = m_springPair.target[i];
        phys.Release();
        spring.Release();
        if (!phys.Initialise(width, height, f16) || !spring.Initialise(width, height, f16))
            return false;
        // The inertia field is allocated once, on the first iteration, and only when generic
        // inertia is on.
        if (i == 0 && m_inertiaOn) {
            m_inertiaField.Release();
            if (!m_inertiaField.Initialise(width, height, f16))
                return false;
        }
        // Both halves start cleared, so the first physics step reads a field at rest.
        phys.ClearTransparent();
        spring.ClearTransparent();
    }
    // The mirror starts as the physics pair does, at rest.
    m_physMirror.Release();
    if (!m_physMirror.Initialise(width, height, GL_RGBA32F))
        return false;
    m_physMirror.ClearTransparent();
    m_flowTerms.Release();
    m_ringTerms.Release();
    // The multi-output framebuffers point at the textures just made, so they are rebuilt here as
    // well.
    if (!m_flowTerms.Initialise(width, height, GL_RGBA32F) || !m_ringTerms.Initialise(width, height, GL_RGBA32F) ||
        !MakePhysicsFramebuffers())
        return false;
    m_physCountdown.Restart();
    // Makes the next FrameStep return the nominal 1/60 rather than a step across the reallocation.
    m_lastFieldTime = -1.0;

    m_gridWidth = width;
    m_gridHeight = height;
    return true;
}

bool FieldStages::MakePhysicsFramebuffers()
{
    ReleasePhysicsFramebuffers();
    // Keeps binding 0 around the framebuffer setup, so whatever was bound before is restored
    // afterwards.
    ffglex::ScopedFBOBinding keepBinding(0);
    // Framebuffer i writes spring[i], phys[i] and the mirror together; the flow framebuffer writes
    // the flow and ring terms.
    for (int i = 0; i < 2; ++i)
        m_physicsFbo[i].Adopt(MakeMultiOutputFramebuffer({m_springPair.target[i].GetTextureID(),
                                                           m_physPair.target[i].GetTextureID(),
                                                           m_physMirror.GetTextureID()}));
    m_flowFbo.Adopt(MakeMultiOutputFramebuffer({m_flowTerms.GetTextureID(), m_ringTerms.GetTextureID()}));
    if (m_physicsFbo[0].Present() && m_physicsFbo[1].Present() && m_flowFbo.Present())
        return true;
    // All or nothing: one failed framebuffer releases the others and fails the grid.
    ReleasePhysicsFramebuffers();
    return false;
}

void FieldStages::ReleasePhysicsFramebuffers()
{
    for (ffglex::FramebufferName* fbo : {&m_physicsFbo[0], &m_physicsFbo[1], &m_flowFbo})
        fbo->Release();
}

void FieldStages::ReleaseGrid()
{
    m_rawMask.Release();
    m_blurTemp.Release();
    m_maskPair.Release();
    m_motionPair.Release();
    m_physPair.Release();
    m_springPair.Release();
    m_inertiaField.Release();
    m_flowTerms.Release();
    m_ringTerms.Release();
    m_physMirror.Release();
    ReleasePhysicsFramebuffers();
}

bool FieldStages::EnsureStabPair(int width, int height)
{
    if (m_stabWidth == width && m_stabHeight == height && m_stabPair.Present())
        return true;
    // The reveal pair is sized from the stabilised pair, so a size change drops it and
    // EnsureRevealPair reallocates it at the new size.
    m_revealPair.Release();
    ffglex::AllocationName name("stabilised pair");
    if (!m_stabPair.Allocate(width, height, GL_RGBA8, true)) {
        // Zeroed sizes make the next call try the allocation again.
        m_stabWidth = 0;
        m_stabHeight = 0;
        return false;
    }
    m_stabWidth = width;
    m_stabHeight = height;
    m_stabCountdown.Restart();
    m_revealCountdown.Restart();
    return true;
}

bool FieldStages::EnsureRevealPair()
{
    if (m_revealPair.Present())
        return true;
    ffglex::AllocationName name("reveal pair");
    const bool ok = m_revealPair.Allocate(m_stabWidth, m_stabHeight, GL_RGBA8, true);
    // Restarted even when allocation fails; RevealTexture then reports no reveal because the pair
    // is absent.
    m_revealCountdown.Restart();
    return ok;
}

void FieldStages::Release()
{
    ReleaseGrid();
    m_stabPair.Release();
    m_revealPair.Release();
    m_programs.Release();
    // Zeroed sizes force every Ensure call to allocate afresh after the next GL init.
    m_gridWidth = 0;
    m_stabWidth = 0;
    m_stabHeight = 0;
    m_stabRunning = false;
    m_revealWasActive = false;
}

// ---- The frame ----

void FieldStages::BeginFrame(FrameContext& frame)
{
    const FrameParams& p = frame.params;
    Inputs in;
    // Full Frame scope (scope below 0.5) selects mask mode 2; otherwise the Mask_Source value, 0
    // for alpha or 1 for luma key.
    in.maskMode = (p.hasScope && p.scope < 0.5f) ? 2.0f : p.maskSource;
    in.lumaKey = p.lumaKey;
    in.edgeSmooth = p.edgeSmooth;
    // m_fieldDt is still the previous frame's step here, since RunFields updates it after the
    // mask. Edge smoothing 0.8 gives 0.72 at dt 1/60 and about 0.518 at dt 1/30.
    in.smoothing = std::pow(0.9f * in.edgeSmooth, 60.0f * m_fieldDt);
    in.scopePerson = p.hasScope ? p.scope >= 0.5f : true;
    // With framework motion off revealActive keeps the Inputs default.
    if (m_motionOn)
        in.revealActive = p.motionMode > 0.5f && p.motion > 0.001f;
    in.motionSens = p.motionSens;
    // A decay of 1 stands in when framework motion is off.
    in.motionDecay = m_motionOn ? DecayFor(p.motionDecay, m_fieldDt) : 1.0f;
    in.inertia = p.inertia;
    m_in = in;
    frame.revealActive = in.revealActive;
}

void FieldStages::RunStab(FrameContext& frame)
{
    const Inputs& in = m_in;
    // Stabilisation runs only in Person scope with some edge smoothing; the reveal needs the
    // stabilised pair too, so either one keeps the stage going.
    const bool stabOn = in.scopePerson && in.edgeSmooth > 0.001f;
    if (!stabOn && !in.revealActive) {
        // Clearing the flags makes the next start restart both countdowns, so no stale history is
        // blended in.
        m_stabRunning = false;
        m_revealWasActive = false;
        return;
    }
    if (!m_stabRunning) {
        m_stabCountdown.Restart();
        m_revealCountdown.Restart();
    }
    if (in.revealActive && !m_revealWasActive)
        m_revealCountdown.Restart();
    m_stabRunning = true;
    m_revealWasActive = in.revealActive;

    // Sized from the picture, not the host's texture: a small picture in a
    // large texture costs no more than the picture.
    int width = std::max<int>(1, static_cast<int>(frame.input.Width));
    int height = std::max<int>(1, static_cast<int>(frame.input.Height));
    // Below full scale the pair is capped at the render size: a 1920×1080 picture at 960×540
    // rendering gets a 960×540 pair.
    if (frame.renderScale < 0.999f) {
        width = std::min(width, frame.renderWidth);
        height = std::min(height, frame.renderHeight);
    }
    // If allocation fails the stage is skipped and later stages keep reading the host input.
    if (!EnsureStabPair(width, height))
        return;

    // Without its program the reveal pair would never be written, so it is
    // not allocated either: the main pass then reads the reveal as absent.
    const bool revealRuns = in.revealActive && m_programs.Ensure(m_slot.reveal) && EnsureRevealPair();

    // Stabilisation: the copy holds the picture alone, so every later read of
    // the input picture takes all of it (maxUV 1).
    const float amin = 1.0f - in.smoothing;
    // Writes the other half while reading the current one as the previous frame, then flips so
    // Current is the new result.
    DrawPass(*frame.quad, Program(m_slot.inputStabilise), m_stabPair.Other(),
             {{units::Feedback::kCurrent, "inputTexture", frame.input.Handle},
              {units::Feedback::kPrevious, "prevTex", m_stabPair.Current().GetTextureID()}},
             [&](ffglex::FFGLShader& p) {
                 p.Set("maxUV", frame.maxUV[0], frame.maxUV[1]);
                 p.Set("amin", amin);
                 p.Set("warm", m_stabCountdown.WarmUniform());
             });
    m_stabPair.Flip();
    m_stabCountdown.Lower();
    frame.inputPicture = m_stabPair.Current().GetTextureID();
    frame.maxUV[0] = 1.0f;
    frame.maxUV[1] = 1.0f;

    if (revealRuns)
        DrawReveal(frame);
}

void FieldStages::DrawReveal(const FrameContext& frame)
{
    // The reveal reports warm only once both its own history and the stabilised pair's are warm.
    const bool bothWarm = m_revealCountdown.Warm() && m_stabCountdown.Warm();
    DrawPass(*frame.quad, Program(m_slot.reveal), m_revealPair.Other(),
             {{units::Reveal::kCurrent, "curTex", m_stabPair.Current().GetTextureID()},
              {units::Reveal::kPrevious, "prevTex", m_stabPair.Other().GetTextureID()},
              {units::Reveal::kHistory, "histTex", m_revealPair.Current().GetTextureID()}},
             [&](ffglex::FFGLShader& p) {
                 p.Set("texel", 1.0f / static_cast<float>(m_stabWidth), 1.0f / static_cast<float>(m_stabHeight));
                 // Higher sensitivity lowers the threshold: sens 0 gives 0.14, 0.6 gives 0.074, 1
                 // gives 0.03.
                 p.Set("thr", 0.14f - 0.11f * m_in.motionSens);
                 p.Set("decay", m_in.motionDecay);
                 p.Set("warm", bothWarm ? 1.0f : 0.0f);
             });
    m_revealPair.Flip();
    m_revealCountdown.Lower();
}

void FieldStages::RunFields(FrameContext& frame)
{
    // The mask runs before dt is updated, matching the smoothing BeginFrame derived from the
    // previous step.
    DrawMask(frame);
    // The physics and everything after it step with this frame's interval.
    m_fieldDt = static_cast<float>(FrameStep(frame.now, m_lastFieldTime));
    m_lastFieldTime = frame.now;
    frame.fieldDt = m_fieldDt;
    DrawPhysics(frame);
    // The low-pass runs only when the frame asks for it, inertia is above 0 and the field was
    // allocated (generic inertia on).
    if (frame.inertiaPrefilter && m_in.inertia > 0.0f && m_inertiaField.IsPresent())
        DrawInertiaLowpass(frame);
    Publish(frame);
}

// Downsampling, motion, the two blur passes and the mask's stabilisation.
void FieldStages::DrawMask(const FrameContext& frame)
{
    const Inputs& in = m_in;
    const ffglex::FFGLScreenQuad& quad = *frame.quad;
    // Downsamples the input picture into the raw mask; the mask mode decides between alpha, luma
    // key and full frame.
    DrawPass(quad, Program(m_slot.maskDownsample), m_rawMask, {{units::Source::kSource, "inputTexture", frame.inputPicture}},
             [&](ffglex::FFGLShader& p) {
                 p.Set("maxUV", frame.maxUV[0], frame.maxUV[1]);
                 p.Set("fieldTexel", frame.fieldTexel[0], frame.fieldTexel[1]);
                 p.Set("maskMode", in.maskMode);
                 p.Set("lumaKey", in.lumaKey);
             });
    // Motion reads the luma the downsampling left in the raw mask, before the
    // blur writes over it.
    if (m_motionOn)
        DrawMotion(frame);
    DrawPass(quad, Program(m_slot.maskBlur), m_blurTemp, {{units::Source::kSource, "src", m_rawMask.GetTextureID()}},
             [&](ffglex::FFGLShader& p) {
                 // Horizontal blur into the temporary target, then vertical back into the raw
                 // mask.
                 p.Set("dir", 1.0f / static_cast<float>(kGridWidth), 0.0f);
                 p.Set("passIndex", 0.0f);
             });
    DrawPass(quad, Program(m_slot.maskBlur), m_rawMask, {{units::Source::kSource, "src", m_blurTemp.GetTextureID()}},
             [&](ffglex::FFGLShader& p) {
                 p.Set("dir", 0.0f, frame.fieldTexel[1]);
                 p.Set("passIndex", 1.0f);
             });
    // With edge smoothing off amin is 1, so the new mask replaces the old one outright.
    const float maskAmin = in.edgeSmooth > 0.001f ? 1.0f - in.smoothing : 1.0f;
    DrawPass(quad, Program(m_slot.maskStabilise), m_maskPair.Other(),
             {{units::Feedback::kCurrent, "curTex", m_rawMask.GetTextureID()},
              {units::Feedback::kPrevious, "prevTex", m_maskPair.Current().GetTextureID()}},
             [&](ffglex::FFGLShader& p) {
                 p.Set("amin", maskAmin);
                 p.Set("warm", m_maskCountdown.WarmUniform());
             });
    m_maskPair.Flip();
    m_maskCountdown.Lower();
}

void FieldStages::DrawMotion(const FrameContext& frame)
{
    DrawPass(*frame.quad, Program(m_slot.motion), m_motionPair.Other(),
             {{units::Feedback::kCurrent, "lumaTex", m_rawMask.GetTextureID()},
              {units::Feedback::kPrevious, "prevTex", m_motionPair.Current().GetTextureID()}},
             [&](ffglex::FFGLShader& p) {
                 p.Set("sens", m_in.motionSens);
                 p.Set("decay", m_in.motionDecay);
                 p.Set("warm", m_motionCountdown.WarmUniform());
             });
    m_motionPair.Flip();
    m_motionCountdown.Lower();
}

// The window's differences once per texel, then one draw that writes the
// spring and the physics texture together; both read the previous frame.
void FieldStages::DrawPhysics(const FrameContext& frame)
{
    const float* texel = frame.fieldTexel;
    // One draw writes both the flow and ring terms through the two-output framebuffer.
    DrawPass(*frame.quad, Program(m_slot.physicsFlow), m_flowFbo.Get(), m_gridWidth, m_gridHeight,
             {{units::PhysicsFlow::kField, "fieldTex", m_maskPair.Current().GetTextureID()},
              {units::PhysicsFlow::kSpring, "physVTex", m_springPair.Current().GetTextureID()},
              {units::PhysicsFlow::kPhys, "physTex", m_physPair.Current().GetTextureID()}},
             [&](ffglex::FFGLShader& p) { p.Set("fieldTexel", texel[0], texel[1]); });
    // Framebuffer index^1 writes the half not being read: with index 0 it writes spring[1],
    // phys[1] and the mirror, all from the current halves.
    DrawPass(*frame.quad, Program(m_slot.physics), m_physicsFbo[m_physPair.index ^ 1].Get(), m_gridWidth, m_gridHeight,
             {{units::Physics::kField, "fieldTex", m_maskPair.Current().GetTextureID()},
              {units::Physics::kPhys, "physTex", m_physPair.Current().GetTextureID()},
              {units::Physics::kSpring, "physVTex", m_springPair.Current().GetTextureID()},
              {units::Physics::kFlow, "flowTex", m_flowTerms.GetTextureID()},
              {units::Physics::kRing, "ringTex", m_ringTerms.GetTextureID()}},
             [&](ffglex::FFGLShader& p) {
                 p.Set("fieldTexel", texel[0], texel[1]);
                 p.Set("dt", m_fieldDt);
                 p.Set("warm", m_physCountdown.WarmUniform());
                 p.Set("inertia", m_in.inertia);
             });
    m_physPair.Flip();
    // The spring pair follows the physics pair's index, since one draw writes both.
    m_springPair.index = m_physPair.index;
    m_physCountdown.Lower();
}

void FieldStages::DrawInertiaLowpass(const FrameContext& frame)
{
    const GLint* vp = frame.hostViewport;
    // Height over width of the host viewport, width at least 1: 1920×1080 gives 0.5625.
    const float aspYX = static_cast<float>(vp[3]) / static_cast<float>(std::max(1, vp[2]));
    DrawPass(*frame.quad, Program(m_slot.inertiaLowpass), m_inertiaField,
             {{units::Source::kSource, "physTex", m_physMirror.GetTextureID()}},
             [&](ffglex::FFGLShader& p) { p.Set("aspYX", aspYX); });
}

GLuint FieldStages::RevealTexture() const
{
    // 0 unless framework motion is on, the pair exists and the reveal program was built.
    const bool present = m_motionOn && m_revealPair.Present() && m_programs.Ready(m_slot.reveal);
    return present ? CurrentTexture(m_revealPair) : 0u;
}

// The inertia field is written only on frames that read it.
void FieldStages::Publish(FrameContext& frame) const
{
    FieldTextures& t = frame.fields;
    t.mask = CurrentTexture(m_maskPair);
    t.motion = m_motionOn ? CurrentTexture(m_motionPair) : 0u;
    // The mirror is published rather than the physics pair, so readers get a texture whose name
    // stays the same from frame to frame.
    t.phys = m_physMirror.GetTextureID();
    t.reveal = RevealTexture();
    t.inertia = m_inertiaOn && frame.inertiaPrefilter ? m_inertiaField.GetTextureID() : 0u;
}

FieldStagesInfo FieldStages::Info() const
{
    FieldStagesInfo r;
    // Reports height 0 while the grid is unallocated or failed (width 0).
    r.gridHeight = m_gridWidth ? m_gridHeight : 0;
    r.fieldDt = m_fieldDt;
    r.rawMask = m_rawMask.GetTextureID();
    r.maskField = CurrentTexture(m_maskPair);
    r.motionField = CurrentTexture(m_motionPair);
    r.physField = CurrentTexture(m_physPair);
    r.physMirror = m_physMirror.GetTextureID();
    r.springField = CurrentTexture(m_springPair);
    r.inertiaField = m_inertiaField.GetTextureID();
    r.stabInput = CurrentTexture(m_stabPair);
    r.revealField = CurrentTexture(m_revealPair);
    r.stabWidth = m_stabWidth;
    r.stabHeight = m_stabHeight;
    r.stabCountdown = m_stabCountdown.value;
    r.revealCountdown = m_revealCountdown.value;
    r.maskCountdown = m_maskCountdown.value;
    r.motionCountdown = m_motionCountdown.value;
    r.physCountdown = m_physCountdown.value;
    r.stabRunning = m_stabRunning;
    return r;
}

}  // namespace fx
