// Debris simulation: one texel per piece, drawn four times a frame on the
// same inputs; `stage` picks which quarter of the new state this draw writes.

uniform sampler2D fxTex;     // this frame's main-pass picture, premultiplied
uniform sampler2D s0Tex;     // position, velocity
uniform sampler2D s1Tex;     // life, gravity, angle, spin
uniform sampler2D s2Tex;     // size, seed, spawned, life scale
uniform sampler2D s3Tex;     // depth, depth velocity, tilt, tilt speed
uniform sampler2D physTex;   // rg body velocity
uniform sampler2D fieldTex;  // r mask, g small blur, b large blur
uniform sampler2D motionTex; // r motion trail (when useMotion)
uniform float useMotion;
uniform float dt;
uniform float amount;
uniform float inertia;
uniform float seed;
uniform float stage;
uniform float aspect;

uniform float mG, mTau, mInherit, mPop, mSpin, mLife, mSizeMin, mSizeMax, mSpawn, mDrip, mTurb, mSizeBy;
uniform float mRest, mFric, mCollide, mFloor;

struct Piece {
    vec2 pos;
    vec2 vel;
    float life;
    float grav;
    float ang;
    float spin;
    float size;
    float pseed;
    float spawned;
    float lifeScale;
    float z;
    float zv;
    float tilt;
    float tiltV;
};

Piece readPiece(int i)
{
    vec4 s0 = texelFetch(s0Tex, ivec2(i, 0), 0);
    vec4 s1 = texelFetch(s1Tex, ivec2(i, 0), 0);
    vec4 s2 = texelFetch(s2Tex, ivec2(i, 0), 0);
    vec4 s3 = texelFetch(s3Tex, ivec2(i, 0), 0);
    return Piece(s0.xy, s0.zw, s1.x, s1.y, s1.z, s1.w, s2.x, s2.y, 0.0, s2.w, s3.x, s3.y, s3.z, s3.w);
}

// Undivided central differences of the wide mask blur: its slope points into
// the body.
vec2 bodySlope(vec2 p)
{
    const float e = 0.004;
    return vec2(texture(fieldTex, p + vec2(e, 0.0)).b - texture(fieldTex, p - vec2(e, 0.0)).b,
                texture(fieldTex, p + vec2(0.0, e)).b - texture(fieldTex, p - vec2(0.0, e)).b);
}

// Bounce off the moving body, in P space (square units on screen).
void collideWithBody(inout Piece s)
{
    vec4 F = texture(fieldTex, s.pos);
    if (F.r <= 0.5)
        return;
    vec2 g = bodySlope(s.pos);
    vec2 gP = vec2(g.x / aspect, g.y);
    float gl = length(gP);
    if (gl <= 1e-6)
        return;
    vec2 n = -gP / gl;
    vec2 vP = vec2(s.vel.x * aspect, s.vel.y);
    vec2 bP = texture(physTex, s.pos).rg * 1.6;
    bP.x *= aspect;
    vec2 vr = vP - bP;
    float vn = dot(vr, n);
    if (vn < 0.0) {
        vec2 vt = vr - vn * n;
        float r = mRest * mCollide;
        float f = mFric * mCollide;
        vr = -r * vn * n + vt * (1.0 - f);
        s.spin += (vt.x * n.y - vt.y * n.x) * 40.0 * f;
        s.tiltV += abs(vn) * 6.0 * f;
        vec2 v = bP + vr;
        s.vel = vec2(v.x / aspect, v.y);
    }
    float pen = max((F.g - 0.5) * 0.03, 0.0) + 0.004;
    s.pos += vec2(n.x / aspect, n.y) * pen * mCollide;
}

void collideWithFloor(inout Piece s)
{
    float fy = 0.03 + s.size * 0.5;
    if (s.pos.y >= fy)
        return;
    s.pos.y = fy;
    if (s.vel.y < 0.0) {
        s.vel.y = -s.vel.y * mRest;
        if (s.vel.y < 0.06)
            s.vel.y = 0.0;
        s.vel.x *= 1.0 - mFric * 0.7;
        s.spin *= 0.4;
        s.tiltV *= 0.3;
    }
    s.vel.x *= exp(-dt * 6.0 * mFric);
    s.tilt = mix(s.tilt, floor(s.tilt / 3.14159 + 0.5) * 3.14159, 0.25);
}

void collideWithSides(inout Piece s)
{
    if (s.pos.x < 0.0 && s.vel.x < 0.0) {
        s.pos.x = 0.0;
        s.vel.x = -s.vel.x * mRest;
    }
    if (s.pos.x > 1.0 && s.vel.x > 0.0) {
        s.pos.x = 1.0;
        s.vel.x = -s.vel.x * mRest;
    }
}

void advance(inout Piece s, float fi, float L)
{
    float sizeMid = (mSizeMin + mSizeMax) * 0.5;
    float tau = max(mTau * clamp(s.size / max(sizeMid, 1e-4), 0.35, 2.8), 1e-4);
    float k = exp(-dt / tau);
    vec2 gv = vec2(0.0, -s.grav * tau);
    vec2 vOld = s.vel;
    s.vel = gv + (vOld - gv) * k;
    s.vel += vec2(h21(vec2(fi, seed)) - 0.5, h21(vec2(seed, fi + 5.0)) - 0.5) * mTurb * vec2(1.0 / aspect, 1.0) *
             sqrt(dt) * 4.0;
    // Exact solution of linear drag under constant gravity over dt.
    s.pos += gv * dt + (vOld - gv) * tau * (1.0 - k);

    float age = (1.0 - s.life) * mLife;
    if (mCollide > 0.0 && age > 0.08 && abs(s.z) < 0.28)
        collideWithBody(s);
    if (mFloor > 0.5 && mCollide > 0.0 && s.grav > 0.05)
        collideWithFloor(s);
    if (mCollide > 0.0)
        collideWithSides(s);

    s.zv *= k;
    s.z = clamp(s.z + s.zv * dt, -1.1, 3.0);
    s.ang += s.spin * dt;
    s.spin *= exp(-dt / 1.5);
    s.tilt += s.tiltV * dt;
    s.tiltV *= exp(-dt / 2.0);

    s.life -= dt / (mLife * L);
    if (s.pos.x < -0.2 || s.pos.x > 1.2 || s.pos.y < -0.2 || s.pos.y > 1.35)
        s.life = 0.0;
}

