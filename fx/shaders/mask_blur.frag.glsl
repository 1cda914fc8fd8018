#version 410 core
// Separable mask blur, run twice (horizontal, then vertical). Both kernels read the
// mask r in the horizontal pass and their own results (g, b) in the vertical pass,
// so g ends as a 2D Gaussian of sigma 2 texels and b of sigma 12 texels.
in vec2 uv;
layout(location = 0) out vec4 fragColor;

uniform sampler2D src;
uniform vec2 dir;        // one texel along the pass direction
uniform float passIndex; // 0 horizontal, 1 vertical

// The kernels' weights, written out because a per-texel exp is not free.
// Small: taps 1 + 2 and 3 + 4 with exp(-i^2 / 8), each pair read at the point
// i + w(i + 1) / (w(i) + w(i + 1)). Large: exp(-i^2 / 32) for taps 3i, i = 1..7.
const float kSmallWeight[2] = float[2](1.48902762, 0.45998776);
const float kSmallOffset[2] = float[2](1.40733337, 3.29421496);
const float kLargeWeight[7] = float[7](0.969233215, 0.882496893, 0.754839599, 0.606530666, 0.45783335, 0.324652463,
                                       0.216265172);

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
    for (int k = 0; k < 2; ++k) {
        vec4 tp = texture(src, uv + dir * kSmallOffset[k]);
        vec4 tn = texture(src, uv - dir * kSmallOffset[k]);
        small += kSmallWeight[k] * (horizontal ? tp.r + tn.r : tp.g + tn.g);
        smallW += 2.0 * kSmallWeight[k];
    }

    // Stride of three texels: fifteen taps cover sigma 12. The centre tap is c.
    float large = horizontal ? c.r : c.b;
    float largeW = 1.0;
    for (int i = 1; i <= 7; ++i) {
        vec4 tp = texelAt(centre, step, 3 * i, last);
        vec4 tn = texelAt(centre, step, -3 * i, last);
        large += kLargeWeight[i - 1] * (horizontal ? tp.r + tn.r : tp.b + tn.b);
        largeW += 2.0 * kLargeWeight[i - 1];
    }

    fragColor = vec4(c.r, small / smallW, large / largeW, c.a);
}
