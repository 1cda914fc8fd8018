// Debris composite: shading of one piece at one pixel into the layer
// accumulators. The main of the composite decides which pieces it visits.

uniform sampler2D fxTex;    // the effect's picture, premultiplied
uniform sampler2D atlasTex; // one tile of picture per piece
uniform float ptime;
// A composite built for one material has these as constants, so that the
// shapes and switches it never uses compile away.
#ifndef DEBRIS_FIXED_MATERIAL
uniform float mLife, mTwinkle, mAdditive, mQuant, mFlutW;
uniform int mShape;
#endif

const vec3 Lk = vec3(-0.4472, 0.6202, 0.6202); // toward the key light, as given
const vec3 kWhite = vec3(1.0);

vec3 unpm(vec4 c, vec3 d) { return c.a > 1e-3 ? c.rgb / c.a : d; }

// atan(y, x) with a fixed answer at the origin on every platform.
float arcTan(float y, float x) { return abs(x) + abs(y) < 1e-20 ? 0.0 : atan(y, x); }

// Per-pixel state of the composite.
vec2 P;            // pixel in P space
vec4 front;        // pieces flying toward the camera
vec4 back;         // pieces behind the body
float floorShadow;
vec3 glowFront;
vec3 glowBack;
vec3 env;          // picture light around the pixel
vec3 floorColour;  // picture near the floor below the pixel

// Only pieces that are not emissive (and droplets) take light from the
// picture around them.
bool litByPicture() { return mShape == 4 ? mAdditive < 0.5 : mShape != 5 && mShape != 6; }

void fetchEnvironment()
{
    vec4 envS = texture(fxTex, uv + vec2(0.05 / aspect, 0.0)) + texture(fxTex, uv - vec2(0.05 / aspect, 0.0)) +
                texture(fxTex, uv + vec2(0.0, 0.05)) + texture(fxTex, uv - vec2(0.0, 0.05));
    env = unpm(envS * 0.25, vec3(0.0)) * min(envS.a * 0.25 + 0.15, 1.0);
    floorColour = unpm(texture(fxTex, vec2(uv.x, 0.04)), env);
}

void clearLayers()
{
    front = vec4(0.0);
    back = vec4(0.0);
    floorShadow = 0.0;
    glowFront = vec3(0.0);
    glowBack = vec3(0.0);
}

// The environment is read once per pixel, before any piece: a branch around
// it per piece would not save the reads on a SIMD rasteriser.
void beginPixel()
{
    P = vec2(uv.x * aspect, uv.y);
    clearLayers();
    env = vec3(0.0);
    floorColour = vec3(0.0);
    if (litByPicture())
        fetchEnvironment();
}

vec4 atlasAt(vec2 tile, vec2 a) { return texture(atlasTex, (tile + a) / vec2(12.0, 8.0)); }

void addContactShadow(vec4 s0, float life, Reach r)
{
    float hgt = s0.y - 0.03;
    if (hgt < 0.2 && uv.y < 0.08) {
        vec2 sp = vec2(P.x - r.cp.x, (P.y - 0.03) * 5.0);
        float s = exp(-dot(sp, sp) / max(2.0 * r.sz0 * r.sz0, 1e-6)) * exp(-max(hgt, 0.0) * 12.0) *
                  (life >= 0.001 ? 1.0 : 0.0) * 0.5;
        floorShadow = max(floorShadow, s);
    }
}

