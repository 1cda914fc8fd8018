// Footprint boxes of the pieces for the tile lists, rows 8 and 9 of the piece
// pass: (centre, reach or -1 for a dead piece, shadow half-width or -1) and
// (direction e, half-extents along and across e).
//
// A piece is listed when the box around its footprint meets the tile. The
// footprint is where its coverage can exceed 0.001: the composite skips a
// piece below that, so leaving it out of a tile changes nothing. In piece
// units (offset / size, before the motion-blur squeeze) the footprints are:
// every shape within 1.8 once the end-of-life blob is counted (the blob alone
// is below 0.0005 beyond it, and so is the shape), and within its own outline
// while the blob, scaled by the piece's fade, stays below that; the gas cloud
// within 2.3 and often much less, the light's halo within 6 and less as it
// fades; droplets and streaks stretch along their motion by their own rule.
// A pixel square, its blob included, sits around its snapped centre: there
// the footprint is an upright square around that centre, and the reach and
// the shadow's half-width grow by the snap.

// At most the coverage of a gas cloud at R piece units from its centre: its
// three lobes (0.45 and 0.4 off centre) over its growth, plus the end-of-life
// blob, times the piece's coverage scale.
float gasCoverageBound(float R, Look k)
{
    float d1 = max(R - 0.45, 0.0);
    float d2 = max(R - 0.4, 0.0);
    float lobes = (exp(-2.2 * R * R) + 0.7 * exp(-3.0 * d1 * d1) + 0.6 * exp(-3.5 * d2 * d2)) * 0.32 / (k.grow * k.grow);
    return (lobes + 0.35 * k.endB * 0.85 * exp(-1.6 * R * R)) * k.mK;
}

// At most the coverage of a light at R piece units: its halo, its core and
// cross arms (each at most exp(-1.5 R^2) times the twinkle, the arms' sideways
// falloff outrunning their length inside 6 units), plus the end-of-life blob,
// times the piece's coverage scale.
float lightCoverageBound(float R, Look k)
{
    float shape = 0.18 / (1.0 + 10.0 * R * R) + 2.0 * max(k.shapeK.y, 0.0) * exp(-1.5 * R * R);
    return (shape + 0.35 * k.endB * 0.85 * exp(-1.6 * R * R)) * k.mK;
}

// Gas clouds thin out as they grow and age, lights' halos as they fade: the
// smallest radius on a 0.05 grid (up to `widest`) beyond which the bound
// stays below 0.001, with a margin.
float boundedReach(Look k, float widest)
{
    float reach = widest;
    int steps = int(widest / 0.05) + 1;
    for (int s = 0; s < steps; ++s) {
        float R = 0.05 * float(s);
        float bound = mShape == 4 ? gasCoverageBound(R, k) : lightCoverageBound(R, k);
        if (bound <= 0.0009)
            reach = min(reach, R);
    }
    return reach;
}

// Radius (piece units, at most 1.8) beyond which `peak` * exp(-rate R^2)
// stays below 0.00045: half the threshold, so that two such terms together
// stay below it.
float fadeRadius(float peak, float rate) { return min(sqrt(max(log(max(peak, 1e-30) / 0.00045), 0.0) / rate), 1.8); }

// How far a shape with its end-of-life blob reaches: where the shape itself
// is zero (or, for streaks, below half the threshold) and the blob, faded by
// the piece's coverage scale, is below half the threshold too.
float shapeReach(Look k)
{
    float blob = fadeRadius(0.35 * 0.85 * k.endB * k.mK, 1.6);
    if (mShape == 0)
        return max(0.94, blob);
    if (mShape == 1)
        return max(0.82, blob);
    if (mShape == 2)
        return max(1.09, blob);
    if (mShape == 6)
        return max(fadeRadius(k.mK, 6.0), blob); // across the streak
    if (mShape == 4)
        return boundedReach(k, 2.3);
    if (mShape == 5)
        return boundedReach(k, 6.0);
    if (mShape >= 8)
        return max(0.7, blob); // the square's half-side
    return max(1.0, blob);
}

// Half-extents of the footprint box along e (a) and across it (b), P space.
vec2 footprint(Reach r, float life, Look k, out vec2 e)
{
    float endB = 1.0 - smoothstep(0.0, 0.5, life);
    float sz = r.sz0 * (1.0 + mExpand * (1.0 - life)) * (1.0 + 0.35 * endB);
    float blurLen = r.spd * lastDt * 0.5 / max(sz, 1e-4);
    e = r.spd > 1e-4 ? r.vP / r.spd : vec2(1.0, 0.0);
    float reach = shapeReach(k);
    vec2 ab;
    if (mShape == 3)
        ab = vec2(max(reach, 1.0 + mStretch * r.spd * 8.0 + blurLen), reach) * sz;
    else if (mShape == 6)
        ab = vec2(max(reach, 1.0 + mStretch * r.spd * 14.0 + blurLen), reach) * sz;
    else if (mShape >= 8) {
        e = vec2(1.0, 0.0);
        ab = vec2(reach * sz);
    }
    else
        ab = vec2(reach * (1.0 + (r.spd > 1e-4 ? blurLen : 0.0)), reach) * sz;
    float flutter = mFlutA / max(mFlutW, 1e-3) * r.persp;
    return ab + flutter;
}

vec4 listingRow(int i, int row)
{
    vec4 s0 = texelFetch(s0Tex, ivec2(i, 0), 0);
    float life = texelFetch(s1Tex, ivec2(i, 0), 0).x;
    Reach r = pieceReach(s0, texelFetch(s2Tex, ivec2(i, 0), 0), texelFetch(s3Tex, ivec2(i, 0), 0));
    vec2 e;
    Look k = prepareLook(i);
    // Small margins cover rounding between the passes.
    vec2 ab = footprint(r, life, k, e) * 1.01 + 1e-4;
    vec2 centre = mQuant > 0.5 ? k.qc : r.cp;
    float snap = length(centre - r.cp);
    if (row == kLookRows)
        return vec4(centre, life > 0.0 ? (r.ext + snap) * 1.002 + 1e-4 : -1.0,
                    castsShadow(s0, life) ? 4.0 * max(r.sz0, 1e-3) + snap + 1e-4 : -1.0);
    return vec4(e, ab);
}
