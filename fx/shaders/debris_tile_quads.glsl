// Geometry of the debris composite: two triangles per screen tile, made from
// gl_VertexID without attributes. A draw takes either the tiles that list
// exactly one piece or those that list more; every other tile collapses to a
// point outside the clip volume, so its pixels cost nothing (the plain pass
// has written them). The first listed piece's look rides along flat, read
// here once per corner instead of at every pixel, and so does the rest of
// the list.

uniform sampler2D tileTex; // per tile: 4 x 24 piece bits, stored as exact floats
uniform int tilesAcross;   // the grid's columns, from its corner of tileTex
uniform vec2 tileSize;     // one tile in uv units, a whole number of pixels
uniform int severalPieces; // 0: tiles with one piece; 1: tiles with more
out vec2 uv;
flat out int firstPiece;
flat out vec4 firstLook[8];
flat out uvec4 otherPieces;

const vec2 kCorners[6] = vec2[6](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(1.0, 1.0),
                                 vec2(0.0, 0.0), vec2(1.0, 1.0), vec2(0.0, 1.0));

void main()
{
    int tile = gl_VertexID / 6;
    ivec2 t = ivec2(tile % tilesAcross, tile / tilesAcross);
    uvec4 pieces = uvec4(texelFetch(tileTex, t, 0));
    int count = pieceCount(pieces);
    firstPiece = takeFirstPiece(pieces);
    otherPieces = pieces;
    for (int row = 0; row < 8; ++row)
        firstLook[row] = lookTexel(firstPiece, row);
    // Neighbouring tiles compute their shared corners from the same integers,
    // so the quads meet without gaps or overlap.
    uv = (vec2(t) + kCorners[gl_VertexID % 6]) * tileSize;
    bool drawn = severalPieces != 0 ? count >= 2 : count == 1;
    gl_Position = drawn ? vec4(uv * 2.0 - 1.0, 0.0, 1.0) : vec4(2.0, 2.0, 0.0, 1.0);
}
