// Debris composite: shading of one piece at one pixel into the layer
// accumulators, from the piece's look. The main of the composite decides
// which pieces it visits and where their looks come from.

const vec3 kWhite = vec3(1.0);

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

// Per-pixel part of the contact shadow, near the floor only.
void addContactShadow(Look k)
{
    if (uv.y < 0.08) {
        vec2 sp = vec2(P.x - k.cp.x, (P.y - 0.03) * 5.0);
        floorShadow = max(floorShadow, exp(-dot(sp, sp) * k.shadowInv) * k.shadowK);
    }
}

void shadePiece(int i, Look k)
{
    addContactShadow(k);
    vec2 dp0 = P - k.cp;
    if (dot(dp0, dp0) > k.ext2)
        return;

    // The tests on the material drop what a material's composite never
    // needs (the offsets are zero there) together with the rows it reads.
    vec2 dp = dp0;
    if (mFlutA != 0.0)
        dp.x -= k.flutX;
    // Motion blur over one frame of shutter; droplets and streaks stretch by
    // their own rule instead.
    if (mShape != 3 && mShape != 6)
        dp -= k.e * dot(dp, k.e) * k.squeeze;
    if (mQuant > 0.5)
        dp = P - k.qc;

    float sz = k.sz;
    vec2 l = vec2(k.ca * dp.x + k.sa * dp.y, -k.sa * dp.x + k.ca * dp.y) / sz;
    vec2 lf = vec2(l.x / k.fore, l.y);
    float ph = k.shapeK.x;

    float m = 0.0;
    vec4 c = vec4(0.0);
    float emissive = 0.0;
    float thick = 0.0;
    vec2 tuv = clamp(lf * 0.5 + 0.5, 0.02, 0.98);

    if (mShape == 0) {
        float th = arcTan(lf.y, lf.x);
        float rr = 0.72 + 0.14 * sin(3.0 * th + ph) + 0.08 * sin(5.0 * th + 1.7 * ph);
        float rl = length(lf);
        m = 1.0 - smoothstep(rr - 0.06, rr, rl);
        thick = smoothstep(rr - 0.12 - (1.0 - k.fore) * 0.25, rr - 0.04, rl) * 0.35;
        c = atlasAt(i, tuv);
    }
    else if (mShape == 1) {
        float sides = k.shapeK.y;
        float th = arcTan(lf.y, lf.x) + ph;
        float rp = cos(3.14159 / sides) / cos(mod(th, 6.28318 / sides) - 3.14159 / sides);
        float rl = length(lf);
        m = 1.0 - smoothstep(0.82 * rp - 0.03, 0.82 * rp, rl);
        thick = smoothstep(0.82 * rp - 0.1 - (1.0 - k.fore) * 0.35, 0.82 * rp - 0.02, rl);
        c = atlasAt(i, tuv);
        c.rgb += 0.3 * thick * c.a;
    }
    else if (mShape == 2) {
        float w = 0.42 * pow(max(1.0 - lf.y * lf.y, 1e-30), 0.7);
        m = (1.0 - smoothstep(w - 0.05, w, abs(lf.x))) * (abs(lf.y) <= 1.0 ? 1.0 : 0.0);
        thick = smoothstep(w - 0.1, w - 0.02, abs(lf.x)) * 0.25;
        c = atlasAt(i, tuv);
        c.rgb *= 0.85 + 0.3 * smoothstep(-0.4, 0.4, lf.x);
        c.rgb += vec3(0.12, 0.14, 0.05) * exp(-90.0 * lf.x * lf.x) * c.a; // midrib
    }
    else if (mShape == 3) {
        vec2 q = vec2(dot(dp, k.e), k.e.x * dp.y - k.e.y * dp.x) / sz;
        q.x /= k.stretch;
        m = 1.0 - smoothstep(0.85, 1.0, length(q));
        vec3 body = k.tint;
        vec3 nd = vec3(0.9 * q, sqrt(max(1.0 - 0.81 * dot(q, q), 0.0)));
        float fr0 = 1.0 - nd.z;
        float fr = fr0 * fr0 * fr0;
        vec3 col = mix(body * 1.05 + 0.08, env + body * 0.6 + 0.25, fr) +
                   kWhite * pow(max(dot(reflect(-Lk, nd), vec3(0.0, 0.0, 1.0)), 1e-30), 50.0) * 1.6;
        c = vec4(col, 0.85 + 0.15 * fr); // not premultiplied
    }
    else if (mShape == 4) {
        vec2 d1 = l - k.shapeK.xy;
        vec2 d2 = l - k.shapeK.zw;
        m = (exp(-2.2 * dot(l, l)) + 0.7 * exp(-3.0 * dot(d1, d1)) + 0.6 * exp(-3.5 * dot(d2, d2))) * 0.32;
        c = vec4(unpm(atlasAt(i, clamp(l * 0.15 + 0.5, 0.02, 0.98)), vec3(0.5)), 1.0);
        emissive = mAdditive;
    }
    else if (mShape == 5) {
        m = (exp(-14.0 * dot(l, l)) +
             (exp(-22.0 * abs(l.x)) * exp(-1.5 * l.y * l.y) + exp(-22.0 * abs(l.y)) * exp(-1.5 * l.x * l.x)) * 0.5) *
            k.shapeK.y;
        c = vec4(k.tint, 1.0);
        emissive = 1.0;
    }
    else if (mShape == 6) {
        vec2 q = vec2(dot(dp, k.e), k.e.x * dp.y - k.e.y * dp.x) / sz;
        float along = clamp(q.x / k.stretch, -1.0, 0.3);
        m = exp(-6.0 * q.y * q.y) * smoothstep(-1.0, -0.2, along) * (1.0 - smoothstep(0.0, 0.3, q.x / k.stretch)) *
            k.shapeK.y;
        c = vec4(k.tint, 1.0);
        emissive = 1.0;
    }
    else if (mShape == 7) {
        m = 1.0 - smoothstep(0.7, 1.0, length(l));
        c = vec4(k.tint, 1.0);
    }
    else {
        if (k.shapeK.y > 0.5)
            return; // dropped out in this time slot
        vec2 lq = dp / sz;
        float d = max(abs(lq.x), abs(lq.y));
        m = d <= 0.7 ? 1.0 : 0.0;
        thick = d >= 0.55 ? 0.4 : 0.0;
        c = atlasAt(i, clamp(lq * 0.5 + 0.5, 0.02, 0.98));
    }

    if (emissive < 0.5 && mShape != 3) {
        vec3 alb = unpm(c, vec3(0.5));
        vec3 floorBounce = floorColour * 0.25 * k.nearFloor;
        vec3 col = alb * (0.34 + 0.8 * k.dif) * k.backside + env * alb * 0.45 + floorBounce * alb;
        col = mix(col, 0.55 * col, thick);
        col += kWhite * k.spec;
        c = vec4(min(col, 1.0) * c.a, c.a);
    }
    c.rgb *= k.cScale;

    if (mShape == 4)
        m /= k.grow * k.grow;
    if (mShape == 5)
        m += 0.18 / (1.0 + 10.0 * dot(l, l)); // halo

    // The last half of life blurs into a soft blob and fades; depth of field
    // and the fade-in scale the rest.
    float blob = exp(-1.6 * dot(lf, lf)) * 0.85;
    m = mix(m, min(m, blob) + 0.35 * blob, k.endB) * k.mK;
    if (m <= 0.001)
        return;

    bool inFront = k.inFront > 0.5;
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
