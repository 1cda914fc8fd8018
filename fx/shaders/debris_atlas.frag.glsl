// Debris atlas: 12 x 8 tiles of 32 x 32 texels, one per piece. A tile takes
// a square of the picture around its piece only on the piece's birth frame,
// so a piece keeps the colours of the spot it broke off from. Drawn on the
// quads of the pieces born this frame, over a copy of the previous atlas.

uniform sampler2D fxTex;
uniform sampler2D s0Tex; // state just written
uniform sampler2D s2Tex;
uniform float aspect;

void main()
{
    vec2 t = clamp(floor(uv * vec2(12.0, 8.0)), vec2(0.0), vec2(11.0, 7.0));
    int i = int(t.y) * 12 + int(t.x);
    vec4 s2 = texelFetch(s2Tex, ivec2(i, 0), 0);
    vec2 loc = fract(uv * vec2(12.0, 8.0)) * 2.0 - 1.0;
    vec2 c = texelFetch(s0Tex, ivec2(i, 0), 0).xy;
    fragColor = texture(fxTex, c + loc * s2.r * vec2(1.0 / aspect, 1.0));
}
