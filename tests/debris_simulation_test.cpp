// The debris simulation on small fixtures: crafted pieces and fields in, the
// four state draws read back and held against the motion laws of the layer.
#include "support/DebrisFixtures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace {

using debristest::Piece;
using debristest::SimInputs;
using debristest::Simulate;
using shadertest::Texture;

enum Preset { kFragment, kSolid, kLeaf, kWater, kViscous, kGasFire, kLight, kSparks, kSandDust, kDigital };

const fx::DebrisMaterial& M(int preset) { return fx::DebrisPreset(preset); }

float SizeMid(const fx::DebrisMaterial& m) { return 0.5f * (m.mSizeMin + m.mSizeMax); }

class DebrisSimulation : public shadertest::GpuTest {
protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        sim = debristest::BuildDebrisProgram("debris simulation");
        ASSERT_TRUE(sim);
        blankTexture.emplace(Texture::Uniform(8, 8, 0, 0, 0, 0));
        blank = &*blankTexture;
    }

    // Empty surroundings: no body, no motion, nothing visible.
    SimInputs Empty()
    {
        SimInputs in;
        in.picture = blank;
        in.phys = blank;
        in.mask = blank;
        in.motion = blank;
        return in;
    }

    // A live piece of middle size for its material, so that its drag time is
    // the material's own times `sizeFactor` clamped as the layer does.
    static Piece Alive(const fx::DebrisMaterial& m, float x, float y, float vx, float vy)
    {
        Piece p;
        p.x = x;
        p.y = y;
        p.vx = vx;
        p.vy = vy;
        p.life = 0.9f;
        p.grav = m.mG;
        p.size = SizeMid(m);
        p.lifeScale = 1.0f;
        return p;
    }

    shadertest::Program sim;
    // Textures are made in SetUp, once this suite's context is current.
    std::optional<Texture> blankTexture;
    const Texture* blank = nullptr;
};

// The exact solution composes: many small steps land where one closed form
// over the whole time does.
TEST_F(DebrisSimulation, DragUnderGravityFollowsItsExactSolution)
{
    for (int preset : {kSolid, kSparks, kDigital, kViscous}) {
        SCOPED_TRACE(preset);
        const fx::DebrisMaterial& m = M(preset);
        Piece p = Alive(m, 0.4f, 0.9f, 0.3f, 0.4f);
        p.size = SizeMid(m) * 1.5f; // bigger pieces keep their speed longer
        p.spin = 2.0f;
        p.lifeScale = 1.25f;
        SimInputs in = Empty();
        const int steps = 24;
        std::vector<Piece> state{p};
        for (int s = 0; s < steps; ++s)
            state = Simulate(sim, state, m, in);

        const double t = steps * double(in.dt);
        const double tau = m.mTau * 1.5;
        const double k = std::exp(-t / tau);
        const double gvy = -m.mG * tau;
        const Piece& q = state[0];
        EXPECT_NEAR(q.vx, 0.3 * k, 1e-4);
        EXPECT_NEAR(q.vy, gvy + (0.4 - gvy) * k, 1e-4);
        EXPECT_NEAR(q.x, 0.4 + 0.3 * tau * (1 - k), 1e-4);
        EXPECT_NEAR(q.y, 0.9 + gvy * t + (0.4 - gvy) * tau * (1 - k), 1e-4);
        EXPECT_NEAR(q.life, 0.9 - t / (m.mLife * 1.25), 1e-5);
        double angle = 0.0, spin = 2.0;
        for (int s = 0; s < steps; ++s) {
            angle += spin * in.dt;
            spin *= std::exp(-in.dt / 1.5);
        }
        EXPECT_NEAR(q.ang, angle, 1e-4) << "spin decays over 1.5 s";
        EXPECT_EQ(q.spawned, 0.0f);
    }
}

