// Quick-start effect: one input texture, read through `i_uv` scaled by maxUV;
// `i_picture` is the same point in 0..1 of the picture, unchanged by padding.
#pragma once

#include "ffgl/QSPlugin.h"

namespace ffglqs {

class Effect : public Plugin {
public:
    Effect();

    // Draws the main program once into the bound framebuffer with the input on
    // unit 0; the plain pass-through of a quick-start effect.
    FFResult OnRender(ProcessOpenGLStruct* frame) override;

    static const char* VertexText();
    static const char* FragmentHeader();

    // (picture width / texture width, picture height / texture height).
    static void MaxUV(const FFGLTextureStruct& texture, float* u, float* v);
};

}  // namespace ffglqs
