#version 410 core
// Geometry of the debris composite: two triangles per screen tile, made from
// gl_VertexID without attributes. A tile that lists no piece collapses to a
// point outside the clip volume, so its pixels cost nothing; the plain pass
// before has already written them. The tile's piece list rides along flat.

uniform sampler2D tileTex; // per tile: 4 x 24 piece bits, stored as exact floats
out vec2 uv;
flat out uvec4 tilePieces;

const vec2 kCorners[6] = vec2[6](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(1.0, 1.0),
                                 vec2(0.0, 0.0), vec2(1.0, 1.0), vec2(0.0, 1.0));

void main()
{
    ivec2 grid = textureSize(tileTex, 0);
    int tile = gl_VertexID / 6;
    ivec2 t = ivec2(tile % grid.x, tile / grid.x);
    tilePieces = uvec4(texelFetch(tileTex, t, 0));
    // Neighbouring tiles compute their shared corners from the same integers,
    // so the quads meet without gaps or overlap.
    uv = (vec2(t) + kCorners[gl_VertexID % 6]) / vec2(grid);
    bool empty = all(equal(tilePieces, uvec4(0u)));
    gl_Position = empty ? vec4(2.0, 2.0, 0.0, 1.0) : vec4(uv * 2.0 - 1.0, 0.0, 1.0);
}
