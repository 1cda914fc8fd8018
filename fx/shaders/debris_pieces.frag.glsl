// Piece pass of the debris composite: the look of piece x, row y of its
// packing, and below it the piece's footprint for the tile lists, so that
// the composite and the tile pass do this work once per piece rather than at
// every pixel or tile.

void main()
{
    ivec2 t = ivec2(gl_FragCoord.xy);
    fragColor = t.y < kLookRows ? lookRow(prepareLook(t.x), t.y) : listingRow(t.x, t.y);
}
