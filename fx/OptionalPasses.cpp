/*
 * Runs three optional framework passes and exposes their results as main-pass input rows. The
 * history ring captures the input picture into 8-bit slots at an interval. The pre pass draws the
 * effect's pre program into one float target. The state pass ping-pongs a 16-bit pair through the
 * effect's state program a set number of times. The Enable calls come before AddPrograms, which
 * reads them. FacilityTextures and SendFacilityUniforms hand each reader the current targets,
 * texel sizes, state step and capture ages.
 */
#include "fx/OptionalPasses.h"

#include "FxShaders.h"
#include "fx/Bindings.h"
#include "fx/MainInputs.h"
#include "fx/PassDraw.h"
#include "fx/Rounding.h"

#include <algorithm>
#include <cmath>

namespace fx {

namespace {

// The budget of BudgetedSize: a 3840 x 2160 viewport at scale 1 has ratio 4 and factor 0.5, and
// becomes 1920 x 1080.
constexpr double kFullHDPixels = 2073600.0;  // 1920 x 1080
constexpr int kMinSide = 8;
// PreSize keeps at least this many rows unless the budget shrinks them: at render height 1080 and
// scale 0.25 the scale rises to 720/1080, giving 1280 x 720 from 1920 x 1080.
constexpr float kPreMinHeight = 720.0f;
constexpr double kPreMinBudget = 4096.0;
// Lower bound in seconds on a history delay taken from a parameter; a configured interval is not
// clamped.
constexpr float kMinDelay = 0.02f;
constexpr double kHistoryPause = 1.5;  // seconds; a longer gap restarts the ring
constexpr double kStatePause = 1.0;    // seconds; a longer gap resets the state
constexpr float kStateDtReset = 1.0f / 60.0f;
// StateStep clamps the gap between state frames to 1/240 .. 1/15 s, so a 0.5 s gap, under the
// reset pause, still steps only 1/15 s.
constexpr double kStateDtMin = 1.0 / 240.0;
constexpr double kStateDtMax = 1.0 / 15.0;

// Checked at compile time, so FacilityTextures never asks HistorySlot for a frame outside the
// ring.
constexpr bool HistoryRowsFit()
{
    for (const MainInput& input : kMainInputs)
        if (input.facility == Facility::History && (input.frame < 0 || input.frame >= OptionalPasses::kMaxHistoryFrames))
            return false;
    return true;
}
static_assert(HistoryRowsFit(), "a history input names a frame the ring can hold");

PassSize ScaledSize(int width, int height, float scale)
{
    // Rounded half away from zero and floored at kMinSide, so a tiny scale still yields at least 8
    // x 8.
    return {std::max(kMinSide, RoundHalfAway(static_cast<float>(width) * scale)),
            std::max(kMinSide, RoundHalfAway(static_cast<float>(height) * scale))};
}

// Shrinks both sides by the same factor (truncating) until the pixel count
// fits the budget.
PassSize WithinBudget(PassSize size, double budget)
{
    const double ratio = static_cast<double>(size.width) * static_cast<double>(size.height) / budget;
    if (ratio <= 1.0)
        return size;
    // Scaling both sides by the square root keeps the aspect ratio; truncation can leave the
    // result slightly under the budget.
    const double factor = 1.0 / std::sqrt(ratio);
    return {std::max(kMinSide, static_cast<int>(size.width * factor)),
            std::max(kMinSide, static_cast<int>(size.height * factor))};
}

// The uniforms the pre and state programs read as the main program does.
void SendSidePassUniforms(ffglex::FFGLShader& program, const FrameContext& f)
{
    f.plugin->SendDefaultUniforms(program);
    f.plugin->SendParams(program);
    program.Set("maxUV", f.maxUV[0], f.maxUV[1]);
    program.Set("fieldTexel", f.fieldTexel[0], f.fieldTexel[1]);
    program.Set("beatClock", f.beatClock);
}

}  // namespace

// ---- Sizes and time rules ----

PassSize OptionalPasses::BudgetedSize(int viewportWidth, int viewportHeight, float scale)
{
    return WithinBudget(ScaledSize(viewportWidth, viewportHeight, scale), kFullHDPixels);
}

PassSize OptionalPasses::PreSize(int renderWidth, int renderHeight, float scale, double pixelBudget, int fixedWidth,
                                 int fixedHeight)
{
    // A fixed width returns the fixed pair as given, with neither scale nor budget applied.
    if (fixedWidth > 0)
        return {fixedWidth, fixedHeight};
    const float renderH = static_cast<float>(renderHeight);
    float s = scale;
    // Above 720 rows the scale can only rise toward 720 rows; at or below it a scale under 1
    // becomes 1, so small outputs are never shrunk.
    if (renderH > kPreMinHeight)
        s = std::max(s, kPreMinHeight / renderH);
    else if (s < 1.0f)
        s = 1.0f;
    // The effect's pixel budget counts only where it exceeds kPreMinBudget.
    return WithinBudget(ScaledSize(renderWidth, renderHeight, s), std::max(kPreMinBudget, pixelBudget));
}

float OptionalPasses::HistoryInterval(float configured, bool hasDelay, float delay)
{
    return hasDelay ? std::max(kMinDelay, delay) : configured;
}

bool OptionalPasses::HistoryFillsAll(bool fresh, double now, double lastCapture)
{
    const double gap = now - lastCapture;
    // A first capture, time running backward, a pause over kHistoryPause or a freshly made ring
    // refill every slot, so no slot shows a stale or empty picture.
    return fresh || lastCapture < 0.0 || gap < 0.0 || gap > kHistoryPause;
}

bool OptionalPasses::StateResets(bool justAllocated, double now, double lastStateTime)
{
    // The same cases as the history rule with kStatePause; on a reset frame StateStep is skipped
    // and stateDt stays at 1/60 s.
    return justAllocated || lastStateTime < 0.0 || now < lastStateTime || now - lastStateTime > kStatePause;
}

float OptionalPasses::StateStep(double now, double lastStateTime)
{
    return static_cast<float>(std::min(std::max(now - lastStateTime, kStateDtMin), kStateDtMax));
}

// ---- Configuration ----

void OptionalPasses::EnableHistory(int frames, float scale, float interval)
{
    // Non-positive counts turn the ring off; larger counts stop at the ring's capacity.
    m_historyFrames = frames <= 0 ? 0 : std::min(frames, kMaxHistoryFrames);
    m_historyScale = scale;
    m_historyInterval = interval;
}

void OptionalPasses::EnablePre(float scale, double pixelBudget, int fixedWidth, int fixedHeight)
{
    m_preOn = true;
    m_preScale = scale;
    m_prePixelBudget = pixelBudget;
    m_preFixedWidth = fixedWidth;
    m_preFixedHeight = fixedHeight;
}

void OptionalPasses::EnableState(float scale, int iterations)
{
    m_stateOn = true;
    m_stateScale = scale;
    // At least one iteration, so an enabled state pass draws whenever it is ready.
    m_stateIterations = std::max(1, iterations);
}

void OptionalPasses::AddPrograms(const TextSource& effectVertex, const TextSource& preFragment,
                                  const TextSource& stateFragment)
{
    // Programs are added once; later calls keep the existing slots.
    if (m_programs.Size() != 0)
        return;
    // The effect's own first: they are what its author validates.
    if (m_preOn)
        m_preSlot = m_programs.Add({"pre", effectVertex, preFragment});
    if (m_stateOn)
        m_stateSlot = m_programs.Add({"state", effectVertex, stateFragment});
    // The capture program always takes a slot, built at initialisation only when the ring has
    // frames.
    m_captureSlot = m_programs.Add({"history capture", FixedText(shaders::framework_vert_glsl),
                                    HostInputPass(shaders::history_capture_frag_glsl),
                                    m_historyFrames > 0 ? BuildAt::Init : BuildAt::Unused});
}

// ---- hist ----

void OptionalPasses::ReleaseHistoryRing()
{
    for (RenderTarget& slot : m_history)
        slot.Release();
}

bool OptionalPasses::EnsureHistoryRing(PassSize size)
{
    ffglex::AllocationName name("history ring");
    ReleaseHistoryRing();
    // Cleared first: after a failed allocation it differs from any requested size, so RunHistory
    // retries next frame.
    m_historySize = {};
    for (int i = 0; i < m_historyFrames; ++i) {
        if (!m_history[i].Initialise(size.width, size.height, GL_RGBA8)) {
            // A ring with holes is never used.
            ReleaseHistoryRing();
            return false;
        }
    }
    m_historySize = size;
    return true;
}

void OptionalPasses::RunHistory(const FrameContext& f)
{
    if (m_historyFrames <= 0)
        return;
    const PassSize size = BudgetedSize(f.hostViewport[2], f.hostViewport[3], m_historyScale);
    bool fresh = false;
    // fresh is true only when the ring was just made in full.
    if (size != m_historySize || !m_history[0].IsPresent())
        fresh = EnsureHistoryRing(size);
    if (!HistoryPresent() || !Ready(m_captureSlot))
        return;

    const float interval =
        HistoryInterval(m_historyInterval, m_historyDelay != nullptr, m_historyDelay ? m_historyDelay->GetValue() : 0.0f);
    const bool fillAll = HistoryFillsAll(fresh, f.now, m_lastCaptureTime);
    // Compared in the interval's own precision, so that frames exactly one
    // interval apart capture.
    if (!fillAll && static_cast<float>(f.now - m_lastCaptureTime) < interval)
        return;

    // A refill writes this picture into every slot and restarts the write index at 0; otherwise
    // only the write slot is drawn and the index advances, so with three frames slot 2 wraps to 0.
    const int first = fillAll ? 0 : m_historyWrite;
    const int last = fillAll ? m_historyFrames - 1 : m_historyWrite;
    for (int slot = first; slot <= last; ++slot) {
        DrawPass(*f.quad, Capture(), m_history[slot], {{units::Source::kSource, "inputTexture", f.inputPicture}},
                 [&](ffglex::FFGLShader& capture) { capture.Set("maxUV", f.maxUV[0], f.maxUV[1]); });
        m_captureTimes[slot] = f.now;
    }
    m_historyWrite = fillAll ? 0 : (m_historyWrite + 1) % m_historyFrames;
    m_lastCaptureTime = f.now;
}

// ---- pre ----

void OptionalPasses::RunPre(const FrameContext& f)
{
    if (!m_preOn)
        return;
    const PassSize size =
        PreSize(f.renderWidth, f.renderHeight, m_preScale, m_prePixelBudget, m_preFixedWidth, m_preFixedHeight);
    if (size != m_preSize || !m_preTarget.IsPresent()) {
        // The size is cleared before allocating, so a failure is retried next frame.
        m_preTarget.Release();
        m_preSize = {};
        // A fixed size holds per-cell data that must survive exactly.
        const GLenum format = m_preFixedWidth > 0 ? GL_RGBA32F : GL_RGBA16F;
        if (!m_preTarget.Initialise(size.width, size.height, format))
            return;
        m_preSize = size;
    }
    if (!Ready(m_preSlot))
        return;
    MainTextures textures = FrameTextures(f);
    FacilityTextures(Reader::Pre, textures);
    DrawPass(*f.quad, Pre(), m_preTarget, textures, [&](ffglex::FFGLShader& pre) {
        SendSidePassUniforms(pre, f);
        SendFacilityUniforms(pre, f.now, Reader::Pre);
        // resolution is the render size while the target has the pre size; preTexel steps one pre
        // cell.
        pre.Set("resolution", static_cast<float>(f.renderWidth), static_cast<float>(f.renderHeight));
        pre.Set("preTexel", 1.0f / static_cast<float>(size.width), 1.0f / static_cast<float>(size.height));
    });
}

// ---- state ----

void OptionalPasses::ResetState()
{
    // A reset starts from the default step and transparent contents in both targets, when they
    // exist.
    m_stateDt = kStateDtReset;
    if (m_statePair.Present()) {
        m_statePair.target[0].ClearTransparent();
        m_statePair.target[1].ClearTransparent();
    }
}

void OptionalPasses::RunState(const FrameContext& f)
{
    if (!m_stateOn)
        return;
    const PassSize size = BudgetedSize(f.hostViewport[2], f.hostViewport[3], m_stateScale);
    bool justAllocated = false;
    if (size != m_stateSize || !m_statePair.Present()) {
        // Cleared first, so a failed allocation leaves the pair unsized and is retried next frame.
        m_stateSize = {};
        justAllocated = m_statePair.Allocate(size.width, size.height, GL_RGBA16F, false);
        if (justAllocated)
            m_stateSize = size;
    }
    if (StateResets(justAllocated, f.now, m_lastStateTime))
        ResetState();
    else
        m_stateDt = StateStep(f.now, m_lastStateTime);
    m_lastStateTime = f.now;

    if (!StatePresent() || !Ready(m_stateSlot))
        return;
    // Each iteration writes the other target while reading the current one through
    // FacilityTextures, then flips, so iteration i+1 reads what iteration i wrote.
    for (int i = 0; i < m_stateIterations; ++i) {
        DrawStateIteration(i, f);
        m_statePair.Flip();
        ++m_statePasses;
    }
}

void OptionalPasses::DrawStateIteration(int iteration, const FrameContext& f)
{
    MainTextures textures = FrameTextures(f);
    FacilityTextures(Reader::State, textures);
    DrawPass(*f.quad, State(), m_statePair.Other(), textures, [&](ffglex::FFGLShader& state) {
        SendSidePassUniforms(state, f);
        SendFacilityUniforms(state, f.now, Reader::State);
        state.SetInt("stateIter", iteration);
        // Unlike the pre pass, resolution here is the host viewport size.
        state.Set("resolution", static_cast<float>(f.hostViewport[2]), static_cast<float>(f.hostViewport[3]));
    });
}

// ---- what the effect's programs read of the facilities ----

void OptionalPasses::FacilityTextures(Reader reader, MainTextures& textures) const
{
    // The pre pass never gets its own target as an input; the state pass reads the current state
    // target while it writes the other.
    const bool pre = PrePresent() && reader != Reader::Pre;
    const bool state = StatePresent();
    // Newest first; with fewer slots than frames the later frames repeat the
    // oldest one.
    const bool history = HistoryPresent();
    for (int i = 0; i < kMainInputCount; ++i) {
        const MainInput& input = kMainInputs[i];
        switch (input.facility) {
        case Facility::None: break;
        case Facility::Pre: textures.texture[i] = pre ? m_preTarget.GetTextureID() : 0; break;
        case Facility::State:
            textures.texture[i] = state ? m_statePair.target[m_statePair.index].GetTextureID() : 0;
            break;
        case Facility::History:
            textures.texture[i] = history ? m_history[HistorySlot(input.frame)].GetTextureID() : 0;
            break;
        }
    }
}

void OptionalPasses::SendFacilityUniforms(ffglex::FFGLShader& program, double now, Reader reader) const
{
    if (PrePresent() && reader != Reader::Pre)
        program.Set("preTexel", 1.0f / static_cast<float>(m_preSize.width),
                    1.0f / static_cast<float>(m_preSize.height));
    if (StatePresent()) {
        program.Set("stateTexel", 1.0f / static_cast<float>(m_stateSize.width),
                    1.0f / static_cast<float>(m_stateSize.height));
        program.Set("stateDt", m_stateDt);
    }
    const int count = HistoryPresent() ? m_historyFrames : 0;
    // With no history every age stays 0 and echoCount is 0.
    float ages[kMaxHistoryFrames] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int frame = 0; count > 0 && frame < kMaxHistoryFrames; ++frame) {
        const double age = now - m_captureTimes[HistorySlot(frame)];
        // Negative ages, from time running backward, are sent as 0.
        ages[frame] = age > 0.0 ? static_cast<float>(age) : 0.0f;
    }
    program.Set("echoAge", ages[0], ages[1], ages[2], ages[3]);
    program.SetInt("echoCount", count);
}

