// Tile lists of the debris composite: for each screen tile, the pieces that
// can draw there (or cast their contact shadow there), as four 24-bit words
// stored in float channels, where every integer below 2^24 is exact.
//
// A piece is listed when the box around its footprint meets the tile. The
// footprint is where its coverage can exceed 0.001: the composite skips a
// piece below that, so leaving it out of a tile changes nothing. In piece
// units (offset / size, before the motion-blur squeeze) the footprints are:
// every shape within 1.8 once the end-of-life blob is counted (the blob alone
// is below 0.0005 beyond it, and so is the shape), the gas cloud within 2.3,
// the light's halo within 6; droplets and streaks stretch along their motion
// by their own rule; pixel snapping moves a square by up to 0.71 cells.

uniform vec2 tileGrid; // tiles across and up

// Half-extents of the footprint box along e (a) and across it (b), P space.
vec2 footprint(Reach r, float life, out vec2 e)
{
    float endB = 1.0 - smoothstep(0.0, 0.5, life);
    float sz = r.sz0 * (1.0 + mExpand * (1.0 - life)) * (1.0 + 0.35 * endB);
    float blurLen = r.spd * lastDt * 0.5 / max(sz, 1e-4);
    e = r.spd > 1e-4 ? r.vP / r.spd : vec2(1.0, 0.0);
    float reach = mShape == 4 ? 2.3 : mShape == 5 ? 6.0 : 1.8;
    vec2 ab;
    if (mShape == 3)
        ab = vec2(max(reach, 1.0 + mStretch * r.spd * 8.0 + blurLen), reach) * sz;
    else if (mShape == 6)
        ab = vec2(max(reach, 1.0 + mStretch * r.spd * 14.0 + blurLen), reach) * sz;
    else if (mShape >= 8)
        ab = vec2(reach * sz + 0.71 * max(sz, 0.004));
    else
        ab = vec2(reach * (1.0 + (r.spd > 1e-4 ? blurLen : 0.0)), reach) * sz;
    float flutter = mFlutA / max(mFlutW, 1e-3) * r.persp;
    return ab + flutter;
}

// Separating-axis test of the footprint box against the tile rectangle.
bool boxMeetsTile(vec2 centre, vec2 e, vec2 ab, vec2 rc, vec2 rh)
{
    vec2 n = vec2(-e.y, e.x);
    vec2 d = centre - rc;
    if (abs(d.x) > rh.x + ab.x * abs(e.x) + ab.y * abs(n.x))
        return false;
    if (abs(d.y) > rh.y + ab.x * abs(e.y) + ab.y * abs(n.y))
        return false;
    if (abs(dot(d, e)) > ab.x + rh.x * abs(e.x) + rh.y * abs(e.y))
        return false;
    if (abs(dot(d, n)) > ab.y + rh.x * abs(n.x) + rh.y * abs(n.y))
        return false;
    return true;
}

void main()
{
    vec2 t = floor(gl_FragCoord.xy);
    vec2 lo = t / tileGrid;
    vec2 hi = (t + 1.0) / tileGrid;
    vec2 Plo = vec2(lo.x * aspect, lo.y);
    vec2 Phi = vec2(hi.x * aspect, hi.y);
    uint words[4] = uint[4](0u, 0u, 0u, 0u);
    for (int i = 0; i < 96; ++i) {
        vec4 s0 = texelFetch(s0Tex, ivec2(i, 0), 0);
        float life = texelFetch(s1Tex, ivec2(i, 0), 0).x;
        bool shadow = castsShadow(s0, life) && lo.y < 0.08;
        if (life <= 0.0 && !shadow)
            continue;
        Reach r = pieceReach(s0, texelFetch(s2Tex, ivec2(i, 0), 0), texelFetch(s3Tex, ivec2(i, 0), 0));
        // Small margins cover rounding between the two programs.
        vec2 d = r.cp - clamp(r.cp, Plo, Phi);
        float reach = r.ext * 1.002 + 1e-4;
        bool hit = life > 0.0 && dot(d, d) <= reach * reach;
        if (hit) {
            vec2 e;
            vec2 ab = footprint(r, life, e) * 1.01 + 1e-4;
            hit = boxMeetsTile(r.cp, e, ab, 0.5 * (Plo + Phi), 0.5 * (Phi - Plo));
        }
        // Beyond four sizes across, the shadow is below 1/255.
        if (!hit && shadow)
            hit = abs(d.x) <= 4.0 * max(r.sz0, 1e-3) + 1e-4;
        if (hit)
            words[i / 24] |= 1u << uint(i % 24);
    }
    fragColor = vec4(float(words[0]), float(words[1]), float(words[2]), float(words[3]));
}
