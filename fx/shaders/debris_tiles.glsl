// Tile lists of the debris composite: for each screen tile, the pieces whose
// reach (or contact shadow) touches it, as four 24-bit words stored in float
// channels, where every integer below 2^24 is exact.

uniform vec2 tileGrid; // tiles across and up

void main()
{
    vec2 t = floor(gl_FragCoord.xy);
    vec2 lo = t / tileGrid;
    vec2 hi = (t + 1.0) / tileGrid;
    vec2 Plo = vec2(lo.x * aspect, lo.y);
    vec2 Phi = vec2(hi.x * aspect, hi.y);
    uint words[4] = uint[4](0u, 0u, 0u, 0u);
    for (int i = 0; i < 96; ++i) {
        vec4 s1 = texelFetch(s1Tex, ivec2(i, 0), 0);
        float life = s1.x;
        bool shadow = castsShadow(texelFetch(s0Tex, ivec2(i, 0), 0), life) && lo.y < 0.08;
        if (life <= 0.0 && !shadow)
            continue;
        Reach r = pieceReach(texelFetch(s0Tex, ivec2(i, 0), 0), texelFetch(s2Tex, ivec2(i, 0), 0),
                             texelFetch(s3Tex, ivec2(i, 0), 0));
        // A small margin covers rounding between the two programs.
        vec2 d = r.cp - clamp(r.cp, Plo, Phi);
        float reach = r.ext * 1.002 + 1e-4;
        bool hit = life > 0.0 && dot(d, d) <= reach * reach;
        // Beyond four sizes across, the shadow is below 1/255.
        if (!hit && shadow)
            hit = abs(d.x) <= 4.0 * max(r.sz0, 1e-3) + 1e-4;
        if (hit)
            words[i / 24] |= 1u << uint(i % 24);
    }
    fragColor = vec4(float(words[0]), float(words[1]), float(words[2]), float(words[3]));
}
