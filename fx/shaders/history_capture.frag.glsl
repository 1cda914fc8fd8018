// Copies the input picture into a history frame. The host's texture may be
// larger than its picture, so only the picture part (up to maxUV) is taken.
in vec2 uv;
layout(location = 0) out vec4 fragColor;
uniform sampler2D inputTexture;
uniform vec2 maxUV;

void main()
{
    fragColor = fxHostTexel(inputTexture, maxUV, uv);
}
