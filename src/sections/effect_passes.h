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
// frameCopy, when not -1, is a texture that holds a screen copy of the frame
// as it is now: the shader path reads it instead of copying again, and then
// leaves T as it was (the callers copy into T before they read it).
void glowPrepass(int texture, float r, float g, float b, int amount, int frameCopy = -1);

// The shader path of a whole glow, from `frame`, a screen texture holding a
// copy of the frame: the glow prepass and the blur pass with the radius, the
// steps between private targets, the last into the frame; with addFrame the
// frame is added back in that step (what the additive quad over the glow
// gives). False, having drawn nothing, when the driver lacks what it needs.
// Leaves blending on.
bool glowWithPrograms(int frame, float r, float g, float b, int amount, float radius, bool addFrame);

// The shader path of a whole radial glow, from `frame` as above: the prepass,
// the radial quads (as radialSum, or with a copy per pass) blended with
// (src, dst) at alpha, and the frame added back. Drawn in private targets but
// the last quad. False, having drawn nothing, when the driver lacks what it
// needs. Leaves blending on with (GL_ONE, GL_ONE), colour opaque white.
bool radialGlowWithTargets(int frame, float r, float g, float b, int amount, int passes, bool copyPerPass,
                           float alpha, float strength, float ox, float oy, unsigned src, unsigned dst);

// Pass i of n of a radial blur: the four vertices with texture coordinates of
// the copy grown about the screen centre, sampled shifted toward the origin
// (ox, oy); call between glBegin(GL_QUADS) and glEnd. n must be at least 1.
void radialQuad(int i, int n, float strength, float ox, float oy);

// One screen copy into texture T, then the radial quads i = 0 ... n - 1 of it
// blended onto the frame in turn with (src, dst) (OpenGL blend factors) at the
// given alpha, all in one GL_QUADS. Blending must be on; leaves it on with
// (src, dst) and the colour (1, 1, 1, alpha).
void radialSum(int texture, int n, float alpha, float strength, float ox, float oy, unsigned src,
               unsigned dst);

// ---- limits ----

// Pass counts and blur radii past these would hold one frame for seconds or
// minutes (each pass is a full-screen copy or quad): they are capped, with a
// warning naming the section. The radial effects take every pass they are
// given: each pass enters the growth of every quad, so a cap would change
// their picture.
enum { EFFECT_MAX_PASSES = 256, EFFECT_MAX_BLUR_RADIUS = 4096 };

// `count` capped at EFFECT_MAX_PASSES; past it warns, naming the current
// section and `what` (e.g. "passes"), once per section when `warned` is given
// (it is set), every time otherwise.
int capPassCount(int count, const char* what, bool* warned = nullptr);
// The blur radius capped at EFFECT_MAX_BLUR_RADIUS texels, warning the same way.
float capBlurRadius(float radius, bool* warned = nullptr);
