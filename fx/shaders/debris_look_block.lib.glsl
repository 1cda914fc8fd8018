// The piece pass's rows, copied into a uniform buffer after that pass: a
// look is read by index, far cheaper per pixel than a texel fetch. Row r of
// piece i sits at r * 96 + i, as the pass lays out its 96 x 10 texels: eight
// rows of look, then the two footprint rows the tile pass reads.
layout(std140) uniform DebrisLooks
{
    vec4 pieceLooks[10 * 96];
};

vec4 lookTexel(int piece, int row) { return pieceLooks[row * 96 + piece]; }
