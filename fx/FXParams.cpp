// The framework's block of host parameters, registered after the effect's own.
#include "fx/FXBase.h"

namespace {

using ffglqs::ParamOption;
using ffglqs::ParamRange;
using fx::FrameParams;

// Which effects get a row: every one, those without motion handling of
// their own, those that offer Studio 3D.
enum class Offered { Always, FrameworkMotion, Studio3D };

// One framework parameter: its name, range (an option's labels instead),
// default, where its value lands in a frame's FrameParams, and which effects
// get it. The rows are registered in this order, which hosts see as indices.
struct FrameworkParam {
    const char* name;
    float min, max, defaultValue;
    std::initializer_list<const char*> labels;  // empty for a range
    float FrameParams::*lands;
    Offered offered;
};

const FrameworkParam kFrameworkParams[] = {
    {"Motion_Mode", 0, 1, 0, {"No Motion", "Motion"}, &FrameParams::motionMode, Offered::FrameworkMotion},
    {"Motion", 0, 1, 1.0f, {}, &FrameParams::motion, Offered::FrameworkMotion},
    {"Motion_Sens", 0, 1, 0.6f, {}, &FrameParams::motionSens, Offered::FrameworkMotion},
    {"Motion_Decay", 0, 0.99f, 0.92f, {}, &FrameParams::motionDecay, Offered::FrameworkMotion},
    {"Studio_3D", 0, 1, 0.0f, {}, &FrameParams::studio3D, Offered::Studio3D},
    {"Debris", 0, 1, 0.35f, {}, &FrameParams::debris, Offered::Always},
    {"Collide", 0, 1, 1.0f, {}, &FrameParams::collide, Offered::Always},
    {"Ground", 0, 1, 1.0f, {}, &FrameParams::ground, Offered::Always},
    {"Material", 0, 11, 0,
     {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire", "Light", "Sparks",
      "Sand Dust", "Digital"},
     &FrameParams::material, Offered::Always},
    {"Edge_Smooth", 0, 1, 0.8f, {}, &FrameParams::edgeSmooth, Offered::Always},
    {"Inertia", 0, 2, 1.0f, {}, &FrameParams::inertia, Offered::Always},
    // The mask kind an effect builds with chooses the two defaults below.
    {"Scope", 0, 1, 1, {"Full Frame", "Person"}, &FrameParams::scope, Offered::Always},
    {"Mask_Source", 0, 1, 0, {"Alpha (QivAlpha)", "Luma Key"}, &FrameParams::maskSource, Offered::Always},
    {"Luma_Key", 0, 1, 0.12f, {}, &FrameParams::lumaKey, Offered::Always},
    {"Render_Scale", 0, 3, 0, {"Auto", "Full", "75%", "50%"}, &FrameParams::renderScale, Offered::Always},
};

float DefaultFor(const FrameworkParam& row, fx::MaskDefault mask)
{
    if (row.lands == &FrameParams::scope)
        return mask == fx::MaskDefault::FullFrame ? 0.0f : 1.0f;
    if (row.lands == &FrameParams::maskSource)
        return mask == fx::MaskDefault::PersonByLumaKey ? 1.0f : 0.0f;
    return row.defaultValue;
}

}  // namespace

void FXBase::RegisterFrameworkParams(const fx::EffectDescription& description)
{
    // An effect that takes motion over registers the motion parameters it
    // wants itself; the framework keeps its motion field and reveal out of
    // the way.
    for (const FrameworkParam& row : kFrameworkParams) {
        if ((row.offered == Offered::FrameworkMotion && !m_frameworkMotion) ||
            (row.offered == Offered::Studio3D && !description.offersStudio3D) || HasParam(row.name))
            continue;
        const float value = DefaultFor(row, description.mask);
        if (row.labels.size() == 0)
            AddParam(ParamRange::Create(row.name, value, row.min, row.max));
        else
            AddParam(ParamOption::Create(row.name, std::vector<std::string>(row.labels.begin(), row.labels.end()),
                                         static_cast<int>(value)));
    }
    // Resolved once: a frame reads each value through its pointer. A row an
    // effect does not get reads its default; an effect's own parameter of the
    // same name (a Motion_Sens of an effect that takes motion over) is read
    // instead of none.
    m_frameParamSources.clear();
    for (const FrameworkParam& row : kFrameworkParams)
        m_frameParamSources.push_back({GetParam(row.name), row.lands, DefaultFor(row, description.mask)});
}

fx::FrameParams FXBase::ReadFrameParams() const
{
    fx::FrameParams p;
    for (const FrameParamSource& source : m_frameParamSources)
        p.*source.lands = source.param ? source.param->GetValue() : source.fallback;
    p.hasScope = p.hasRenderScale = true;
    return p;
}

void FXBase::SetAllDisplayNames()
{
    for (FFUInt32 i = 0; i < GetNumParams(); ++i) {
        std::string name = FindParamInfo(i)->name;
        for (char& c : name)
            if (c == '_')
                c = ' ';
        SetParamDisplayNameOf(i, name);
    }
}