TEST_F(DebrisSimulation, FloorBounceLosesEnergyAndSettlesFlat)
{
    const fx::DebrisMaterial& m = M(kSolid);
    Piece p = Alive(m, 0.5f, 0.045f, 0.4f, -1.0f);
    p.size = SizeMid(m);
    p.tilt = 0.5f;
    const float fy = 0.03f + p.size * 0.5f;
    SimInputs in = Empty();

    const Piece q = Simulate(sim, {p}, m, in)[0];
    const float k = std::exp(-in.dt / m.mTau);
    const float gvy = -m.mG * m.mTau;
    const float vyBefore = gvy + (-1.0f - gvy) * k;
    EXPECT_FLOAT_EQ(q.y, fy);
    EXPECT_NEAR(q.vy, -vyBefore * m.mRest, 1e-5) << "bounces up with the restitution";
    EXPECT_NEAR(q.vx, 0.4f * k * (1 - m.mFric * 0.7f) * std::exp(-in.dt * 6 * m.mFric), 1e-5);
    EXPECT_NEAR(q.tilt, 0.5f * 0.75f, 1e-5) << "tilt eases toward lying flat";

    std::vector<Piece> state{p};
    for (int s = 0; s < 90; ++s)
        state = Simulate(sim, state, m, in);
    EXPECT_FLOAT_EQ(state[0].y, fy) << "rests on the floor";
    EXPECT_EQ(state[0].vy, 0.0f) << "a slow rebound settles";
    EXPECT_NEAR(state[0].tilt, 0.0f, 1e-4);
    EXPECT_LT(std::abs(state[0].vx), 0.05f) << "friction slows the slide";

    // Without ground, or with collisions off, the piece falls through.
    for (auto [ground, collide] : {std::pair{0.0f, 1.0f}, std::pair{1.0f, 0.0f}}) {
        in.ground = ground;
        in.collide = collide;
        EXPECT_LT(Simulate(sim, {p}, m, in)[0].y, p.y - 0.01f);
    }
}

TEST_F(DebrisSimulation, GasFireRisesPastTheFloor)
{
    const fx::DebrisMaterial& m = M(kGasFire);
    Piece p = Alive(m, 0.5f, 0.02f, 0.0f, 0.0f); // below the floor line
    p.grav = m.mG;
    SimInputs in = Empty();
    const Piece q = Simulate(sim, {p}, m, in)[0];
    const float tau = m.mTau;
    const float k = std::exp(-in.dt / tau);
    const float gvy = -p.grav * tau;
    EXPECT_NEAR(q.y, 0.02f + gvy * in.dt - gvy * tau * (1 - k), 1e-6) << "the floor does not hold it";
    EXPECT_LT(q.y, 0.03f + p.size * 0.5f);

    std::vector<Piece> state{p};
    for (int s = 0; s < 60; ++s)
        state = Simulate(sim, state, m, in);
    EXPECT_GT(state[0].y, 0.15f) << "it keeps rising";
}

TEST_F(DebrisSimulation, SideWallsReflectAndLightPassesThem)
{
    struct Case {
        int preset;
        float collide, x, vx;
        bool reflected;
    };
    for (const Case& c : {Case{kSolid, 1, 0.004f, -0.6f, true}, Case{kSolid, 1, 0.996f, 0.6f, true},
                          Case{kLight, 1, 0.004f, -0.6f, false}, Case{kSolid, 0, 0.996f, 0.6f, false}}) {
        SCOPED_TRACE(c.x);
        const fx::DebrisMaterial& m = M(c.preset);
        Piece p = Alive(m, c.x, 0.5f, c.vx, 0.0f);
        p.grav = 0.0f;
        SimInputs in = Empty();
        in.collide = c.collide;
        const Piece q = Simulate(sim, {p}, m, in)[0];
        const float k = std::exp(-in.dt / m.mTau);
        if (c.reflected) {
            EXPECT_EQ(q.x, c.vx < 0 ? 0.0f : 1.0f);
            EXPECT_NEAR(q.vx, -c.vx * k * m.mRest, 1e-4);
        }
        else {
            EXPECT_NEAR(q.x, c.x + c.vx * m.mTau * (1 - k), 1e-5);
            EXPECT_TRUE(q.x < 0.0f || q.x > 1.0f);
        }
    }
}

