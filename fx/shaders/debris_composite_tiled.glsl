// Debris composite over the tile lists: drawn on the quads of covered tiles
// only, a pixel visits the pieces its tile lists, in index order, so the
// layering is that of the full loop. The looks come from the piece pass. One loop over all listed pieces: on a
// SIMD rasteriser every loop body runs at least once, so a loop per word
// would shade pieces that are not there.

flat in uvec4 tilePieces; // 4 x 24 piece bits of this pixel's tile
uniform sampler2D lookTex; // piece pass: one column per piece

// Rows a material's composite does not read compile away.
Look lookOf(int i)
{
    vec4 r0 = texelFetch(lookTex, ivec2(i, 0), 0);
    vec4 r1 = texelFetch(lookTex, ivec2(i, 1), 0);
    vec4 r2 = texelFetch(lookTex, ivec2(i, 2), 0);
    vec4 r3 = texelFetch(lookTex, ivec2(i, 3), 0);
    vec4 r4 = texelFetch(lookTex, ivec2(i, 4), 0);
    vec4 r5 = texelFetch(lookTex, ivec2(i, 5), 0);
    vec4 r6 = texelFetch(lookTex, ivec2(i, 6), 0);
    vec4 r7 = texelFetch(lookTex, ivec2(i, 7), 0);
    Look k;
    k.cp = r0.xy;
    k.ext2 = r0.z;
    k.sz = r0.w;
    k.shadowInv = r1.x;
    k.shadowK = r1.y;
    k.squeeze = r1.z;
    k.flutX = r1.w;
    k.e = r2.xy;
    k.stretch = r2.z;
    k.fore = r2.w;
    k.ca = r3.x;
    k.sa = r3.y;
    k.endB = r3.z;
    k.mK = r3.w;
    k.tint = r4.rgb;
    k.cScale = r4.w;
    k.shapeK = r5;
    k.dif = r6.x;
    k.backside = r6.y;
    k.spec = r6.z;
    k.nearFloor = r6.w;
    k.qc = r7.xy;
    k.inFront = r7.z;
    k.grow = r7.w;
    return k;
}

void main()
{
    vec4 f = texture(fxTex, uv);
    beginPixel();
    uvec4 rest = tilePieces;
    int count = bitCount(rest.x) + bitCount(rest.y) + bitCount(rest.z) + bitCount(rest.w);
    for (int k = 0; k < count; ++k) {
        // Selects rather than an indexed vector: no scratch memory per lane.
        bvec3 lower = notEqual(rest.xyz, uvec3(0u));
        int word = lower.x ? 0 : lower.y ? 1 : lower.z ? 2 : 3;
        uint bits = lower.x ? rest.x : lower.y ? rest.y : lower.z ? rest.z : rest.w;
        uint cleared = bits & (bits - 1u);
        rest = uvec4(word == 0 ? cleared : rest.x, word == 1 ? cleared : rest.y, word == 2 ? cleared : rest.z,
                     word == 3 ? cleared : rest.w);
        int i = word * 24 + findLSB(bits);
        shadePiece(i, lookOf(i));
    }
    fragColor = finishPixel(f);
}
