
// Framework main: wraps the effect body (renamed fxMainQiv) with generic inertia,
// Studio 3D, the motion reveal and the brand logo, each under its switch.
// Valid output is the framework's promise, not the body's: the body's colour
// passes safePM on its way out, and each block that writes after it guards
// its own result the same way, so the last write is valid on every path and
// a plain copy of the picture (the debris layer's blit) passes it on as it is.

#if FX_GENERIC_INERTIA
// 0: the path is chosen by fxInertiaPre; 1: the low-passed inertia field only;
// 2: the nine taps only. A fixed path spares GPUs that run both sides of a
// branch the side that is not taken.
#ifndef FX_INERTIA_PATH
#define FX_INERTIA_PATH 0
#endif

vec2 fxInertiaFromField(vec2 uv0) { return texture(inertiaField, clamp(uv0, 0.0, 1.0)).rg; }

// Nine-tap golden-angle spiral, round on screen, 0.04 picture heights wide: tap k
// at angle 2.39996 k and radius 0.04 sqrt(k / 8), the centre weighing double.
// The offsets are written out because per-pixel trigonometry is not free.
const vec2 kFxSpiral[8] = vec2[8](vec2(-0.010427940, 0.009552909), vec2(0.001748386, -0.019923432),
                                  vec2(0.014903836, 0.019439025), vec2(-0.027851967, -0.004926250),
                                  vec2(0.026681611, -0.016973262), vec2(-0.008992309, 0.033453526),
                                  vec2(-0.017246312, -0.033204890), vec2(0.037573206, 0.013720574));

vec2 fxInertiaFromTaps(vec2 uv0)
{
    float aspYX = resolution.y / max(resolution.x, 1.0);
    vec2 Dm = 2.0 * inertiaD(uv0);
    for (int k = 0; k < 8; ++k)
        Dm += inertiaD(uv0 + vec2(kFxSpiral[k].x * aspYX, kFxSpiral[k].y));
    return Dm / 10.0;
}
#endif

void main()
{
    // The picture coordinate comes from the quad itself, not from i_uv / maxUV:
    // the division rounds differently for every padding, and a host's padding
    // must not move a single read.
    vec2 uv0 = i_picture;
    fxUV = i_uv;
    fxUV0 = i_uv;
    fxPicture = uv0;

#if FX_GENERIC_INERTIA
    // The body samples against the spring displacement, so the whole effect lags
    // behind the subject, catches up and overshoots as one piece.
    if (Inertia > 0.0) {
#if FX_INERTIA_PATH == 1
        vec2 Dm = fxInertiaFromField(uv0);
#elif FX_INERTIA_PATH == 2
        vec2 Dm = fxInertiaFromTaps(uv0);
#else
        vec2 Dm = fxInertiaPre > 0.5 ? fxInertiaFromField(uv0) : fxInertiaFromTaps(uv0);
#endif
        float dl = length(Dm);
        if (dl > 0.02)
            Dm *= 0.02 / dl;
        // No micro-jitter at rest.
        Dm *= smoothstep(0.0015, 0.005, dl);
        fxUV = i_uv - Dm * Inertia * maxUV;
        fxPicture = uv0 - Dm * Inertia;
    }
#endif

    fxMainQiv();
    fragColor = safePM(fragColor);

#if FX_MAKE_3D
    if (Studio_3D > 0.001)
        fragColor = safePM(make3DPM(fragColor, uv0, Studio_3D * 0.9, Studio_3D * 0.6, Studio_3D * 0.7));
#endif

#if FX_MOTION_REVEAL
    // The reveal field lives in host texture coordinates, like the input.
    if (Motion_Mode > 0.5 && Motion > 0.001) {
        float mv = smoothstep(0.02, 0.5, texture(revealField, i_uv).r);
        fragColor = safePM(mix(srcPM(uv0), fragColor, mix(1.0, mv, Motion)));
    }
#endif

#if FX_BRAND
    fragColor = safePM(brandScreen(fragColor, uv0));
#endif
}
