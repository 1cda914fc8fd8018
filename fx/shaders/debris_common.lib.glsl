#version 410 core
// Shared head of the debris passes. All random choices of the debris layer
// derive from this hash of the piece index and the frame seed, so that the
// four simulation draws of one frame agree on every piece.
in vec2 uv;
layout(location = 0) out vec4 fragColor;

float h21(vec2 p)
{
    p = fract(p * vec2(123.34, 456.21));
    p += dot(p, p + 45.32);
    return fract(p.x * p.y);
}

// NaN and infinity by their exponent bits: drivers that assume finite maths
// may fold isnan() and isinf() away.
bool nonFinite(vec4 v)
{
    return any(equal(floatBitsToUint(v) & uvec4(0x7F800000u), uvec4(0x7F800000u)));
}