TEST_F(DebrisSimulation, LeavingTheAreaKills)
{
    const fx::DebrisMaterial& m = M(kFragment);
    struct Case {
        float x, y;
        bool dies;
    };
    std::vector<Piece> pieces;
    const Case cases[] = {{1.21f, 0.5f, true},  {-0.21f, 0.5f, true}, {0.5f, 1.36f, true},
                          {0.5f, -0.21f, true}, {1.19f, 0.5f, false}, {0.5f, 1.34f, false}};
    for (const Case& c : cases) {
        Piece p = Alive(m, c.x, c.y, 0, 0);
        p.grav = 0.0f;
        pieces.push_back(p);
    }
    SimInputs in = Empty();
    in.collide = 0.0f; // no walls: the pieces stay where they are
    const auto out = Simulate(sim, pieces, m, in);
    for (size_t i = 0; i < pieces.size(); ++i)
        EXPECT_EQ(out[i].life > 0.0f, !cases[i].dies) << cases[i].x << ", " << cases[i].y;
}

// A body filling the frame whose wide blur rises to the right: its outward
// normal points left, and a piece moving right runs into it.
TEST_F(DebrisSimulation, BodyCollisionBouncesSolidsAndLetsLightThrough)
{
    std::vector<float> field;
    const int n = 64;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            field.insert(field.end(), {1.0f, 0.5f, (x + 0.5f) / n, 0.0f});
    const Texture body(n, n, field, GL_LINEAR);
    const float aspect = 1.5f;
    struct Case {
        int preset;
        float z;
        bool bounces;
    };
    for (const Case& c : {Case{kSolid, 0.0f, true}, Case{kLight, 0.0f, false}, Case{kSolid, 0.5f, false}}) {
        SCOPED_TRACE(c.preset);
        const fx::DebrisMaterial& m = M(c.preset);
        Piece p = Alive(m, 0.5f, 0.5f, 0.4f, 0.1f);
        p.grav = 0.0f;
        p.life = 0.5f; // old enough to collide
        p.z = c.z;
        SimInputs in = Empty();
        in.mask = &body;
        in.aspect = aspect;
        const Piece q = Simulate(sim, {p}, m, in)[0];
        const float k = std::exp(-in.dt / m.mTau);
        const float vx = 0.4f * k, vy = 0.1f * k;
        const float x = 0.5f + 0.4f * m.mTau * (1 - k);
        if (!c.bounces) {
            EXPECT_NEAR(q.vx, vx, 0.01) << "only turbulence changes it";
            EXPECT_NEAR(q.x, x, 1e-5);
            continue;
        }
        // Normal (-1, 0): the normal speed reverses with the restitution,
        // the tangential one loses the friction share; pushed out by 0.004.
        EXPECT_NEAR(q.vx * aspect, m.mRest * (-vx * aspect), 1e-4);
        EXPECT_NEAR(q.vy, vy * (1 - m.mFric), 1e-4);
        EXPECT_NEAR(q.x, x - 0.004f / aspect, 1e-4);
        EXPECT_NEAR(q.spin, vy * 40 * m.mFric * std::exp(-in.dt / 1.5f), 1e-3);
        EXPECT_GT(q.tiltV, 0.0f);
    }
}

TEST_F(DebrisSimulation, NonFiniteStateNeverSurvives)
{
    const fx::DebrisMaterial& m = M(kSolid);
    const float nan = std::nanf(""), inf = INFINITY;
    std::vector<Piece> pieces(4, Alive(m, 0.5f, 0.5f, 0.1f, 0.1f));
    pieces[0].x = nan;
    pieces[1].vy = inf;
    pieces[2].life = 0.0f; // a dead slot with garbage that is not reborn
    pieces[2].size = nan;
    pieces[3].grav = -inf;
    SimInputs in = Empty();
    in.amount = 0.0f;
    const auto out = Simulate(sim, pieces, m, in);
    for (int i = 0; i < 4; ++i) {
        const float* v = &out[size_t(i)].x;
        for (int c = 0; c < 16; ++c)
            EXPECT_TRUE(std::isfinite(v[c])) << "piece " << i << " value " << c;
        EXPECT_EQ(out[size_t(i)].life, 0.0f) << "piece " << i << " dies";
    }
}

