// What a piece looks like this frame, as far as it is the same at every
// pixel: worked out once per piece by the piece pass (and at every pixel by
// the reference loop), packed in eight texels.

const vec3 Lk = vec3(-0.4472, 0.6202, 0.6202); // toward the key light, as given
const int kLookRows = 8;

vec3 unpm(vec4 c, vec3 d) { return c.a > 1e-3 ? c.rgb / c.a : d; }
vec4 atlasAt(int i, vec2 a) { return texture(atlasTex, (vec2(float(i % 12), float(i / 12)) + a) / vec2(12.0, 8.0)); }

struct Look {
    vec2 cp;         // projected centre, P space
    float ext2;      // squared reach; below zero: nothing to draw
    float sz;        // size now
    float shadowInv; // contact shadow: 1 / spread
    float shadowK;   // contact shadow: strength (0: none)
    float squeeze;   // motion blur along e
    float flutX;     // flutter offset
    vec2 e;          // motion direction of the shape
    float stretch;   // length of droplets and streaks
    float fore;      // foreshortening
    float ca, sa;    // rotation
    float endB;      // blur into a blob at the end of life
    float mK;        // coverage scale: end of life, depth of field, fade in
    vec3 tint;       // colour of the shapes whose colour is the piece's
    float cScale;    // brightness spread and depth darkening
    vec4 shapeK;     // by shape: seed phase, twinkle, gas offsets, drop-out
    float dif, backside, spec, nearFloor; // lighting
    vec2 qc;         // snapped centre of pixel squares
    float inFront;   // 1: in front of the body
    float grow;      // gas cloud growth
};

Look prepareLook(int i)
{
    vec4 s0 = texelFetch(s0Tex, ivec2(i, 0), 0);
    vec4 s1 = texelFetch(s1Tex, ivec2(i, 0), 0);
    vec4 s2 = texelFetch(s2Tex, ivec2(i, 0), 0);
    vec4 s3 = texelFetch(s3Tex, ivec2(i, 0), 0);
    Reach r = pieceReach(s0, s2, s3);
    float life = s1.x;
    Look k;
    k.cp = r.cp;
    k.ext2 = life > 0.0 ? r.ext * r.ext : -1.0;

    float hgt = s0.y - 0.03;
    k.shadowInv = 1.0 / max(2.0 * r.sz0 * r.sz0, 1e-6);
    k.shadowK = hgt < 0.2 ? exp(-max(hgt, 0.0) * 12.0) * (life >= 0.001 ? 1.0 : 0.0) * 0.5 : 0.0;

    float z = s3.x;
    float age = (1.0 - life) * mLife;
    float ph = s2.y;
    k.endB = 1.0 - smoothstep(0.0, 0.5, life);
    k.sz = r.sz0 * (1.0 + mExpand * (1.0 - life)) * (1.0 + 0.35 * k.endB);
    k.flutX = mFlutA / max(mFlutW, 1e-3) * sin(mFlutW * age + ph) * r.persp;
    float blurLen = r.spd * lastDt * 0.5 / max(k.sz, 1e-4);
    bool moving = r.spd > 1e-4;
    k.squeeze = moving && mShape != 3 && mShape != 6 ? 1.0 - 1.0 / (1.0 + blurLen) : 0.0;
    k.e = moving ? r.vP / r.spd : vec2(0.0, mShape == 6 ? 1.0 : -1.0);
    k.stretch = 1.0 + mStretch * r.spd * (mShape == 6 ? 14.0 : 8.0) + blurLen;
    float q = max(k.sz, 0.004);
    k.qc = (floor(r.cp / q) + 0.5) * q;

    float ang = s1.z;
    float tilt = s3.z;
    if (mFlutW > 0.0) {
        ang += 0.7 * sin(mFlutW * age + ph * 1.3);
        tilt += 0.9 * sin(mFlutW * 0.7 * age + ph);
    }
    float ct = cos(tilt);
    k.fore = max(abs(ct), mShape == 2 ? 0.38 : 0.2);
    k.ca = cos(ang);
    k.sa = sin(ang);
    vec3 n = normalize(vec3(k.ca * sin(tilt), k.sa * sin(tilt), ct));
    k.dif = abs(dot(n, Lk));
    k.backside = ct < 0.0 ? 0.62 : 1.0;
    bool shiny = mShape == 1 || mShape == 8;
    k.spec = shiny ? pow(max(dot(reflect(-Lk, n), vec3(0.0, 0.0, 1.0)), 1e-30), 40.0) * 0.8 : 0.0;
    k.nearFloor = exp(-10.0 * max(s0.y - 0.03, 0.0));

    const vec2 centre = vec2(0.5);
    k.tint = vec3(0.0);
    k.shapeK = vec4(ph, 0.0, 0.0, 0.0);
    if (mShape == 1)
        k.shapeK.y = 3.0 + floor(fract(ph * 0.37) * 3.0);
    else if (mShape == 3)
        k.tint = unpm(atlasAt(i, centre), vec3(0.6));
    else if (mShape == 4) {
        float rot = age * (0.6 + 0.4 * fract(ph));
        k.shapeK = vec4(vec2(cos(ph + rot), sin(ph + rot)) * 0.45, vec2(cos(1.7 * ph - rot), sin(1.7 * ph - rot)) * 0.4);
    }
    else if (mShape == 5) {
        float tw = 0.55 + 0.45 * sin(ptime * (14.0 + 10.0 * fract(ph)) + 5.0 * ph);
        k.shapeK.y = mix(1.0, tw, mTwinkle);
        k.tint = mix(unpm(atlasAt(i, centre), vec3(1.0)), vec3(1.0), 0.35) * 1.6;
    }
    else if (mShape == 6) {
        k.shapeK.y = mix(1.0, 0.7 + 0.3 * sin(30.0 * ptime + 7.0 * ph), mTwinkle);
        float cool = smoothstep(0.0, 1.0, age / max(mLife, 1e-3));
        vec3 hot = mix(unpm(atlasAt(i, centre), vec3(1.0, 0.7, 0.3)), vec3(1.0, 0.95, 0.8), 0.4) * 1.8;
        k.tint = mix(hot, vec3(1.0, 0.35, 0.08), 0.6 * cool);
    }
    else if (mShape == 7)
        k.tint = unpm(atlasAt(i, centre), vec3(0.7)) * (0.8 + 0.4 * h21(vec2(float(i), 3.0)));
    else if (mShape >= 8) {
        // Digital pieces drop out in about 18 % of the 1/15 s slots. The hash
        // takes the slot number modulo 100, which keeps the slots of later
        // minutes as varied as the first ones in single precision, and each
        // hundred of slots shifts the piece's number, so that the pattern does
        // not come back every 6.7 s.
        float slot = floor(ptime * 15.0);
        vec2 key = vec2(float(i) + 0.25 * floor(slot / 100.0), mod(slot, 100.0));
        k.shapeK.y = h21(key) < 0.18 ? 1.0 : 0.0;
    }

    k.cScale = (0.72 + 0.56 * fract(ph * 3.17)) * (z > 0.0 ? 1.0 - clamp(0.18 * z, 0.0, 0.45) : 1.0);
    k.grow = 1.0 + mExpand * (1.0 - life);
    float dof = clamp(abs(z) * 0.35, 0.0, 0.6);
    k.mK = (1.0 - 0.85 * k.endB) * (1.0 - 0.35 * dof) * (smoothstep(0.0, 0.3, life) / (1.0 + 0.3 * blurLen));
    k.inFront = z < -0.05 ? 1.0 : 0.0;
    return k;
}

