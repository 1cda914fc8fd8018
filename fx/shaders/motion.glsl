#version 410 core
// Motion field on the field grid: soft-threshold luma change against the luma
// stored last frame (b), kept as a fading trail of which half is replaced by its
// neighbours' average each frame, so moving limbs read as solid regions.
in vec2 uv;
layout(location = 0) out vec4 fragColor;

uniform sampler2D inputTexture;
uniform sampler2D prevTex;
uniform vec2 maxUV;
uniform vec2 fieldTexel;
uniform float sens;
uniform float decay;
uniform float warm;

// Hosts may hand float textures; a NaN or infinite texel counts as
// transparent black so that it never enters a field and spreads there.
vec4 finiteTexel(vec4 c)
{
    bvec4 bad = equal(floatBitsToUint(c) & uvec4(0x7F800000u), uvec4(0x7F800000u));
    return any(bad) ? vec4(0.0) : c;
}

float lumaAt(vec2 p)
{
    return dot(finiteTexel(texture(inputTexture, clamp(p, 0.0, 1.0) * maxUV)).rgb, vec3(0.299, 0.587, 0.114));
}

void main()
{
    vec2 o = fieldTexel * 0.25;
    float Lc = 0.25 * (lumaAt(uv + vec2(-o.x, -o.y)) + lumaAt(uv + vec2(o.x, -o.y))
                     + lumaAt(uv + vec2(-o.x, o.y)) + lumaAt(uv + vec2(o.x, o.y)));
    vec4 p = texture(prevTex, uv);
    float thr = mix(0.14, 0.012, sens);
    float raw = smoothstep(thr, thr * 2.5 + 0.02, abs(Lc - p.b)) * warm;
    float nb = 0.25 * (texture(prevTex, uv + vec2(fieldTexel.x, 0.0)).r
                     + texture(prevTex, uv - vec2(fieldTexel.x, 0.0)).r
                     + texture(prevTex, uv + vec2(0.0, fieldTexel.y)).r
                     + texture(prevTex, uv - vec2(0.0, fieldTexel.y)).r);
    float trail = max(raw, mix(p.r, nb, 0.5) * decay);
    fragColor = vec4(trail, raw, Lc, 1.0);
}
