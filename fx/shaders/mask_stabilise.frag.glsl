#version 410 core
// Temporal stabilisation of the mask field: small changes are smoothed
// exponentially, large ones pass at once. Cold frames ignore prevTex, whose
// content is undefined right after an allocation.
in vec2 uv;
layout(location = 0) out vec4 fragColor;

uniform sampler2D curTex;
uniform sampler2D prevTex;
uniform float amin;
uniform float warm;

void main()
{
    vec4 c = texture(curTex, uv);
    if (warm < 0.5) {
        fragColor = c;
        return;
    }
    vec4 p = texture(prevTex, uv);
    vec4 a = clamp(amin + smoothstep(0.06, 0.35, abs(c - p)), 0.0, 1.0);
    fragColor = mix(p, c, a);
}