void bear(inout Piece s, float fi, vec2 p, vec2 bv, float spd, vec2 m, bool drip)
{
    vec4 hh = vec4(h21(vec2(fi, seed + 7.0)), h21(vec2(fi + 9.0, seed)), h21(vec2(seed, fi * 3.0)),
                   h21(vec2(seed * 0.7, fi + 11.0)));
    float strong = smoothstep(0.15, 1.2, spd);
    s.pos = p;
    s.life = 1.0;
    s.ang = 0.0;
    s.tilt = 0.0;
    s.z = 0.0;
    s.spawned = 1.0;

    vec2 inherited = bv * mInherit * inertia;
    if (drip) {
        s.vel = vec2(0.0, -0.05);
        s.zv = 0.0;
    }
    else {
        s.vel = inherited + m * mPop * (0.6 + 0.8 * hh.z) * (0.5 + strong) * vec2(1.0 / aspect, 1.0) * inertia +
                (hh.xy - 0.5) * vec2(0.14 / aspect, 0.14) * (0.5 + strong);
        s.zv = (hh.w - 0.5) * 2.0 * (mPop * 1.8 + 0.15) * (0.4 + strong) * inertia;
    }
    s.grav = (mG >= 0.0 && mG < 0.5) ? 0.02 + 0.12 * hh.x : mG * (0.8 + 0.4 * hh.x);
    s.spin = (hh.y - 0.5) * 2.0 * mSpin * (0.5 + strong);
    s.tiltV = (hh.z - 0.5) * 2.0 * (mSpin * 1.2 + 0.4) * (0.4 + strong);

    float sMid = (mSizeMin + mSizeMax) * 0.5;
    float target = mSizeBy >= 0.0 ? mSizeMax : mSizeMin;
    s.size = mix(sMid, target, strong * abs(mSizeBy)) * (0.65 + 0.7 * hh.z);
    s.size *= exp((hh.w - 0.5) * 1.9);
    s.size = clamp(s.size, mSizeMin * 0.4, mSizeMax * 2.0);

    // Light pieces are flung harder, heavy ones lag behind the body.
    float mass = clamp(s.size / max(sMid, 1e-4), 0.4, 2.5);
    if (!drip)
        s.vel = (s.vel - inherited) / sqrt(mass) + inherited * (0.7 + 0.6 * fract(hh.y * 5.3));
    s.lifeScale = 0.6 + 0.8 * fract(hh.x * 7.31 + hh.w);
    s.pseed = hh.x * 97.0;
}

// Up to 24 points are tried; a piece is born on the first one on the moving
// outline (or, for dripping materials, under a slow body).
void trySpawn(inout Piece s, float fi)
{
    if (h21(vec2(fi, seed)) >= min(amount * 0.6 * mSpawn, 0.95))
        return;
    bool dripFrame = h21(vec2(fi + 3.0, seed * 2.3)) <= 0.25;
    for (int c = 0; c < 24; ++c) {
        float fc = float(c);
        vec2 p = vec2(h21(vec2(fi * 1.37 + fc, seed * 1.1)), h21(vec2(fc * 2.11 + fi, seed * 1.7 + 3.0)));
        vec2 bv = texture(physTex, p).rg * 1.6;
        float spd = length(vec2(bv.x * aspect, bv.y));
        float edge = 1.0 - abs(texture(fieldTex, p).b - 0.5) * 2.0;
        float mot = useMotion > 0.5 ? texture(motionTex, p).r : 1.0;
        if (edge < 0.35 || mot < 0.3 || texture(fxTex, p).a < 0.6)
            continue;
        vec2 g = bodySlope(p);
        float gl = length(g);
        vec2 m = gl > 1e-5 ? -g / gl : vec2(0.0);
        bool drip = mDrip > 0.0 && m.y < -0.55 && spd < 0.15;
        if (spd < 0.15 && !drip)
            continue;
        if (drip && !dripFrame)
            continue;
        bear(s, fi, p, bv, spd, m, drip);
        return;
    }
}

void main()
{
    int i = int(gl_FragCoord.x);
    float fi = float(i);
    Piece s = readPiece(i);
    float L = s.lifeScale > 0.1 ? s.lifeScale : 1.0;

    if (s.life > 0.0)
        advance(s, fi, L);
    else
        trySpawn(s, fi);

    vec4 o0 = vec4(s.pos, s.vel);
    vec4 o1 = vec4(max(s.life, 0.0), s.grav, s.ang, s.spin);
    vec4 o2 = vec4(s.size, s.pseed, s.spawned, s.lifeScale);
    vec4 o3 = vec4(s.z, s.zv, s.tilt, s.tiltV);
    // A piece with anything non-finite dies as a clean empty slot, so that
    // nothing undefined is ever stored and read back.
    if (nonFinite(o0) || nonFinite(o1) || nonFinite(o2) || nonFinite(o3)) {
        o0 = vec4(0.0);
        o1 = vec4(0.0);
        o2 = vec4(0.0);
        o3 = vec4(0.0);
    }
    fragColor = stage < 0.5 ? o0 : stage < 1.5 ? o1 : stage < 2.5 ? o2 : o3;
}
