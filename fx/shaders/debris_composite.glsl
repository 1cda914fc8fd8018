// Reference debris composite: every piece at every pixel, in index order.
// The shipped composite visits only the pieces its tile lists and must match
// this one.

void main()
{
    vec4 f = texture(fxTex, uv);
    beginPixel();
    for (int i = 0; i < 96; ++i)
        shadePiece(i);
    fragColor = finishPixel(f);
}
