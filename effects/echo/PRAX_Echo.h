// Echo: fading trails of the moving picture that drift and zoom frame by
// frame, tinted toward a hue and mixed back over the live input.
#pragma once

#include "ffgl/Scoped.h"
#include "fx/FXBase.h"

#include <optional>

class PRAX_Echo : public FXBase {
public:
    PRAX_Echo();
    ~PRAX_Echo() override;

    FFResult OnRender(ProcessOpenGLStruct* frame) override;
    void OnGLRelease() override;
    void BindEffectInputs() override;
    void UnbindEffectInputs() override;

    // Read-outs for tests.
    struct EchoInfo {
        int current = 0;  // the newest echo buffer
        GLuint echoTextures[2] = {0, 0};
        double feedbackStep = 1.0 / 60.0;
    };
    EchoInfo EffectInfo() const;

private:
    struct FeedbackMotion {
        float zoomFactor = 1.0f;
        float shift[2] = {0.5f, 0.5f};
    };
    static FeedbackMotion FeedbackMotionFor(float zoom, float driftX, float driftY, double steps);

    bool EnsureEchoBuffers(int width, int height);
    void ReleaseEchoBuffers();
    void DrawFeedback(const FFGLTextureStruct& input, double step);

    int m_feedbackSlot = -1;
    ffglex::FFGLFBO m_echo[2];
    int m_current = 0;
    // Host time of the previous feedback pass (-1: none) and the step it took.
    double m_lastFeedbackTime = -1.0;
    double m_feedbackStep = 1.0 / 60.0;
    // Held from BindEffectInputs to UnbindEffectInputs (no heap memory).
    std::optional<ffglex::ScopedUnitTexture> m_echoUnit;
};
