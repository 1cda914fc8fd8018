#version 410 core
// Copies the input picture into a history frame. The host's texture may be
// larger than its picture, so only the picture part (up to maxUV) is taken,
// read no closer than half a texel to its edge.
in vec2 uv;
layout(location = 0) out vec4 fragColor;
uniform sampler2D inputTexture;
uniform vec2 maxUV;

void main()
{
    vec2 inside = maxUV - 0.5 / vec2(textureSize(inputTexture, 0));
    fragColor = texture(inputTexture, min(uv * maxUV, inside));
}
