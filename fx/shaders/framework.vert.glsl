#version 410 core
// Framework vertex stage: the full-screen quad's 0..1 coordinates reach the
// fragment stage unchanged as uv.
layout(location = 0) in vec4 vPosition;
layout(location = 1) in vec2 vUV;
out vec2 uv;

void main()
{
    gl_Position = vPosition;
    uv = vUV;
}
