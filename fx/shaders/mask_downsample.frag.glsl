// Mask downsampling: four taps of the input picture per field texel decide the
// subject mask (r) and carry the premultiplied luma (a). The luma of the taps as
// they are (g) is what the motion pass compares from frame to frame; it is
// taken here so that the input picture is read once for both.
in vec2 uv;
layout(location = 0) out vec4 fragColor;

uniform sampler2D inputTexture;
uniform vec2 maxUV;
uniform vec2 fieldTexel;
uniform float maskMode; // 0 alpha, 1 luma key, 2 full frame
uniform float lumaKey;

// A NaN or infinite texel counts as transparent black so that it never
// enters a field and spreads there.
void addTap(vec2 p, int mode, inout float m, inout float l, inout float lc)
{
    vec4 c = fxFiniteTexel(fxHostTexel(inputTexture, maxUV, p));
    lc += dot(c.rgb, vec3(0.299, 0.587, 0.114));
    vec3 s = c.a > 1e-4 ? c.rgb / c.a : vec3(0.0);
    float y = dot(s, vec3(0.299, 0.587, 0.114));
    float k;
    if (mode == 1)
        // Transparent input is never subject, whatever its colour says.
        k = smoothstep(lumaKey - 0.04, lumaKey + 0.04, y) * step(1e-4, c.a);
    else if (mode == 2)
        k = 1.0;
    else
        k = c.a;
    m += k;
    l += y * c.a;
}

void main()
{
    vec2 o = fieldTexel * 0.25;
    int mode = int(maskMode + 0.5);
    float m = 0.0;
    float l = 0.0;
    float lc = 0.0;
    addTap(uv + vec2(-o.x, -o.y), mode, m, l, lc);
    addTap(uv + vec2( o.x, -o.y), mode, m, l, lc);
    addTap(uv + vec2(-o.x,  o.y), mode, m, l, lc);
    addTap(uv + vec2( o.x,  o.y), mode, m, l, lc);
    fragColor = vec4(m * 0.25, 0.25 * lc, 0.0, l * 0.25);
}
