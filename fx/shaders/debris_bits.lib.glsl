// A tile's piece list: 4 x 24 piece bits. Selects rather than an indexed
// vector, so that no lane needs scratch memory.

int pieceCount(uvec4 bits) { return bitCount(bits.x) + bitCount(bits.y) + bitCount(bits.z) + bitCount(bits.w); }

// Takes the lowest listed piece out of the list; 0 from an empty list.
int takeFirstPiece(inout uvec4 bits)
{
    bvec3 lower = notEqual(bits.xyz, uvec3(0u));
    int word = lower.x ? 0 : lower.y ? 1 : lower.z ? 2 : 3;
    uint w = lower.x ? bits.x : lower.y ? bits.y : lower.z ? bits.z : bits.w;
    uint cleared = w & (w - 1u);
    bits = uvec4(word == 0 ? cleared : bits.x, word == 1 ? cleared : bits.y, word == 2 ? cleared : bits.z,
                 word == 3 ? cleared : bits.w);
    return w == 0u ? 0 : word * 24 + findLSB(w);
}
