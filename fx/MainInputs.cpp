/*
 * Builds one texture per main-pass input row from the frame context, then binds those rows for a
 * single pass.
 */
#include "fx/MainInputs.h"

namespace fx {

MainTextures FrameTextures(const FrameContext& f)
{
    MainTextures t;
    for (int i = 0; i < kMainInputCount; ++i) {
        const MainInput& input = kMainInputs[i];
        // A field row takes its frame field and a row without a facility takes the input picture;
        // facility rows stay 0 here.
        if (input.field)
            t.texture[i] = f.fields.*input.field;
        else if (input.facility == Facility::None)
            t.texture[i] = f.inputPicture;
    }
    return t;
}

MainInputBinding::MainInputBinding(ffglex::FFGLShader& program, const MainTextures& textures)
{
    for (int i = 0; i < kMainInputCount; ++i) {
        const MainInput& input = kMainInputs[i];
        GLuint unit = input.unit;
        if (textures.texture[i] != 0) {
            m_units[i].emplace(unit, textures.texture[i]);
        }
        else {
            if (!m_absent)
                m_absent.emplace(units::Main::kAbsent, 0);
            unit = units::Main::kAbsent;
        }
        program.SetInt(input.sampler, static_cast<int>(unit));
    }
}

}  // namespace fx
