#version 410 core
// Motion field on the field grid: soft-threshold luma change against the luma
// stored last frame (b), kept as a fading trail of which half is replaced by its
// neighbours' average each frame, so moving limbs read as solid regions.
in vec2 uv;
layout(location = 0) out vec4 fragColor;

uniform sampler2D lumaTex; // this frame's mask downsampling: g, the luma of the input
uniform sampler2D prevTex;
uniform float sens;
uniform float decay;
uniform float warm;

// All reads are whole texels of same-sized textures, clamped to the edge as
// the sampler would.
vec4 prevAt(ivec2 t, ivec2 last) { return texelFetch(prevTex, clamp(t, ivec2(0), last), 0); }

void main()
{
    ivec2 t = ivec2(gl_FragCoord.xy);
    ivec2 last = textureSize(prevTex, 0) - 1;
    float Lc = texelFetch(lumaTex, t, 0).g;
    vec4 p = prevAt(t, last);
    float thr = mix(0.14, 0.012, sens);
    float raw = smoothstep(thr, thr * 2.5 + 0.02, abs(Lc - p.b)) * warm;
    float nb = 0.25 * (prevAt(t + ivec2(1, 0), last).r + prevAt(t - ivec2(1, 0), last).r
                     + prevAt(t + ivec2(0, 1), last).r + prevAt(t - ivec2(0, 1), last).r);
    float trail = max(raw, mix(p.r, nb, 0.5) * decay);
    fragColor = vec4(trail, raw, Lc, 1.0);
}
