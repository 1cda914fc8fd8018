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

    FFResult OnGLInit() override;
    FFResult OnRender(ProcessOpenGLStruct* frame) override;
    void OnGLRelease() override;
    void BindEffectInputs() override;
    void UnbindEffectInputs() override;
    std::vector<ProgramText> ProgramTexts() const override;

    // Read-outs for tests.
    int CurrentEchoIndex() const { return m_current; }
    double FeedbackStep() const { return m_feedbackStep; }
    const ffglex::FFGLFBO& EchoBuffer(int i) const { return m_echo[i]; }

private:
    struct FeedbackMotion {
        float zoomFactor = 1.0f;
        float shift[2] = {0.5f, 0.5f};
    };
    static FeedbackMotion FeedbackMotionFor(float zoom, float driftX, float driftY, double steps);

    bool EnsureEchoBuffers(int width, int height);
    void ReleaseEchoBuffers();
    void DrawFeedback(const FFGLTextureStruct& input, double step);

    ffglex::FFGLShader m_feedback;
    ffglex::FFGLFBO m_echo[2];
    int m_current = 0;
    // Host time of the previous feedback pass (-1: none) and the step it took.
    double m_lastFeedbackTime = -1.0;
    double m_feedbackStep = 1.0 / 60.0;
    // Held from BindEffectInputs to UnbindEffectInputs (no heap memory).
    std::optional<ffglex::ScopedUnitTexture> m_echoUnit;
};
