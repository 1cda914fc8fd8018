// The framework's block of host parameters, registered after the effect's own.
#include "fx/FXBase.h"

namespace {

using ffglqs::ParamOption;
using ffglqs::ParamRange;

}  // namespace

void FXBase::RegisterFrameworkParams(int offer3D, int maskKind)
{
    // An effect with its own motion handling registers Motion_Sens itself;
    // then the framework keeps its motion field and reveal out of the way.
    if (!HasParam("Motion_Sens")) {
        AddParam(ParamOption::Create("Motion_Mode", {"No Motion", "Motion"}, 0));
        AddParam(ParamRange::Create("Motion", 1.0f, 0.0f, 1.0f));
        AddParam(ParamRange::Create("Motion_Sens", 0.6f, 0.0f, 1.0f));
        AddParam(ParamRange::Create("Motion_Decay", 0.92f, 0.0f, 0.99f));
        m_frameworkMotion = true;
    }
    if (offer3D != 0)
        AddParam(ParamRange::Create("Studio_3D", 0.0f, 0.0f, 1.0f));

    AddParam(ParamRange::Create("Debris", 0.35f, 0.0f, 1.0f));
    AddParam(ParamRange::Create("Collide", 1.0f, 0.0f, 1.0f));
    AddParam(ParamRange::Create("Ground", 1.0f, 0.0f, 1.0f));
    AddParam(ParamOption::Create("Material",
                                 {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire",
                                  "Light", "Sparks", "Sand Dust", "Digital"},
                                 0));
    AddParam(ParamRange::Create("Edge_Smooth", 0.8f, 0.0f, 1.0f));
    AddParam(ParamRange::Create("Inertia", 1.0f, 0.0f, 2.0f));

    AddParam(ParamOption::Create("Scope", {"Full Frame", "Person"}, maskKind == 2 ? 0 : 1));
    AddParam(ParamOption::Create("Mask_Source", {"Alpha (QivAlpha)", "Luma Key"}, maskKind == 1 ? 1 : 0));

    AddParam(ParamRange::Create("Luma_Key", 0.12f, 0.0f, 1.0f));
    AddParam(ParamOption::Create("Render_Scale", {"Auto", "Full", "75%", "50%"}, 0));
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