// Spawning fixtures: the wide blur is a vertical ramp, so the outline band
// runs across the middle; the picture is opaque everywhere.
class DebrisSpawning : public DebrisSimulation {
protected:
    static Texture Ramp(bool risingUp)
    {
        std::vector<float> field;
        const int n = 64;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const float v = (y + 0.5f) / n;
                field.insert(field.end(), {1.0f, 0.5f, risingUp ? v : 1 - v, 0.0f});
            }
        return Texture(n, n, field, GL_LINEAR);
    }

    // Births over `frames` frames from all-dead pieces, each frame fresh,
    // with the layer's seeds from frame counter `first` on.
    std::vector<Piece> Births(const fx::DebrisMaterial& m, SimInputs in, int frames, unsigned first = 0)
    {
        std::vector<Piece> born;
        for (int f = 0; f < frames; ++f) {
            in.seed = fx::DebrisSeed(first + unsigned(f));
            for (const Piece& p : Simulate(sim, {}, m, in))
                if (p.life > 0.0f)
                    born.push_back(p);
        }
        return born;
    }

    void SetUp() override
    {
        DebrisSimulation::SetUp();
        made.emplace_back(Texture::Uniform(8, 8, 0.5f, 0.5f, 0.5f, 1.0f));
        made.emplace_back(Texture::Uniform(8, 8, 1, 0, 0, 0));
        made.emplace_back(Texture::Uniform(8, 8, 0, 0, 0, 0));
        made.emplace_back(Texture::Uniform(8, 8, 0.5f, 0, 0, 0));
        opaque = &made[0];
        moving = &made[1];
        still = &made[2];
        fast = &made[3];
    }

    std::vector<Texture> made;
    const Texture* opaque = nullptr; // picture
    const Texture* moving = nullptr; // motion trail
    const Texture* still = nullptr;
    const Texture* fast = nullptr;   // body velocity
};

TEST_F(DebrisSpawning, OnlyAMovingOutlineSpawns)
{
    const Texture ramp = Ramp(true);
    const fx::DebrisMaterial& m = M(kSolid);
    SimInputs in = Empty();
    in.picture = opaque;
    in.mask = &ramp;
    struct Case {
        const Texture* motion;
        const Texture* phys;
        float useMotion;
        bool spawns;
    };
    const Case cases[] = {{still, fast, 1, false},  // body speed but no motion in the field
                          {moving, still, 1, false}, // motion but the body does not move
                          {moving, fast, 1, true},  {still, fast, 0, true}};
    for (const Case& c : cases) {
        in.motion = c.motion;
        in.phys = c.phys;
        in.useMotion = c.useMotion;
        const auto born = Births(m, in, 4);
        EXPECT_EQ(!born.empty(), c.spawns) << "motion texture " << (c.motion == moving) << ", useMotion "
                                           << c.useMotion << ", body speed " << (c.phys == fast);
        for (const Piece& p : born) {
            EXPECT_EQ(p.life, 1.0f);
            EXPECT_EQ(p.spawned, 1.0f);
            EXPECT_LE(std::abs(p.y - 0.5f), 0.34f) << "born on the outline band";
            EXPECT_GE(p.size, m.mSizeMin * 0.4f);
            EXPECT_LE(p.size, m.mSizeMax * 2.0f);
            EXPECT_GE(p.lifeScale, 0.6f);
            EXPECT_LE(p.lifeScale, 1.4f);
            EXPECT_GT(p.vx, 0.2f) << "inherits the body's velocity";
        }
    }

    // Nothing visible there, or no amount: no births either.
    in.motion = moving;
    in.phys = fast;
    in.picture = still;
    EXPECT_TRUE(Births(m, in, 4).empty());
    in.picture = opaque;
    in.amount = 0.0f;
    EXPECT_TRUE(Births(m, in, 4).empty());
}

// An effect without the framework's motion field has no motion texture: the
// layer binds texture 0 for it and switches useMotion off, and then nothing
// of that unit may reach the pieces.
TEST_F(DebrisSpawning, WithoutMotionTheMotionUnitIsNeverRead)
{
    const Texture ramp = Ramp(true);
    SimInputs in = Empty();
    in.picture = opaque;
    in.mask = &ramp;
    in.phys = fast;
    in.useMotion = 0.0f;
    in.motion = nullptr;
    const auto absent = Births(M(kSolid), in, 4);
    ASSERT_FALSE(absent.empty());
    for (const Texture* motion : {moving, still}) {
        in.motion = motion;
        const auto bound = Births(M(kSolid), in, 4);
        ASSERT_EQ(bound.size(), absent.size());
        EXPECT_EQ(std::memcmp(bound.data(), absent.data(), absent.size() * sizeof(Piece)), 0);
    }
}

