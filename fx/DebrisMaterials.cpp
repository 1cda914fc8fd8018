// The ten debris material presets and how they reach the shaders.
#include "fx/Debris.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace fx {

namespace {

// Columns: mG mTau mInherit mPop mSpin | mFlutA mFlutW mStretch mExpand mTwinkle mAdditive | mLife mSizeMin
// mSizeMax mSpawn mDrip mQuant mTurb | mShape | mSizeBy mRest mFric mCollide
const DebrisMaterial kPresets[kDebrisPresets] = {
    // "Fragment"
    {0.03f, 0.3f, 2.0f, 0.13f, 3.5f, 0, 0, 0, 0, 0, 0, 1.8f, 0.012f, 0.034f, 1.0f, 0, 0, 0, 0, 0.3f, 0.25f, 0.4f, 1},
    // "Solid"
    {4.9f, 2.5f, 1.2f, 0.35f, 6.0f, 0, 0, 0, 0, 0, 0, 2.2f, 0.012f, 0.03f, 1.0f, 0, 0, 0, 1, 1.0f, 0.45f, 0.3f, 1},
    // "Leaf Paper"
    {4.9f, 0.09f, 1.4f, 0.2f, 1.5f, 0.28f, 5.0f, 0, 0, 0, 0, 3.0f, 0.016f, 0.032f, 1.0f, 0, 0, 0, 2, 0.5f, 0.1f, 0.6f, 1},
    // "Water"
    {4.9f, 1.5f, 1.3f, 0.45f, 0, 0, 0, 0.12f, 0, 0, 0, 1.4f, 0.004f, 0.012f, 2.2f, 1, 0, 0, 3, -1.0f, 0.05f, 0.25f, 1},
    // "Viscous"
    {4.9f, 0.9f, 0.9f, 0.15f, 0, 0, 0, 0.25f, 0, 0, 0, 1.6f, 0.008f, 0.022f, 1.0f, 1, 0, 0, 3, -0.5f, 0, 0.9f, 1},
    // "Gas Fire"
    {-0.9f, 0.45f, 0.8f, 0.1f, 0.8f, 0, 0, 0, 2.2f, 0, 0.5f, 2.0f, 0.02f, 0.045f, 1.2f, 0, 0, 0.25f, 4, 1.0f, 0, 0.05f, 1},
    // "Light"
    {0, 0.35f, 0.7f, 0.08f, 0, 0, 0, 0, 0, 1.0f, 1.0f, 1.0f, 0.006f, 0.016f, 1.6f, 0, 0, 0.05f, 5, 0, 0, 0, 0},
    // "Sparks"
    {2.2f, 0.7f, 1.6f, 0.3f, 0, 0, 0, 0.35f, 0, 0.3f, 1.0f, 0.9f, 0.004f, 0.01f, 2.0f, 0, 0, 0, 6, -0.3f, 0.5f, 0.2f, 1},
    // "Sand Dust"
    {4.9f, 0.22f, 1.1f, 0.15f, 0, 0, 0, 0.05f, 0, 0, 0, 1.6f, 0.003f, 0.007f, 3.0f, 0, 0, 0.02f, 7, 0, 0.2f, 0.5f, 1},
    // "Digital"
    {3.0f, 0.6f, 1.0f, 0.12f, 0, 0, 0, 0, 0, 0, 0, 1.2f, 0.008f, 0.02f, 1.2f, 0, 1.0f, 0, 8, 0.5f, 0.3f, 0.3f, 1},
};

const char* const kPresetNames[kDebrisPresets] = {"Fragment", "Solid",    "Leaf Paper", "Water",     "Viscous",
                                                   "Gas Fire", "Light",    "Sparks",     "Sand Dust", "Digital"};

int ClampPreset(int preset) { return std::min(std::max(preset, 0), kDebrisPresets - 1); }

// A float as a GLSL literal that reads back as the same single-precision value.
std::string FloatLiteral(float v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    std::string literal = text;
    // Nine significant digits are enough for any float to read back as itself, e.g. 1.8f prints as
    // 1.79999995; a whole number such as 2.0f prints as "2", which GLSL would read as an int
    // literal, so ".0" is appended.
    if (literal.find_first_of(".e") == std::string::npos)
        literal += ".0";
    return literal;
}

}  // namespace

