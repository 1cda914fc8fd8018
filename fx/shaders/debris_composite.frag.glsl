// Reference debris composite: every piece at every pixel, in index order,
// each piece's look worked out in place. The shipped composite visits only
// the pieces its tile lists, with the looks of the piece pass, and must match
// this one.

void main()
{
    vec4 f = texture(fxTex, uv);
    beginPixel();
    for (int i = 0; i < 96; ++i)
        shadePiece(i, prepareLook(i));
    fragColor = finishPixel(f);
}
