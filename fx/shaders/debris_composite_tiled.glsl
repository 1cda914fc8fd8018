// Debris composite over the tile lists: a pixel visits only the pieces whose
// reach or contact shadow touches its tile, in index order, so the layering
// is that of the full loop.

uniform sampler2D tileTex; // per tile: 4 x 24 piece bits, stored as exact floats

void main()
{
    vec4 f = texture(fxTex, uv);
    beginPixel();
    ivec2 grid = textureSize(tileTex, 0);
    ivec2 t = clamp(ivec2(floor(uv * vec2(grid))), ivec2(0), grid - 1);
    vec4 lists = texelFetch(tileTex, t, 0);
    for (int word = 0; word < 4; ++word) {
        uint bits = uint(lists[word]);
        while (bits != 0u) {
            int b = findLSB(bits);
            bits &= bits - 1u;
            shadePiece(word * 24 + b);
        }
    }
    fragColor = finishPixel(f);
}
