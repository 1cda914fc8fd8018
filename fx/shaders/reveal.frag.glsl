#version 410 core
// Reveal field: per-pixel motion against the previous stabilised frame with a
// nine-point vote (isolated changed pixels are noise), kept as a fading, slightly
// spreading trail. Host texture coordinates throughout.
in vec2 uv;
layout(location = 0) out vec4 fragColor;

uniform sampler2D curTex;
uniform sampler2D prevTex;
uniform sampler2D histTex;
uniform vec2 texel;
uniform float thr;
uniform float decay;
uniform float warm;

float lumaOf(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

float moved(vec2 q)
{
    vec4 c = texture(curTex, q);
    vec4 o = texture(prevTex, q);
    float d = max(abs(lumaOf(c.rgb) - lumaOf(o.rgb)), abs(c.a - o.a) * 0.8);
    return d >= thr ? 1.0 : 0.0;
}

void main()
{
    float n = 0.0;
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i)
            n += moved(uv + vec2(float(i), float(j)) * texel);
    float raw = smoothstep(2.5, 5.0, n) * warm;

    float hb = 0.5 * texture(histTex, uv).r
             + 0.125 * (texture(histTex, uv + vec2(2.0 * texel.x, 0.0)).r
                      + texture(histTex, uv - vec2(2.0 * texel.x, 0.0)).r
                      + texture(histTex, uv + vec2(0.0, 2.0 * texel.y)).r
                      + texture(histTex, uv - vec2(0.0, 2.0 * texel.y)).r);
    float h = max(raw, hb * decay);
    fragColor = vec4(h, raw, 0.0, 1.0);
}
