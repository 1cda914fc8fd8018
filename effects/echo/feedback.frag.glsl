#version 410 core
// Echo feedback: the new input, or the previous echo faded, zoomed and
// drifted, whichever is brighter per channel.
in vec2 uv;
layout(location = 0) out vec4 fragColor;

uniform sampler2D inputTexture;
uniform sampler2D prevTex;
uniform vec2 maxUV;
uniform float decay;
uniform float zoomFactor; // per frame: zoom and drift are defined per 60th of a second
uniform vec2 shift;       // the frame's drift, with the zoom's centre

// Hosts may hand float textures; a NaN or infinite texel counts as
// transparent black so that it never enters the echo buffers and stays there.
vec4 finiteTexel(vec4 c)
{
    bvec4 bad = equal(floatBitsToUint(c) & uvec4(0x7F800000u), uvec4(0x7F800000u));
    return any(bad) ? vec4(0.0) : c;
}

void main()
{
    vec2 puv = (uv - 0.5) * zoomFactor + shift;
    vec4 prev = texture(prevTex, puv) * decay;
    // Nothing is smeared in from outside the frame.
    if (puv.x < 0.0 || puv.x > 1.0 || puv.y < 0.0 || puv.y > 1.0)
        prev = vec4(0.0);
    // Half a texel inside the picture: the host's texture may be larger.
    vec2 inside = maxUV - 0.5 / vec2(textureSize(inputTexture, 0));
    vec4 cur = finiteTexel(texture(inputTexture, min(uv * maxUV, inside)));
    fragColor = max(cur, prev);
}
