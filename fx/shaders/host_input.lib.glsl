// Reads of the host's input texture. The host's texture may be larger than
// its picture (0..maxUV of it), its wrap mode is the host's (GL's default is
// REPEAT), and whatever lies beyond the picture is the host's too: no read
// here reaches a texel outside the picture.

// Hosts may hand float textures; a NaN or infinite texel counts as
// transparent black where a pass must not carry it on.
vec4 fxFiniteTexel(vec4 c)
{
    bvec4 bad = equal(floatBitsToUint(c) & uvec4(0x7F800000u), uvec4(0x7F800000u));
    return any(bad) ? vec4(0.0) : c;
}

// A read aimed at a texel's centre lands beside it by the rounding of the
// coordinate's arithmetic (the interpolated quad, a padded texture's scale),
// and the filter weighs that miss: within a 256th of a texel, less than the
// filter's own steps, the read takes the texel as it is. A pixel-for-pixel
// read then gives the same value however its coordinate was made.
bool fxOnTexelCentre(vec2 t, out vec2 centre)
{
    centre = floor(t + 0.5);
    return all(lessThan(abs(t - centre), vec2(1.0 / 256.0)));
}

// The input at picture uv p (clamped to the picture). Half a texel inside each
// edge a filtered read takes the edge texel alone, so the wrap mode never
// brings in the opposite edge. On the last column or row a filtered read of a
// padded texture would still touch the texel beyond with weight 0, and
// 0 * NaN is NaN: there the picture's own texels are fetched and mixed, for
// an exact texture too, so that both give the same value. Texel positions are
// taken from the picture's own size, which every padding shares.
vec4 fxHostTexel(sampler2D tex, vec2 maxUV, vec2 p)
{
    vec2 size = vec2(textureSize(tex, 0));
    vec2 q = clamp(clamp(p, 0.0, 1.0) * maxUV, 0.5 / size, maxUV - 0.5 / size);
    vec4 c = texture(tex, q);
    vec2 last = floor(maxUV * size + 0.5) - 1.0; // the picture's last column and row
    vec2 t = clamp(clamp(p, 0.0, 1.0) * (last + 1.0) - 0.5, vec2(0.0), last); // 0 at the first texel's centre
    vec2 centre;
    if (fxOnTexelCentre(t, centre))
        return texelFetch(tex, ivec2(centre), 0);
    if (t.x <= last.x - 0.01 && t.y <= last.y - 0.01)
        return c;
    ivec2 i0 = ivec2(floor(t));
    ivec2 i1 = min(i0 + 1, ivec2(last));
    vec2 f = t - floor(t);
    vec4 bottom = mix(texelFetch(tex, i0, 0), texelFetch(tex, ivec2(i1.x, i0.y), 0), f.x);
    vec4 top = mix(texelFetch(tex, ivec2(i0.x, i1.y), 0), texelFetch(tex, i1, 0), f.x);
    return mix(bottom, top, f.y);
}
