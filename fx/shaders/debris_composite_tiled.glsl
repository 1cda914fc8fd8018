// Debris composite over the tile lists: drawn on the quads of covered tiles
// only, a pixel visits the pieces its tile lists, in index order, so the
// layering is that of the full loop. One loop over all listed pieces: on a
// SIMD rasteriser every loop body runs at least once, so a loop per word
// would shade pieces that are not there.

flat in uvec4 tilePieces; // 4 x 24 piece bits of this pixel's tile

void main()
{
    vec4 f = texture(fxTex, uv);
    beginPixel();
    uvec4 rest = tilePieces;
    int count = bitCount(rest.x) + bitCount(rest.y) + bitCount(rest.z) + bitCount(rest.w);
    for (int k = 0; k < count; ++k) {
        int word = rest.x != 0u ? 0 : rest.y != 0u ? 1 : rest.z != 0u ? 2 : 3;
        uint bits = rest[word];
        rest[word] = bits & (bits - 1u);
        shadePiece(word * 24 + findLSB(bits));
    }
    fragColor = finishPixel(f);
}
