#version 410 core
// Inertia physics on the field grid, one draw with two outputs: the spring
// texture (spring velocity, and this frame's signal for the next frame's time
// derivative) and the physics texture (body velocity, spring displacement).
in vec2 uv;
layout(location = 0) out vec4 springOut;
layout(location = 1) out vec4 physOut;
layout(location = 2) out vec4 physMirrorOut; // physOut again, kept in 32-bit floats for the readers

uniform sampler2D fieldTex; // stabilised mask field of this frame
uniform sampler2D physTex;  // previous: rg body velocity, ba displacement
uniform sampler2D physVTex; // previous: rg spring velocity, b soft mask, a luma
uniform sampler2D flowTex;  // per texel: x and y differences of the signal, its change
uniform sampler2D ringTex;  // per texel: soft mask, previous body velocity
uniform vec2 fieldTexel;
uniform float dt;
uniform float warm;
uniform float inertia;

// Damped spring of about 1.6 Hz with damping ratio 0.35: overshoots visibly.
const float kStiffness = 101.0;
const float kDamping = 7.0349129; // 2 * 0.35 * sqrt(101)

// Window weights exp(-r2 / 4) by squared distance r2 in window steps, written
// out because a per-texel exp is not free.
const float kWindow[9] = float[9](1.0, 0.778800786, 0.606530666, 0.472366542, 0.36787945, 0.286504805, 0.223130167,
                                  0.173773944, 0.135335281);

// Beyond the outermost texel centres both samples of a difference clamp
// towards the same edge texel: the difference shrinks linearly and is gone
// one texel past the centre. The flow texture, clamped there, would repeat
// the edge texel's difference instead. Per axis, for the x and y terms.
vec2 edgeFade(vec2 q, vec2 e)
{
    vec2 s = q / e - 0.5;  // position in texels, 0 at the first centre
    vec2 beyond = max(-s, s - (1.0 / e - 1.0));
    return clamp(1.0 - beyond, 0.0, 1.0);
}

// Regularised Lucas-Kanade flow over a 5 x 5 window, in picture uv per second.
vec2 normalFlow(vec2 e, float h, out float tr)
{
    // The sums are taken over the raw terms and scaled to gradients and a time
    // derivative once, instead of dividing at every point of the window.
    float Sxx = 0.0, Sxy = 0.0, Syy = 0.0, Sxt = 0.0, Syt = 0.0;
    for (int j = -2; j <= 2; ++j) {
        for (int i = -2; i <= 2; ++i) {
            vec2 q = uv + vec2(float(i), float(j)) * e * 1.5;
            // The terms are linear in the field: filtered between texels they
            // equal the differences taken at q itself.
            vec3 t = texture(flowTex, q).xyz * vec3(edgeFade(q, e), 1.0);
            float wq = kWindow[i * i + j * j];
            vec3 tw = t * wq;
            Sxx += t.x * tw.x;
            Sxy += t.x * tw.y;
            Syy += t.y * tw.y;
            Sxt += t.x * tw.z;
            Syt += t.y * tw.z;
        }
    }
    float kx = 1.0 / (2.0 * e.x);
    float ky = 1.0 / (2.0 * e.y);
    float kt = 1.0 / h;
    Sxx *= kx * kx;
    Sxy *= kx * ky;
    Syy *= ky * ky;
    Sxt *= kx * kt;
    Syt *= ky * kt;
    tr = Sxx + Syy;
    // Tikhonov term: also resolves motion along edges, where plain normal flow is
    // ambiguous.
    float lambda = tr * 0.02 + 0.001;
    float det = (Sxx + lambda) * (Syy + lambda) - Sxy * Sxy;
    vec2 vn = -vec2((Syy + lambda) * Sxt - Sxy * Syt, (Sxx + lambda) * Syt - Sxy * Sxt) / max(det, 1e-6);
    vn = clamp(vn, -4.0, 4.0);
    // Slower than 0.03 uv per second is keying and sensor noise, not motion.
    return vn * smoothstep(0.03, 0.09, length(vn));
}

// The ring's eight directions, cos and sin of k/8 turns, written out because
// per-texel trigonometry is not free.
const vec2 kRing[8] = vec2[8](vec2(1.0, 0.0), vec2(0.70710678, 0.70710678), vec2(0.0, 1.0),
                              vec2(-0.70710678, 0.70710678), vec2(-1.0, 0.0), vec2(-0.70710678, -0.70710678),
                              vec2(0.0, -1.0), vec2(0.70710678, -0.70710678));

// Velocities of the ring 2.5 texels around, preferring those from inside the body.
vec2 neighbourVelocity(vec2 e)
{
    vec2 sum = vec2(0.0);
    float wsum = 0.0;
    for (int k = 0; k < 8; ++k) {
        vec2 q = uv + kRing[k] * e * 2.5;
        vec3 ring = texture(ringTex, q).xyz;
        float wm = 0.3 + ring.x;
        sum += wm * ring.yz;
        wsum += wm;
    }
    return sum / wsum;
}

void main()
{
    vec2 e = fieldTexel;
    float h = max(dt, 1e-4);
    vec4 F = texture(fieldTex, uv);
    vec4 Pp = texture(physTex, uv);
    vec4 Vp = texture(physVTex, uv);

    float tr;
    vec2 vn = normalFlow(e, h, tr);
    // Confidence only where there is structure to track.
    float w = smoothstep(20.0, 200.0, tr) * warm;
    vec2 nbr = neighbourVelocity(e);

    // The body keeps its velocity longer than empty space.
    float inside = smoothstep(0.3, 0.7, F.g);
    float keep = exp(-h * mix(4.0, 1.5, inside));
    vec2 v = mix(mix(nbr, Pp.rg, 0.35) * keep, vn, w * 0.6) * warm;

    vec2 acc = clamp((v - Pp.rg) / h, -6.0, 6.0);
    // Velocity first; only the displacement is bounded.
    vec2 sv = Vp.rg + (-kStiffness * Pp.ba - kDamping * Vp.rg - acc * 3.0 * inertia) * h;
    vec2 D = clamp(Pp.ba + sv * h, -0.08, 0.08);

    springOut = vec4(sv * warm, F.g, F.a);
    physOut = vec4(v, D * warm);
    physMirrorOut = physOut;
}
