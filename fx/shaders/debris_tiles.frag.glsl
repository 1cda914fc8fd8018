// Tile lists of the debris composite: for each screen tile, the pieces that
// can draw there (or cast their contact shadow there), as four 24-bit words
// stored in float channels, where every integer below 2^24 is exact. The
// piece pass has already worked out each piece's footprint box (its rows 8
// and 9, in the look block).

uniform vec2 tileSize; // one tile in uv units; the last ones reach past 1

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
    vec2 lo = t * tileSize;
    vec2 hi = (t + 1.0) * tileSize;
    vec2 Plo = vec2(lo.x * aspect, lo.y);
    vec2 Phi = vec2(hi.x * aspect, hi.y);
    vec2 rc = 0.5 * (Plo + Phi);
    vec2 rh = 0.5 * (Phi - Plo);
    bool nearFloor = lo.y < 0.08;
    vec4 words = vec4(0.0);
    for (int w = 0; w < 4; ++w) {
        uint bits = 0u;
        for (int b = 0; b < 24; ++b) {
            int i = w * 24 + b;
            vec4 reach = lookTexel(i, kLookRows);
            vec4 box = lookTexel(i, kLookRows + 1);
            vec2 d = reach.xy - clamp(reach.xy, Plo, Phi);
            bool hit = reach.z >= 0.0 && dot(d, d) <= reach.z * reach.z &&
                       boxMeetsTile(reach.xy, box.xy, box.zw, rc, rh);
            // Beyond four sizes across, the shadow is below 1/255.
            if (!hit && nearFloor && reach.w >= 0.0)
                hit = abs(d.x) <= reach.w;
            if (hit)
                bits |= 1u << uint(b);
        }
        words[w] = float(bits);
    }
    fragColor = words;
}
