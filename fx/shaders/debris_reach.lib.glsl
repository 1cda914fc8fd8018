// How far a piece can reach on screen this frame: shared by the composite and
// the tile pass, so that a tile lists exactly the pieces the composite could
// draw there.

uniform sampler2D s0Tex; // position, velocity
uniform sampler2D s1Tex; // life, gravity, angle, spin
uniform sampler2D s2Tex; // size, seed, spawned, life scale
uniform sampler2D s3Tex; // depth, depth velocity, tilt, tilt speed

struct Reach {
    float persp; // perspective scale of the piece's depth
    vec2 cp;     // projected centre, P space
    vec2 vP;     // screen velocity, P space
    float spd;
    float sz0;   // projected size
    float ext;   // bounding radius of everything the piece draws
};

Reach pieceReach(vec4 s0, vec4 s2, vec4 s3)
{
    Reach r;
    r.persp = 2.0 / max(2.0 + s3.x, 0.35);
    vec2 C = vec2(aspect * 0.5, 0.5);
    r.cp = C + (vec2(s0.x * aspect, s0.y) - C) * r.persp;
    r.vP = vec2(s0.z * aspect, s0.w) * r.persp;
    r.spd = length(r.vP);
    r.sz0 = s2.x * r.persp;
    // The flutter offset is drawn in perspective, so its share of the reach
    // grows with it too. A light's halo fades slowly: at 3.2 sizes it is
    // below 1/255 of glow, where at 1.7 it still ends in a visible edge.
    float sizes = mShape == 5 ? 3.2 : 1.7;
    r.ext = r.sz0 * (1.0 + mStretch * r.spd * 8.0) * (1.0 + mExpand) * sizes + mFlutA * 0.2 * r.persp +
            r.spd * lastDt * 1.5;
    return r;
}

// The contact shadow is drawn near the floor only, for pieces low enough.
bool castsShadow(vec4 s0, float life) { return s0.y - 0.03 < 0.2 && life >= 0.001; }
