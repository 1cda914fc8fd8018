// The piece pass's looks, copied into a uniform buffer after that pass: a
// look is read by index, far cheaper per pixel than a texel fetch. Row r of
// piece i sits at r * 96 + i, as the pass lays out its 96 x 8 texels.
layout(std140) uniform DebrisLooks
{
    vec4 pieceLooks[8 * 96];
};

vec4 lookTexel(int piece, int row) { return pieceLooks[row * 96 + piece]; }
