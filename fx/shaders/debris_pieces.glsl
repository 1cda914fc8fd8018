// Piece pass of the debris composite: the look of piece x, row y of its
// packing, so that the composite does this work once per piece rather than
// at every pixel the piece covers.

void main()
{
    ivec2 t = ivec2(gl_FragCoord.xy);
    fragColor = lookRow(prepareLook(t.x), t.y);
}
