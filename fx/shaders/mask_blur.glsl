#version 410 core
// Separable mask blur, run twice (horizontal, then vertical). Both kernels read the
// mask r in the horizontal pass and their own results (g, b) in the vertical pass,
// so g ends as a 2D Gaussian of sigma 2 texels and b of sigma 12 texels.
in vec2 uv;
layout(location = 0) out vec4 fragColor;

uniform sampler2D src;
uniform vec2 dir;        // one texel along the pass direction
uniform float passIndex; // 0 horizontal, 1 vertical

void main()
{
    vec4 c = texture(src, uv);
    bool horizontal = passIndex < 0.5;

    float small = 0.0;
    float smallW = 0.0;
    for (int i = -4; i <= 4; ++i) {
        float w = exp(-float(i * i) / 8.0);
        vec4 t = texture(src, uv + dir * float(i));
        small += w * (horizontal ? t.r : t.g);
        smallW += w;
    }

    // Stride of three texels: fifteen taps cover sigma 12.
    float large = 0.0;
    float largeW = 0.0;
    for (int i = -7; i <= 7; ++i) {
        float w = exp(-float(i * i) / 32.0);
        vec4 t = texture(src, uv + dir * float(i) * 3.0);
        large += w * (horizontal ? t.r : t.b);
        largeW += w;
    }

    fragColor = vec4(c.r, small / smallW, large / largeW, c.a);
}
