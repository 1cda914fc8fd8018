#version 410 core
// Nine-tap golden-angle low-pass of the spring displacement, for large outputs
// where per-pixel taps in the wrapper would cost too much.
in vec2 uv;
layout(location = 0) out vec4 fragColor;

uniform sampler2D physTex;
uniform float aspYX; // viewport height / width: keeps the spiral round on screen

void main()
{
    vec2 Dm = vec2(0.0);
    for (int k = 0; k < 9; ++k) {
        float fk = float(k);
        float ang = 2.39996 * fk;
        float r = k == 0 ? 0.0 : 0.04 * sqrt(fk / 8.0);
        vec2 o = vec2(cos(ang) * r * aspYX, sin(ang) * r);
        Dm += (k == 0 ? 2.0 : 1.0) * texture(physTex, clamp(uv + o, 0.0, 1.0)).ba;
    }
    fragColor = vec4(Dm / 10.0, 0.0, 1.0);
}
