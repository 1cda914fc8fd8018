// Geometry of the atlas update: one quad per piece over its atlas tile, made
// from gl_VertexID without attributes. Only the pieces born this frame keep
// theirs; every other quad collapses to a point outside the clip volume, and
// its tile keeps what the copy of the previous atlas put there.

uniform sampler2D s2Tex; // state just written: spawned this frame in b
uniform int warmUp;        // 1: a first draw that only has to run: every quad covers the target
out vec2 uv;

const vec2 kCorners[6] = vec2[6](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(1.0, 1.0),
                                 vec2(0.0, 0.0), vec2(1.0, 1.0), vec2(0.0, 1.0));

void main()
{
    int i = gl_VertexID / 6;
    vec2 tile = vec2(float(i % 12), float(i / 12));
    uv = (tile + kCorners[gl_VertexID % 6]) / vec2(12.0, 8.0);
    bool born = texelFetch(s2Tex, ivec2(i, 0), 0).b >= 0.5;
    gl_Position = born ? vec4(uv * 2.0 - 1.0, 0.0, 1.0) : vec4(2.0, 2.0, 0.0, 1.0);
    if (warmUp != 0)
        gl_Position = vec4(kCorners[gl_VertexID % 6] * 2.0 - 1.0, 0.0, 1.0);
}
