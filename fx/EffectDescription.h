// What an effect of the family tells the framework about itself, in one
// place, when it builds: its body, what it offers, the defaults it wants,
// and which of the framework's features it handles itself.
#pragma once

#include "ffgl/QSParams.h"

#include <memory>
#include <string>

namespace fx {

// Where Scope and Mask_Source start.
enum class MaskDefault : int {
    PersonByAlpha = 0,    // "Person", the subject from the input's alpha
    PersonByLumaKey = 1,  // "Person", the subject keyed by luma
    FullFrame = 2,        // "Full Frame"
};

// The debris preset Material "Auto" stands for; Material's options from
// "Fragment" on are these in this order.
enum class MaterialPreset : int { Fragment, Solid, LeafPaper, Water, Viscous, GasFire, Light, Sparks, SandDust, Digital };

// Framework features an effect's body does itself; the framework then
// leaves its own out (and, for motion, its motion parameters: the effect
// registers those it wants, and the framework reads them by their names).
enum class TakesOver : unsigned { Nothing = 0, Inertia = 1u << 0, Motion = 1u << 1 };

constexpr TakesOver operator|(TakesOver a, TakesOver b)
{
    return static_cast<TakesOver>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool Has(TakesOver set, TakesOver feature)
{
    return (static_cast<unsigned>(set) & static_cast<unsigned>(feature)) != 0;
}

struct EffectDescription {
    std::string body;  // the effect's GLSL (fx/shaders/common.lib.glsl's vocabulary)
    bool offersStudio3D = false;
    MaterialPreset autoMaterial = MaterialPreset::Fragment;
    MaskDefault mask = MaskDefault::PersonByAlpha;
    TakesOver takesOver = TakesOver::Nothing;
    // The effect's own parameter that sets the history interval in seconds
    // (null: the interval EnableHistory was given).
    std::shared_ptr<ffglqs::Param> historyDelay;
};

}  // namespace fx
