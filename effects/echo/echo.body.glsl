// PRAX helpers: the shared vocabulary of the PRAX effects.
#define SETUP vec2 uv = fxPicture; vec2 P = toP(uv); vec2 tx = 1.0 / resolution; vec4 s4 = srcPM(uv); float a = s4.a; vec3 s = s4.a > 1e-4 ? s4.rgb / s4.a : vec3(0.0); float L = luma(s);

vec3 S(vec2 p) { return srcRGB(p); }
float LU(vec2 p) { return luma(srcRGB(p)); }
float tick(float r) { return floor(time * r); }
float grain(float amt) { return (hash21(gl_FragCoord.xy + fract(time * 13.7) * 97.0) - 0.5) * amt; }

vec3 rgb2hsv(vec3 c)
{
    vec4 K = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
    vec4 p = c.g >= c.b ? vec4(c.g, c.b, K.x, K.y) : vec4(c.b, c.g, K.w, K.z);
    vec4 q = c.r >= p.x ? vec4(c.r, p.y, p.z, p.x) : vec4(p.x, p.y, p.w, c.r);
    float d = q.x - min(q.w, q.y);
    return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + 1e-10)), d / (q.x + 1e-10), q.x);
}

vec3 hsv2rgb(vec3 c)
{
    vec3 k = abs(fract(c.x + vec3(0.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);
    return c.z * mix(vec3(1.0), clamp(k - 1.0, 0.0, 1.0), c.y);
}

vec3 hueRGB(float h, float sat) { return hsv2rgb(vec3(fract(h), sat, 1.0)); }

float contrastF(float v, float c) { return clamp((v - 0.5) * (1.0 + 2.0 * c) + 0.5, 0.0, 1.0); }

float edgeMag(vec2 p, float r)
{
    vec2 o = r / resolution;
    float tl = LU(p + vec2(-o.x, o.y)), tc = LU(p + vec2(0.0, o.y)), tr = LU(p + vec2(o.x, o.y));
    float ml = LU(p + vec2(-o.x, 0.0)), mr = LU(p + vec2(o.x, 0.0));
    float bl = LU(p + vec2(-o.x, -o.y)), bc = LU(p + vec2(0.0, -o.y)), br = LU(p + vec2(o.x, -o.y));
    float gx = (tr + 2.0 * mr + br) - (tl + 2.0 * ml + bl);
    float gy = (tl + 2.0 * tc + tr) - (bl + 2.0 * bc + br);
    return length(vec2(gx, gy));
}

vec3 blurR(vec2 p, float r)
{
    vec3 c = 2.0 * S(p);
    float w = 2.0;
    for (int i = 0; i < 8; i++) {
        float ang = float(i) * 0.785398 + 0.39;
        vec2 d = vec2(cos(ang), sin(ang)) / resolution;
        c += S(p + d * r) + 1.5 * S(p + d * r * 0.5);
        w += 2.5;
    }
    return c / w;
}

vec2 vor(vec2 q)
{
    vec2 c0 = floor(q);
    float d1 = 9.0, d2 = 9.0;
    for (int oy = -1; oy <= 1; oy++) {
        for (int ox = -1; ox <= 1; ox++) {
            vec2 id = c0 + vec2(float(ox), float(oy));
            float d = length(q - id - hash22(id));
            if (d < d1) {
                d2 = d1;
                d1 = d;
            }
            else if (d < d2) {
                d2 = d;
            }
        }
    }
    return vec2(d1, d2);
}

vec4 finish(vec3 col, float alpha, vec2 p)
{
    // Mixed in premultiplied colour: a straight-colour mix would also fade the
    // colour toward a transparent pixel's black, so the effect's share over
    // transparency would go with Mix squared.
    vec4 o = srcPM(p);
    float aa = clamp(alpha, 0.0, 1.0);
    vec4 shown = vec4(clamp(col, 0.0, 1.0) * aa, aa);
    return safePM(o * (1.0 - Mix) + shown * Mix);
}
// end PRAX helpers

uniform sampler2D echoTex;

void main()
{
    SETUP
    vec4 e = texture(echoTex, uv);
    vec3 ec = e.a > 1e-4 ? e.rgb / e.a : vec3(0.0);
    vec3 tr = mix(ec, luma(ec) * hueRGB(Hue, 0.6) * 1.35, Tint);
    vec4 trail = vec4(tr * e.a, e.a);
    vec4 cur = srcPM(uv);
    vec4 o = max(cur, vec4(trail.rgb * 0.95, trail.a));
    vec3 oc = o.a > 1e-4 ? o.rgb / o.a : vec3(0.0);
    fragColor = finish(oc, o.a, uv);
}
