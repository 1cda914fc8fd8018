// Debris composite over the tile lists: drawn on the quads of covered tiles
// only, a pixel visits the pieces its tile lists, in index order, so the
// layering is that of the full loop. The first piece's look arrives from the
// vertex stage; a composite for tiles with several pieces reads the others'
// looks from the piece pass's buffer.
//
// On a SIMD rasteriser a loop body runs at least once, even when nothing is
// left to do at entry; so the loop over the other pieces tests at its end.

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
    // Tiles drawn here list at least one piece besides the first.
    uvec4 rest = otherPieces;
    do {
        int i = takeFirstPiece(rest);
        shadePiece(i, lookFromRows(lookTexel(i, 0), lookTexel(i, 1), lookTexel(i, 2), lookTexel(i, 3),
                                   lookTexel(i, 4), lookTexel(i, 5), lookTexel(i, 6), lookTexel(i, 7)));
    } while (any(notEqual(rest, uvec4(0u))));
#endif
    fragColor = finishPixel(f);
}
