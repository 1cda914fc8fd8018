// Render targets of the framework: single targets are kit framebuffers; a
// pair is two targets used in turn, present only when both exist.
#pragma once

#include "ffgl/FBO.h"

namespace fx {

using RenderTarget = ffglex::FFGLFBO;

struct TargetPair {
    RenderTarget target[2];
    int index = 0;

    bool Present() const { return target[0].IsPresent() && target[1].IsPresent(); }
    RenderTarget& Current() { return target[index]; }
    RenderTarget& Other() { return target[index ^ 1]; }
    void Flip() { index ^= 1; }
    void Release()
    {
        target[0].Release();
        target[1].Release();
    }
    // Releases and allocates both; on any failure releases both again.
    bool Allocate(int width, int height, GLenum format, bool clear)
    {
        Release();
        if (!target[0].Initialise(width, height, format) || !target[1].Initialise(width, height, format)) {
            Release();
            return false;
        }
        if (clear) {
            target[0].ClearTransparent();
            target[1].ClearTransparent();
        }
        return true;
    }
};

// Warm-up countdown of a pass that reads its previous frame: the first two
// runs after a (re)start ignore that frame, whose content is undefined.
struct Countdown {
    int value = 2;
    void Restart() { value = 2; }
    bool Warm() const { return value < 1; }
    float WarmUniform() const { return Warm() ? 1.0f : 0.0f; }
    void Lower()
    {
        if (value > 0)
            --value;
    }
};

}  // namespace fx