void shadePiece(int i)
{
    vec4 s0 = texelFetch(s0Tex, ivec2(i, 0), 0);
    vec4 s1 = texelFetch(s1Tex, ivec2(i, 0), 0);
    vec4 s2 = texelFetch(s2Tex, ivec2(i, 0), 0);
    vec4 s3 = texelFetch(s3Tex, ivec2(i, 0), 0);
    Reach r = pieceReach(s0, s2, s3);
    float life = s1.x;
    addContactShadow(s0, life, r);

    vec2 dp0 = P - r.cp;
    if (dot(dp0, dp0) > r.ext * r.ext || life <= 0.0)
        return;

    float z = s3.x;
    float age = (1.0 - life) * mLife;
    float ph = s2.y;
    float endB = 1.0 - smoothstep(0.0, 0.5, life);
    float sz = r.sz0 * (1.0 + mExpand * (1.0 - life)) * (1.0 + 0.35 * endB);

    vec2 dp = dp0 - vec2(mFlutA / max(mFlutW, 1e-3) * sin(mFlutW * age + ph), 0.0) * r.persp;
    // Motion blur over one frame of shutter; droplets and streaks stretch by
    // their own rule instead.
    float blurLen = r.spd * lastDt * 0.5 / max(sz, 1e-4);
    if (r.spd > 1e-4 && mShape != 3 && mShape != 6) {
        vec2 e = r.vP / r.spd;
        dp -= e * dot(dp, e) * (1.0 - 1.0 / (1.0 + blurLen));
    }
    if (mQuant > 0.5) {
        float q = max(sz, 0.004);
        dp = P - (floor(r.cp / q) + 0.5) * q;
    }

    float ang = s1.z;
    float tilt = s3.z;
    if (mFlutW > 0.0) {
        ang += 0.7 * sin(mFlutW * age + ph * 1.3);
        tilt += 0.9 * sin(mFlutW * 0.7 * age + ph);
    }
    float ct = cos(tilt);
    float fore = max(abs(ct), mShape == 2 ? 0.38 : 0.2);
    float ca = cos(ang);
    float sa = sin(ang);
    vec2 l = vec2(ca * dp.x + sa * dp.y, -sa * dp.x + ca * dp.y) / sz;
    vec2 lf = vec2(l.x / fore, l.y);
    vec3 n = normalize(vec3(ca * sin(tilt), sa * sin(tilt), ct));
    float dif = abs(dot(n, Lk));
    float backside = ct < 0.0 ? 0.62 : 1.0;

    float m = 0.0;
    vec4 c = vec4(0.0);
    float emissive = 0.0;
    float thick = 0.0;
    vec2 tile = vec2(float(i % 12), float(i / 12));
    vec2 tuv = clamp(lf * 0.5 + 0.5, 0.02, 0.98);
    const vec2 centre = vec2(0.5);

    if (mShape == 0) {
        float th = arcTan(lf.y, lf.x);
        float rr = 0.72 + 0.14 * sin(3.0 * th + ph) + 0.08 * sin(5.0 * th + 1.7 * ph);
        float rl = length(lf);
        m = 1.0 - smoothstep(rr - 0.06, rr, rl);
        thick = smoothstep(rr - 0.12 - (1.0 - fore) * 0.25, rr - 0.04, rl) * 0.35;
        c = atlasAt(tile, tuv);
    }
    else if (mShape == 1) {
        float k = 3.0 + floor(fract(ph * 0.37) * 3.0);
        float th = arcTan(lf.y, lf.x) + ph;
        float rp = cos(3.14159 / k) / cos(mod(th, 6.28318 / k) - 3.14159 / k);
        float rl = length(lf);
        m = 1.0 - smoothstep(0.82 * rp - 0.03, 0.82 * rp, rl);
        thick = smoothstep(0.82 * rp - 0.1 - (1.0 - fore) * 0.35, 0.82 * rp - 0.02, rl);
        c = atlasAt(tile, tuv);
        c.rgb += 0.3 * thick * c.a;
    }
    else if (mShape == 2) {
        float w = 0.42 * pow(max(1.0 - lf.y * lf.y, 1e-30), 0.7);
        m = (1.0 - smoothstep(w - 0.05, w, abs(lf.x))) * (abs(lf.y) <= 1.0 ? 1.0 : 0.0);
        thick = smoothstep(w - 0.1, w - 0.02, abs(lf.x)) * 0.25;
        c = atlasAt(tile, tuv);
        c.rgb *= 0.85 + 0.3 * smoothstep(-0.4, 0.4, lf.x);
        c.rgb += vec3(0.12, 0.14, 0.05) * exp(-90.0 * lf.x * lf.x) * c.a; // midrib
    }
    else if (mShape == 3) {
        vec2 e = r.spd > 1e-4 ? r.vP / r.spd : vec2(0.0, -1.0);
        vec2 q = vec2(dot(dp, e), e.x * dp.y - e.y * dp.x) / sz;
        q.x /= 1.0 + mStretch * r.spd * 8.0 + blurLen;
        m = 1.0 - smoothstep(0.85, 1.0, length(q));
        vec3 body = unpm(atlasAt(tile, centre), vec3(0.6));
        vec3 nd = vec3(0.9 * q, sqrt(max(1.0 - 0.81 * dot(q, q), 0.0)));
        float fr0 = 1.0 - nd.z;
        float fr = fr0 * fr0 * fr0;
        vec3 col = mix(body * 1.05 + 0.08, env + body * 0.6 + 0.25, fr) +
                   kWhite * pow(max(dot(reflect(-Lk, nd), vec3(0.0, 0.0, 1.0)), 1e-30), 50.0) * 1.6;
        c = vec4(col, 0.85 + 0.15 * fr); // not premultiplied
        n = nd;
        dif = 1.0;
        backside = 1.0;
    }
    else if (mShape == 4) {
        float rot = age * (0.6 + 0.4 * fract(ph));
        vec2 o1 = vec2(cos(ph + rot), sin(ph + rot)) * 0.45;
        vec2 o2 = vec2(cos(1.7 * ph - rot), sin(1.7 * ph - rot)) * 0.4;
        vec2 d1 = l - o1;
        vec2 d2 = l - o2;
        m = (exp(-2.2 * dot(l, l)) + 0.7 * exp(-3.0 * dot(d1, d1)) + 0.6 * exp(-3.5 * dot(d2, d2))) * 0.32;
        c = vec4(unpm(atlasAt(tile, clamp(l * 0.15 + 0.5, 0.02, 0.98)), vec3(0.5)), 1.0);
        emissive = mAdditive;
    }
    else if (mShape == 5) {
        float tw = 0.55 + 0.45 * sin(ptime * (14.0 + 10.0 * fract(ph)) + 5.0 * ph);
        m = (exp(-14.0 * dot(l, l)) +
             (exp(-22.0 * abs(l.x)) * exp(-1.5 * l.y * l.y) + exp(-22.0 * abs(l.y)) * exp(-1.5 * l.x * l.x)) * 0.5) *
            mix(1.0, tw, mTwinkle);
        c = vec4(mix(unpm(atlasAt(tile, centre), kWhite), kWhite, 0.35) * 1.6, 1.0);
        emissive = 1.0;
    }
    else if (mShape == 6) {
        vec2 e = r.spd > 1e-4 ? r.vP / r.spd : vec2(0.0, 1.0);
        vec2 q = vec2(dot(dp, e), e.x * dp.y - e.y * dp.x) / sz;
        float len = 1.0 + mStretch * r.spd * 14.0 + blurLen;
        float along = clamp(q.x / len, -1.0, 0.3);
        m = exp(-6.0 * q.y * q.y) * smoothstep(-1.0, -0.2, along) * (1.0 - smoothstep(0.0, 0.3, q.x / len)) *
            mix(1.0, 0.7 + 0.3 * sin(30.0 * ptime + 7.0 * ph), mTwinkle);
        float cool = smoothstep(0.0, 1.0, age / max(mLife, 1e-3));
        vec3 hot = mix(unpm(atlasAt(tile, centre), vec3(1.0, 0.7, 0.3)), vec3(1.0, 0.95, 0.8), 0.4) * 1.8;
        c = vec4(mix(hot, vec3(1.0, 0.35, 0.08), 0.6 * cool), 1.0);
        emissive = 1.0;
    }
    else if (mShape == 7) {
        m = 1.0 - smoothstep(0.7, 1.0, length(l));
        c = vec4(unpm(atlasAt(tile, centre), vec3(0.7)) * (0.8 + 0.4 * h21(vec2(float(i), 3.0))), 1.0);
    }
    else {
        // Digital pieces drop out in about 18 % of the 1/15 s slots.
        if (h21(vec2(float(i), floor(ptime * 15.0))) < 0.18)
            return;
        vec2 lq = dp / sz;
        float d = max(abs(lq.x), abs(lq.y));
        m = d <= 0.7 ? 1.0 : 0.0;
        thick = d >= 0.55 ? 0.4 : 0.0;
        c = atlasAt(tile, clamp(lq * 0.5 + 0.5, 0.02, 0.98));
    }

    if (emissive < 0.5 && mShape != 3) {
        vec3 alb = unpm(c, vec3(0.5));
        float nearFloor = exp(-10.0 * max(s0.y - 0.03, 0.0));
        vec3 floorBounce = floorColour * 0.25 * nearFloor;
        vec3 col = alb * (0.34 + 0.8 * dif) * backside + env * alb * 0.45 + floorBounce * alb;
        col = mix(col, 0.55 * col, thick);
        bool shiny = mShape == 1 || mShape == 3 || mShape == 8;
        if (shiny)
            col += kWhite * pow(max(dot(reflect(-Lk, n), vec3(0.0, 0.0, 1.0)), 1e-30), 40.0) * 0.8;
        c = vec4(min(col, 1.0) * c.a, c.a);
    }
    c.rgb *= 0.72 + 0.56 * fract(ph * 3.17);

    if (mShape == 4) {
        float grow = 1.0 + mExpand * (1.0 - life);
        m /= grow * grow;
    }
    if (mShape == 5)
        m += 0.18 / (1.0 + 10.0 * dot(l, l)); // halo

    // The last half of life blurs into a soft blob and fades.
    float blob = exp(-1.6 * dot(lf, lf)) * 0.85;
    m = mix(m, min(m, blob) + 0.35 * blob, endB) * (1.0 - 0.85 * endB);

    float dof = clamp(abs(z) * 0.35, 0.0, 0.6);
    m *= 1.0 - 0.35 * dof;
    if (z > 0.0)
        c.rgb *= 1.0 - clamp(0.18 * z, 0.0, 0.45);
    m *= smoothstep(0.0, 0.3, life) / (1.0 + 0.3 * blurLen);
    if (m <= 0.001)
        return;

    bool inFront = z < -0.05;
    if (emissive > 0.0) {
        if (inFront)
            glowFront += c.rgb * m * emissive;
        else
            glowBack += c.rgb * m * emissive;
        c *= 1.0 - emissive;
    }
    c *= m;
    if (inFront)
        front = c + front * (1.0 - front.a);
    else
        back = c + back * (1.0 - back.a);
}

// Layers, back to front: pieces and glow behind, the contact shadow, the
// effect's picture, then the pieces and glow in front.
vec4 finishPixel(vec4 f)
{
    vec4 gB = vec4(glowBack, clamp(max(glowBack.r, max(glowBack.g, glowBack.b)), 0.0, 1.0));
    vec4 gF = vec4(glowFront, clamp(max(glowFront.r, max(glowFront.g, glowFront.b)), 0.0, 1.0));
    vec4 behind = back + gB * (1.0 - back.a);
    behind = behind + vec4(0.0, 0.0, 0.0, floorShadow) * (1.0 - behind.a);
    vec4 res = f + behind * (1.0 - f.a);
    vec4 infront = front + gF * (1.0 - front.a);
    vec4 o = infront + res * (1.0 - infront.a);
    if (nonFinite(o))
        o = f;
    o.a = clamp(o.a, 0.0, 1.0);
    return vec4(clamp(o.rgb, vec3(0.0), vec3(o.a)), o.a);
}
