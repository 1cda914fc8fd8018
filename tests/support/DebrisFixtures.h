// Small fixtures for the debris shaders: pieces written into 96 x 1 state
// textures, the debris programs built from the framework's texts, and the
// four simulation draws read back as pieces.
#pragma once

#include "fx/Debris.h"
#include "support/ShaderTestKit.h"

#include <cmath>
#include <string>
#include <vector>

namespace debristest {

using shadertest::Image;
using shadertest::Program;
using shadertest::Texture;

// The sixteen floats of one piece, grouped in fours by state stage: stage 0 is x, y, vx, vy; stage
// 1 is life, grav, ang, spin; stage 2 is size, seed, spawned, lifeScale; stage 3 is z, zv, tilt,
// tiltV. A default piece is all zeros.
struct Piece {
    float x = 0, y = 0, vx = 0, vy = 0;
    float life = 0, grav = 0, ang = 0, spin = 0;
    float size = 0, seed = 0, spawned = 0, lifeScale = 0;
    float z = 0, zv = 0, tilt = 0, tiltV = 0;
};

// Looks the name up among the debris layer's program texts. With no match it records a non-fatal
// failure and returns an empty ProgramText, so the test keeps running.
inline fx::ProgramText ProgramText(const std::string& name)
{
    for (const auto& t : fx::DebrisLayer().ProgramTexts())
        if (t.name == name)
            return t;
    ADD_FAILURE() << "no debris program " << name;
    return {};
}

// An unknown name still reaches BuildProgram, with the empty texts from ProgramText.
inline Program BuildDebrisProgram(const std::string& name)
{
    const fx::ProgramText t = ProgramText(name);
    return shadertest::BuildProgram(t.vertex, t.fragment);
}

// The composites that draw the tile lists: every material's own.
inline std::vector<std::string> TiledCompositeNames()
{
    // Each preset adds two names in preset order: its plain composite and the same name with ",
    // several pieces" appended.
    std::vector<std::string> names;
    for (int preset = 0; preset < fx::kDebrisPresets; ++preset) {
        const std::string name = std::string("debris composite, ") + fx::DebrisPresetName(preset);
        names.push_back(name);
        names.push_back(name + ", several pieces");
    }
    return names;
}

// Stage s of every piece (missing pieces are empty, dead slots).
inline Texture StateTexture(const std::vector<Piece>& pieces, int stage)
{
    // Four floats for each of the kDebrisPieces slots, zeroed first so that slots past the given
    // pieces stay empty. Pieces beyond kDebrisPieces are ignored.
    std::vector<float> data(fx::kDebrisPieces * 4, 0.0f);
    for (size_t i = 0; i < pieces.size() && i < size_t(fx::kDebrisPieces); ++i) {
        const Piece& p = pieces[i];
        const float all[16] = {p.x,    p.y,    p.vx,      p.vy,        p.life, p.grav, p.ang,  p.spin,
                               p.size, p.seed, p.spawned, p.lifeScale, p.z,    p.zv,   p.tilt, p.tiltV};
        // The stage picks floats stage * 4 to stage * 4 + 3 of the piece; for example, stage 2
        // gives size, seed, spawned, lifeScale.
        for (int c = 0; c < 4; ++c)
            data[i * 4 + size_t(c)] = all[stage * 4 + c];
    }
    return Texture(fx::kDebrisPieces, 1, data);
}

// The texture pointers are borrowed and must stay valid through Simulate. The defaults describe
// one 60 Hz step with every feature on.
struct SimInputs {
    const Texture* picture = nullptr; // fxTex
    const Texture* phys = nullptr;
    const Texture* mask = nullptr;
    const Texture* motion = nullptr;
    float useMotion = 1.0f;
    float dt = 1.0f / 60.0f;
    float amount = 1.0f;
    float inertia = 1.0f;
    float seed = 1.0f;
    float aspect = 1.0f;
    float collide = 1.0f;
    float ground = 1.0f;
};

// mCollide is the material's value times collide, so collide 0 turns collision off for any
// material. mFloor comes from ground alone, not from the material.
inline void SetMaterial(GLuint p, const fx::DebrisMaterial& m, float collide, float ground)
{
    using shadertest::Set;
    Set(p, "mG", m.mG);
    Set(p, "mTau", m.mTau);
    Set(p, "mInherit", m.mInherit);
    Set(p, "mPop", m.mPop);
    Set(p, "mSpin", m.mSpin);
    Set(p, "mLife", m.mLife);
    Set(p, "mSizeMin", m.mSizeMin);
    Set(p, "mSizeMax", m.mSizeMax);
    Set(p, "mSpawn", m.mSpawn);
    Set(p, "mDrip", m.mDrip);
    Set(p, "mTurb", m.mTurb);
    Set(p, "mSizeBy", m.mSizeBy);
    Set(p, "mRest", m.mRest);
    Set(p, "mFric", m.mFric);
    Set(p, "mCollide", m.mCollide * collide);
    Set(p, "mFloor", ground);
}

// One simulation step: the four draws on the same inputs, read back.
inline std::vector<Piece> Simulate(const Program& sim, const std::vector<Piece>& pieces, const fx::DebrisMaterial& m,
                                   const SimInputs& in)
{
    // The state textures are built once and are not rewritten between draws. Each stage's output
    // therefore comes from the pieces as they were before this step, never from a stage already
    // drawn in it.
    const Texture s0 = StateTexture(pieces, 0), s1 = StateTexture(pieces, 1), s2 = StateTexture(pieces, 2),
                  s3 = StateTexture(pieces, 3);
    Image out[4];
    for (int stage = 0; stage < 4; ++stage) {
        out[stage] = shadertest::Draw(sim, fx::kDebrisPieces, 1,
                                      {{"fxTex", in.picture},
                                       {"s0Tex", &s0},
                                       {"s1Tex", &s1},
                                       {"s2Tex", &s2},
                                       {"physTex", in.phys},
                                       {"fieldTex", in.mask},
                                       {"motionTex", in.motion},
                                       {"s3Tex", &s3}},
                                      [&](GLuint p) {
                                          using shadertest::Set;
                                          Set(p, "useMotion", in.useMotion);
                                          Set(p, "dt", in.dt);
                                          Set(p, "amount", in.amount);
                                          Set(p, "inertia", in.inertia);
                                          Set(p, "seed", in.seed);
                                          // Sent as a float; it tells the program which quarter of
                                          // the state to write.
                                          Set(p, "stage", float(stage));
                                          Set(p, "aspect", in.aspect);
                                          SetMaterial(p, m, in.collide, in.ground);
                                      });
    }
    std::vector<Piece> result(fx::kDebrisPieces);
    // An empty final read-back gives kDebrisPieces zeroed pieces rather than indexing into an
    // empty image.
    if (out[3].rgba.empty())
        return result;
    for (int i = 0; i < fx::kDebrisPieces; ++i) {
        float v[16];
        // Stage first, then channel: the inverse of the layout StateTexture writes.
        for (int s = 0; s < 4; ++s)
            for (int c = 0; c < 4; ++c)
                v[s * 4 + c] = out[s].at(i, 0, c);
        result[size_t(i)] = Piece{v[0], v[1], v[2],  v[3],  v[4],  v[5],  v[6],  v[7],
                                  v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15]};
    }
    return result;
}

// The debris hash, in single precision as the shaders compute it.
inline float H21(float x, float y)
{
    // Floor-based, so negative inputs also land in [0, 1), as GLSL fract does.
    auto fract = [](float v) { return v - std::floor(v); };
    float px = fract(x * 123.34f), py = fract(y * 456.21f);
    // Adding d to both coordinates mixes x and y before the final product. Every step stays in
    // float so that results match the shader's single precision.
    const float d = px * (px + 45.32f) + py * (py + 45.32f);
    px += d;
    py += d;
    return fract(px * py);
}

}  // namespace debristest
