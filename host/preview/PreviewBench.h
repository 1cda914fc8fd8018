// --bench: the preview's own drawing against one copy pass of the window
// (the output scaled onto a window-sized target), each timed between
// glFinish calls (only here does the loop wait). The yardstick target is
// remade, and the figures begin again, when the window's size changes.
#pragma once

#include "host/core/Frames.h"

#include <functional>
#include <memory>
#include <vector>

namespace qhost {

class DrawBench {
public:
    // One pass at a window of width x height: `copy` draws the copy pass
    // into the bound target, `layOut` and `paint` are the preview's own.
    void Measure(int width, int height, const std::function<void()>& copy, const std::function<void()>& layOut,
                 const std::function<void()>& paint);
    // The medians, once any pass was measured, with what the window showed.
    void Print(int width, int height, bool panelShown, int pictureWidth, int pictureHeight) const;
    void Release() { target_.reset(); }

private:
    std::unique_ptr<OutputTarget> target_;
    std::vector<double> copyMs_, drawMs_, layoutMs_;
};

} // namespace qhost
