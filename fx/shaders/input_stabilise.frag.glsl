// Steadies the input's alpha over time and keeps the previous frame. Only alpha is
// smoothed; where the current frame is nearly transparent the previous frame's
// colour is kept, so a fading edge keeps its colour. The copy holds the picture
// alone, read from the host's texture within the picture.
in vec2 uv;
layout(location = 0) out vec4 fragColor;

uniform sampler2D inputTexture;
uniform sampler2D prevTex;
uniform vec2 maxUV;
uniform float amin;
uniform float warm;

void main()
{
    // A NaN or infinite texel counts as transparent black, as in the mask and
    // motion passes, so that it never becomes a coloured or opaque texel of
    // the steadied picture.
    vec4 c = fxFiniteTexel(fxHostTexel(inputTexture, maxUV, uv));
    vec4 p = texture(prevTex, uv);
    float k = clamp(amin + smoothstep(0.1, 0.45, abs(c.a - p.a)), 0.0, 1.0);
    float a = warm > 0.5 ? mix(p.a, c.a, k) : c.a;
    vec3 col = vec3(0.0);
    if (c.a > 0.02)
        col = c.rgb / c.a;
    else if (p.a > 0.001)
        col = p.rgb / p.a;
    fragColor = vec4(col * a, a);
}
