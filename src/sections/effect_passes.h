// sections/effect_passes.h: the passes the post effects share
// Owns:     nothing; draws into the current frame in the overlay projection the caller set up
// Not here: the effect sections themselves (effects*.cpp)
#pragma once

// The blur pass works in steps of 1, 2, 4, ... texels, the last one capped at
// the radius (a single step of 1 when the radius is at most 1).
// blurNextStep gives the step after `step`, or 0 when `step` was the last.
// A radius that is not a number ends after the first step.
float blurNextStep(float step, float radius);

// Blurs what the viewport shows through texture T (a screen texture): per step
// two screen copies, each drawn back as the average of two copies shifted by
// the step horizontally, then vertically. The caller sets the blend function.
void blurPass(int texture, float radius);

// Subtracts (r, g, b) from every pixel (clamped at 0), copies that into texture
// T and adds twice the copy amount / 2 times (clamped at 1). Leaves blending on
// with (GL_ONE, GL_ONE) and the equation GL_FUNC_ADD, colour opaque white.
void glowPrepass(int texture, float r, float g, float b, int amount);

// Pass i of n of a radial blur: the four vertices with texture coordinates of
// the copy grown about the screen centre, sampled shifted toward the origin
// (ox, oy); call between glBegin(GL_QUADS) and glEnd. n must be at least 1.
void radialQuad(int i, int n, float strength, float ox, float oy);
