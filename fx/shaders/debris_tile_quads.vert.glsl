// Geometry of the debris composite: two triangles per screen tile, made from
// gl_VertexID without attributes. A draw takes either the tiles that list
// exactly one piece or those that list more; every other tile collapses to a
// point outside the clip volume, so its pixels cost nothing (the picture is
// already there). The first listed piece's look rides along flat, read here
// once per corner instead of at every pixel, and so does the rest of the
// list.
//
// A quad covers only the part of its tile that the listed pieces' footprints
// and contact shadows reach, in whole 4x4 pixel blocks: anywhere else a pixel
// keeps the picture anyway.

uniform sampler2D tileTex; // per tile: 4 x 24 piece bits, stored as exact floats
uniform int tilesAcross;   // the grid's columns, from its corner of tileTex
uniform vec2 tileSize;     // one tile in uv units, a whole number of pixels
uniform vec2 blockSize;    // 4 x 4 pixels in uv units
uniform float aspect;
uniform int severalPieces; // 0: tiles with one piece; 1: tiles with more
uniform int warmUp;        // 1: a first draw that only has to run: every quad covers the target
out vec2 uv;
flat out int firstPiece;
flat out vec4 firstLook[8];
flat out uvec4 otherPieces;

const int kFootprintRows = 8; // the piece pass's rows after the look

const vec2 kCorners[6] = vec2[6](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(1.0, 1.0),
                                 vec2(0.0, 0.0), vec2(1.0, 1.0), vec2(0.0, 1.0));

// The tile's rectangle (uv, lower and upper corner) cut to the whole blocks
// around the listed pieces' footprints. Neighbouring tiles compute their
// shared edges from the same integers, so the quads never overlap.
vec4 footprintArea(ivec2 t, uvec4 pieces)
{
    vec2 lo = vec2(t) * tileSize;
    vec2 hi = vec2(t + 1) * tileSize;
    vec2 reachLo = vec2(1e9);
    vec2 reachHi = vec2(-1e9);
    do {
        int i = takeFirstPiece(pieces);
        vec4 reach = lookTexel(i, kFootprintRows);
        vec4 box = lookTexel(i, kFootprintRows + 1);
        // The box's upright bounds, no wider than the reach; P space.
        vec2 e = abs(box.xy);
        vec2 h = min(vec2(e.x * box.z + e.y * box.w, e.y * box.z + e.x * box.w), vec2(max(reach.z, 0.0)));
        vec2 scale = vec2(1.0 / aspect, 1.0);
        reachLo = min(reachLo, (reach.xy - h) * scale);
        reachHi = max(reachHi, (reach.xy + h) * scale);
        // The contact shadow: the band below 0.08, as wide as the tile pass
        // lists it.
        if (lo.y < 0.08 && reach.w >= 0.0) {
            reachLo = min(reachLo, vec2((reach.x - reach.w) / aspect, 0.0));
            reachHi = max(reachHi, vec2((reach.x + reach.w) / aspect, 0.08));
        }
    } while (any(notEqual(pieces, uvec4(0u))));
    return vec4(max(lo, floor(reachLo / blockSize) * blockSize), min(hi, ceil(reachHi / blockSize) * blockSize));
}

void main()
{
    int tile = gl_VertexID / 6;
    ivec2 t = ivec2(tile % tilesAcross, tile / tilesAcross);
    uvec4 pieces = uvec4(texelFetch(tileTex, t, 0));
    int count = pieceCount(pieces);
    vec4 area = footprintArea(t, pieces);
    firstPiece = takeFirstPiece(pieces);
    otherPieces = pieces;
    for (int row = 0; row < 8; ++row)
        firstLook[row] = lookTexel(firstPiece, row);
    uv = mix(area.xy, area.zw, kCorners[gl_VertexID % 6]);
    bool drawn = (severalPieces != 0 ? count >= 2 : count == 1) && all(lessThan(area.xy, area.zw));
    gl_Position = drawn ? vec4(uv * 2.0 - 1.0, 0.0, 1.0) : vec4(2.0, 2.0, 0.0, 1.0);
    if (warmUp != 0)
        gl_Position = vec4(kCorners[gl_VertexID % 6] * 2.0 - 1.0, 0.0, 1.0);
}