const DebrisMaterial& DebrisPreset(int preset) { return kPresets[ClampPreset(preset)]; }

const char* DebrisPresetName(int preset) { return kPresetNames[ClampPreset(preset)]; }

// Non-finite input gives 0. Clamping to -1..64 before lround keeps the rounded value within int
// range, and the result rounds to nearest, e.g. 3.6 gives 4.
int DebrisMaterialIndex(float materialParam)
{
    if (!std::isfinite(materialParam))
        return 0;
    return static_cast<int>(std::lround(std::min(std::max(materialParam, -1.0f), 64.0f)));
}

int DebrisPresetFor(int materialIndex, int autoMaterial)
{
    // Indices 2 and up map to presets 0 and up, e.g. 5 gives preset 3 "Water". Indices 1 and below
    // take autoMaterial, which is clamped as well, so 20 gives 18 and then 9.
    const int preset = materialIndex > 1 ? materialIndex - 2 : autoMaterial;
    return std::min(std::max(preset, 0), kDebrisPresets - 1);
}

void SendSimulationMaterial(ffglex::FFGLShader& p, const DebrisMaterial& m, float collide, float ground)
{
    p.Set("mG", m.mG);
    p.Set("mTau", m.mTau);
    p.Set("mInherit", m.mInherit);
    p.Set("mPop", m.mPop);
    p.Set("mSpin", m.mSpin);
    p.Set("mLife", m.mLife);
    p.Set("mSizeMin", m.mSizeMin);
    p.Set("mSizeMax", m.mSizeMax);
    p.Set("mSpawn", m.mSpawn);
    p.Set("mDrip", m.mDrip);
    p.Set("mTurb", m.mTurb);
    p.Set("mSizeBy", m.mSizeBy);
    p.Set("mRest", m.mRest);
    p.Set("mFric", m.mFric);
    // The preset's collide factor is scaled by the caller's, so a preset with 0 ("Light") never
    // collides whatever collide is passed.
    p.Set("mCollide", m.mCollide * collide);
    // The ground value comes from the caller, not from the preset.
    p.Set("mFloor", ground);
}

void SendCompositeMaterial(ffglex::FFGLShader& p, const DebrisMaterial& m)
{
    p.Set("mLife", m.mLife);
    p.Set("mStretch", m.mStretch);
    p.Set("mExpand", m.mExpand);
    p.Set("mTwinkle", m.mTwinkle);
    p.Set("mAdditive", m.mAdditive);
    p.Set("mQuant", m.mQuant);
    p.Set("mFlutA", m.mFlutA);
    p.Set("mFlutW", m.mFlutW);
    // mShape is the only integer field, so it goes through SetInt.
    p.SetInt("mShape", m.mShape);
}

// These are the same eight floats and mShape that SendCompositeMaterial sends as uniforms, so a
// program built for one material gets every value it would otherwise receive, e.g. "const float
// mLife = 1.79999995;".
std::string CompositeMaterialConstants(const DebrisMaterial& m)
{
    const std::pair<const char*, float> values[] = {
        {"mLife", m.mLife},       {"mStretch", m.mStretch}, {"mExpand", m.mExpand}, {"mTwinkle", m.mTwinkle},
        {"mAdditive", m.mAdditive}, {"mQuant", m.mQuant},   {"mFlutA", m.mFlutA},   {"mFlutW", m.mFlutW},
    };
    std::string text = "#define DEBRIS_FIXED_MATERIAL\n";
    for (const auto& v : values)
        text += std::string("const float ") + v.first + " = " + FloatLiteral(v.second) + ";\n";
    // to_string writes the shape as an integer literal, e.g. "const int mShape = 3;".
    text += "const int mShape = " + std::to_string(m.mShape) + ";\n";
    return text;
}

}  // namespace fx
