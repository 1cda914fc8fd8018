#version 410 core
// Copies the reduced-scale picture into the host's framebuffer.
in vec2 uv;
layout(location = 0) out vec4 fragColor;
uniform sampler2D src;

void main()
{
    fragColor = texture(src, uv);
}
