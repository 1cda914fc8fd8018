/*
 * Times the preview's drawing against a yardstick: Measure brackets a copy pass into a private
 * window-sized target, the panel layout and the preview's painting, each between glFinish calls,
 * and records each in milliseconds. Print reports the medians of everything recorded since the
 * window last changed size.
 */
#include "host/preview/PreviewBench.h"

#include "host/preview/PreviewSession.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>

namespace qhost {

namespace {

// Takes the vector by value to sort a copy. An even count gives the upper middle: {1, 2, 3, 4}
// gives 3. An empty vector gives 0.
double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

void DrawBench::Measure(int width, int height, const std::function<void()>& copy,
                        const std::function<void()>& layOut, const std::function<void()>& paint)
{
    // A new window size makes a new target and drops the old samples, so the medians never mix
    // sizes.
    if (!target_ || target_->Width() != width || target_->Height() != height) {
        target_ = std::make_unique<OutputTarget>(width, height);
        copyMs_.clear();
        drawMs_.clear();
        layoutMs_.clear();
    }
    // Waiting here keeps earlier queued GL work out of the copy's time.
    glFinish();
    double start = PreviewSeconds();
    glBindFramebuffer(GL_FRAMEBUFFER, target_->Fbo());
    copy();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glFinish();
    copyMs_.push_back((PreviewSeconds() - start) * 1e3);

    start = PreviewSeconds();
    layOut();
    layoutMs_.push_back((PreviewSeconds() - start) * 1e3);
    start = PreviewSeconds();
    paint();
    // Without this wait, only the submission of the preview's painting would be timed, not the
    // GPU's work.
    glFinish();
    drawMs_.push_back((PreviewSeconds() - start) * 1e3);
}

void DrawBench::Print(int width, int height, bool panelShown, int pictureWidth, int pictureHeight) const
{
    if (drawMs_.empty())
        return;
    const double draw = Median(drawMs_), copy = Median(copyMs_);
    // The ratio is draw over copy, and 0 when the copy took no measurable time.
    std::printf("bench: the preview's drawing (%dx%d window, %s, %dx%d picture) %.3f ms; one copy pass of the "
                "window %.3f ms; ratio %.2f; laying out the panel %.3f ms on the CPU (medians of %zu frames)\n",
                width, height, panelShown ? "panel shown" : "panel hidden", pictureWidth, pictureHeight, draw, copy,
                copy > 0.0 ? draw / copy : 0.0, Median(layoutMs_), drawMs_.size());
}

} // namespace qhost
