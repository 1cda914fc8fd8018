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

void main()
{
    vec2 puv = (uv - 0.5) * zoomFactor + shift;
    vec4 prev = texture(prevTex, puv) * decay;
    // Nothing is smeared in from outside the frame.
    if (puv.x < 0.0 || puv.x > 1.0 || puv.y < 0.0 || puv.y > 1.0)
        prev = vec4(0.0);
    // A NaN or infinite texel counts as transparent black so that it never
    // enters the echo buffers and stays there.
    vec4 cur = fxFiniteTexel(fxHostTexel(inputTexture, maxUV, uv));
    fragColor = max(cur, prev);
}
