#version 410 core
// Flow terms of the physics pass, once per field texel: the central differences
// of the tracked signal along x and y and its change since the previous frame.
// All three are linear in the field, so the physics pass reads them bilinearly
// at its window points and gets the same sums as from the field itself, with one
// read per point instead of six.
// The second output gathers what the physics pass reads on its neighbour ring,
// the soft mask and last frame's body velocity, as exact copies of the texels:
// filtered at a ring point they give what the two textures give there, with one
// read instead of two.
in vec2 uv;
layout(location = 0) out vec4 fragColor;
layout(location = 1) out vec4 ringOut;

uniform sampler2D fieldTex; // stabilised mask field of this frame
uniform sampler2D physTex;  // previous: rg body velocity
uniform sampler2D physVTex; // previous: b soft mask, a luma
uniform vec2 fieldTexel;

// Soft mask plus a quarter of the luma: tracks the body and its inner detail.
float signalAt(vec2 q)
{
    vec4 f = texture(fieldTex, q);
    return 0.75 * f.g + 0.25 * f.a;
}

float prevSignalAt(vec2 q)
{
    vec4 v = texture(physVTex, q);
    return 0.75 * v.b + 0.25 * v.a;
}

void main()
{
    vec2 e = fieldTexel;
    float dx = signalAt(uv + vec2(e.x, 0.0)) - signalAt(uv - vec2(e.x, 0.0));
    float dy = signalAt(uv + vec2(0.0, e.y)) - signalAt(uv - vec2(0.0, e.y));
    float dt = signalAt(uv) - prevSignalAt(uv);
    fragColor = vec4(dx, dy, dt, 0.0);

    ivec2 texel = ivec2(gl_FragCoord.xy);
    ringOut = vec4(texelFetch(fieldTex, texel, 0).g, texelFetch(physTex, texel, 0).rg, 0.0);
}
