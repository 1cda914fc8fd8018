// Debris composite over the tile lists: drawn on the quads of covered tiles
// only, a pixel visits the pieces its tile lists, in index order, so the
// layering is that of the full loop. The first piece's look arrives from the
// vertex stage; a composite for tiles with several pieces reads the others'
// looks from the piece pass's buffer, in one loop (on a SIMD rasteriser every loop
// body runs at least once, so a loop per word would shade absent pieces).

flat in int firstPiece;
flat in vec4 firstLook[8];
flat in uvec4 otherPieces;

void main()
{
    vec4 f = texture(fxTex, uv);
    beginPixel();
    shadePiece(firstPiece, lookFromRows(firstLook[0], firstLook[1], firstLook[2], firstLook[3], firstLook[4],
                                        firstLook[5], firstLook[6], firstLook[7]));
#ifdef DEBRIS_SEVERAL_PIECES
    uvec4 rest = otherPieces;
    int count = pieceCount(rest);
    for (int k = 0; k < count; ++k) {
        int i = takeFirstPiece(rest);
        shadePiece(i, lookFromRows(lookTexel(i, 0), lookTexel(i, 1), lookTexel(i, 2), lookTexel(i, 3),
                                   lookTexel(i, 4), lookTexel(i, 5), lookTexel(i, 6), lookTexel(i, 7)));
    }
#endif
    fragColor = finishPixel(f);
}