// The layer's seed grows with its frame counter; the spawn test must pass as
// often after minutes as in the first seconds, and for every slot.
TEST_F(DebrisSpawning, BirthRateHoldsAtEveryFrameCount)
{
    const Texture ramp = Ramp(true);
    SimInputs in = Empty();
    in.picture = opaque;
    in.mask = &ramp;
    in.motion = moving;
    in.phys = fast;
    in.amount = 0.35f; // the default: a dead slot passes with probability 0.21
    const int frames = 300;
    const double expected = frames * fx::kDebrisPieces * 0.21;
    int atStart = 0;
    for (unsigned counter : {0u, 4000u, 8000u, 100000u}) {
        SCOPED_TRACE(counter);
        std::vector<int> perSlot(fx::kDebrisPieces, 0);
        for (int f = 0; f < frames; ++f) {
            in.seed = fx::DebrisSeed(counter + unsigned(f) + 1);
            const auto pieces = Simulate(sim, {}, M(kFragment), in);
            for (int i = 0; i < fx::kDebrisPieces; ++i)
                perSlot[size_t(i)] += pieces[size_t(i)].life > 0.0f ? 1 : 0;
        }
        int births = 0;
        for (int n : perSlot)
            births += n;
        if (counter == 0)
            atStart = births;
        EXPECT_NEAR(births, expected, 0.1 * expected);
        EXPECT_NEAR(births, atStart, 0.1 * atStart);
        EXPECT_GT(*std::min_element(perSlot.begin(), perSlot.end()), 0) << "a slot that is never born";
    }
}

TEST_F(DebrisSpawning, DripsFallOnlyFromAnUnderside)
{
    const Texture underside = Ramp(true); // body above: its outline faces down
    const Texture topside = Ramp(false);
    SimInputs in = Empty();
    in.picture = opaque;
    in.motion = moving;
    in.phys = still;

    in.mask = &underside;
    const auto drips = Births(M(kWater), in, 12);
    ASSERT_FALSE(drips.empty());
    for (const Piece& p : drips) {
        EXPECT_EQ(p.vx, 0.0f);
        EXPECT_FLOAT_EQ(p.vy, -0.05f);
        EXPECT_EQ(p.zv, 0.0f);
    }
    EXPECT_FALSE(Births(M(kViscous), in, 12).empty());
    EXPECT_TRUE(Births(M(kSolid), in, 12).empty()) << "only dripping materials drip";

    in.mask = &topside;
    EXPECT_TRUE(Births(M(kWater), in, 12).empty()) << "nothing drips upward";
}

TEST_F(DebrisSpawning, AllFourDrawsAgreeAndTheBirthFlagLastsOneFrame)
{
    const Texture ramp = Ramp(true);
    SimInputs in = Empty();
    in.picture = opaque;
    in.mask = &ramp;
    in.motion = moving;
    in.phys = fast;
    const fx::DebrisMaterial& m = M(kFragment);
    const auto first = Simulate(sim, {}, m, in);
    int born = 0;
    for (const Piece& p : first) {
        if (p.life <= 0.0f) {
            EXPECT_EQ(p.spawned, 0.0f);
            continue;
        }
        ++born;
        // Stage 2 written by its own draw agrees with stage 0's position:
        // the seed is hh.x * 97 and the gravity of this light material is
        // 0.02 + 0.12 hh.x (stage 1).
        EXPECT_NEAR(p.grav, 0.02f + 0.12f * (p.seed / 97.0f), 1e-5);
        EXPECT_EQ(p.ang, 0.0f);
        EXPECT_EQ(p.z, 0.0f);
    }
    EXPECT_GT(born, 10);
    in.seed = 2.0f;
    const auto second = Simulate(sim, first, m, in);
    for (size_t i = 0; i < second.size(); ++i) {
        if (first[i].life > 0.0f) {
            EXPECT_EQ(second[i].spawned, 0.0f) << "piece " << i;
        }
    }
}

}  // namespace