// ---- release ----

void OptionalPasses::Release()
{
    // Configuration and capture times stay; the cleared sizes and times of -1 make the next run
    // reallocate, refill the ring and reset the state.
    ReleaseHistoryRing();
    m_preTarget.Release();
    m_statePair.Release();
    m_programs.Release();
    m_historySize = {};
    m_historyWrite = 0;
    m_lastCaptureTime = -1.0;
    m_preSize = {};
    m_stateSize = {};
    m_lastStateTime = -1.0;
}

OptionalPassesInfo OptionalPasses::Info() const
{
    OptionalPassesInfo r;
    r.historySize = m_historySize;
    r.writeIndex = m_historyWrite;
    r.lastCaptureTime = m_lastCaptureTime;
    for (int i = 0; i < kMaxHistoryFrames; ++i) {
        r.captureTimes[i] = m_captureTimes[i];
        r.historySlots[i] = m_history[i].GetTextureID();
    }
    r.preSize = m_preSize;
    r.preTexture = m_preTarget.GetTextureID();
    // 0 when the pre target does not exist.
    r.preFormat = m_preTarget.IsPresent() ? m_preTarget.GetInternalFormat() : 0;
    r.stateSize = m_stateSize;
    r.stateTextures[0] = m_statePair.target[0].GetTextureID();
    r.stateTextures[1] = m_statePair.target[1].GetTextureID();
    r.stateIndex = m_statePair.index;
    r.statePasses = m_statePasses;
    r.stateDt = m_stateDt;
    r.lastStateTime = m_lastStateTime;
    return r;
}

}  // namespace fx
