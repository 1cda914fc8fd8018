// Inputs of the debris composite and its tile and piece passes. A program
// built for one material has the material as constants instead, so that the
// shapes and switches it never uses compile away.

uniform sampler2D fxTex;    // the effect's picture, premultiplied
uniform sampler2D atlasTex; // one tile of picture per piece
uniform float lastDt;
uniform float aspect;
uniform float ptime;
#ifndef DEBRIS_FIXED_MATERIAL
uniform float mLife, mStretch, mExpand, mTwinkle, mAdditive, mQuant, mFlutA, mFlutW;
uniform int mShape;
#endif