// Rows by use: every shape reads rows 0 to 2, the shapes pick from the rest.
// Row 2 carries in front of the body as the sign of the brightness, which is
// above zero.
vec4 lookRow(Look k, int row)
{
    if (row == 0)
        return vec4(k.cp, k.ext2, k.sz);
    if (row == 1)
        return vec4(k.shadowInv, k.shadowK, k.ca, k.sa);
    if (row == 2)
        return vec4(k.fore, k.endB, k.mK, k.inFront > 0.5 ? -k.cScale : k.cScale);
    if (row == 3)
        return vec4(k.e, k.squeeze, k.stretch);
    if (row == 4)
        return vec4(k.tint, k.grow);
    if (row == 5)
        return k.shapeK;
    if (row == 6)
        return vec4(k.dif, k.backside, k.spec, k.nearFloor);
    return vec4(k.qc, k.flutX, 0.0);
}

// Rows a material's composite does not read compile away.
Look lookFromRows(vec4 r0, vec4 r1, vec4 r2, vec4 r3, vec4 r4, vec4 r5, vec4 r6, vec4 r7)
{
    Look k;
    k.cp = r0.xy;
    k.ext2 = r0.z;
    k.sz = r0.w;
    k.shadowInv = r1.x;
    k.shadowK = r1.y;
    k.ca = r1.z;
    k.sa = r1.w;
    k.fore = r2.x;
    k.endB = r2.y;
    k.mK = r2.z;
    k.cScale = abs(r2.w);
    k.inFront = r2.w < 0.0 ? 1.0 : 0.0;
    k.e = r3.xy;
    k.squeeze = r3.z;
    k.stretch = r3.w;
    k.tint = r4.rgb;
    k.grow = r4.w;
    k.shapeK = r5;
    k.dif = r6.x;
    k.backside = r6.y;
    k.spec = r6.z;
    k.nearFloor = r6.w;
    k.qc = r7.xy;
    k.flutX = r7.z;
    return k;
}
