#version 410 core
// Separable mask blur, run twice (horizontal, then vertical). Both kernels read the
// mask r in the horizontal pass and their own results (g, b) in the vertical pass,
// so g ends as a 2D Gaussian of sigma 2 texels and b of sigma 12 texels.
in vec2 uv;
layout(location = 0) out vec4 fragColor;

uniform sampler2D src;
uniform vec2 dir;        // one texel along the pass direction
uniform float passIndex; // 0 horizontal, 1 vertical

// A tap a whole number of texels away, clamped to the edge as the sampler
// would: an unfiltered read gives the same value for less work.
vec4 texelAt(ivec2 centre, ivec2 step, int n, ivec2 last)
{
    return texelFetch(src, clamp(centre + step * n, ivec2(0), last), 0);
}

void main()
{
    bool horizontal = passIndex < 0.5;
    ivec2 centre = ivec2(gl_FragCoord.xy);
    ivec2 last = textureSize(src, 0) - 1;
    ivec2 step = horizontal ? ivec2(1, 0) : ivec2(0, 1);
    vec4 c = texture(src, uv);

    // Neighbouring taps i and i + 1 in one filtered read at the point between
    // them that splits their weights: the same sum with four reads instead of
    // eight. Edge clamping holds too, since the edge texel repeats on both sides.
    float small = horizontal ? c.r : c.g;
    float smallW = 1.0;
    for (int i = 1; i <= 3; i += 2) {
        float wa = exp(-float(i * i) / 8.0);
        float wb = exp(-float((i + 1) * (i + 1)) / 8.0);
        float offset = float(i) + wb / (wa + wb);
        vec4 tp = texture(src, uv + dir * offset);
        vec4 tn = texture(src, uv - dir * offset);
        small += (wa + wb) * (horizontal ? tp.r + tn.r : tp.g + tn.g);
        smallW += 2.0 * (wa + wb);
    }

    // Stride of three texels: fifteen taps cover sigma 12. The centre tap is c.
    float large = horizontal ? c.r : c.b;
    float largeW = 1.0;
    for (int i = 1; i <= 7; ++i) {
        float w = exp(-float(i * i) / 32.0);
        vec4 tp = texelAt(centre, step, 3 * i, last);
        vec4 tn = texelAt(centre, step, -3 * i, last);
        large += w * (horizontal ? tp.r + tn.r : tp.b + tn.b);
        largeW += 2.0 * w;
    }

    fragColor = vec4(c.r, small / smallW, large / largeW, c.a);
}
