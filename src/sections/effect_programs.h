// sections/effect_programs.h: the post effects' own GLSL programs and the choice of path
// Owns:     nothing callers see but the path switch
// Not here: the passes that draw with them (effect_passes.cpp); the scripts' shader table (graphics/shader.h)
#pragma once

// The many-tap passes (blur steps, the glow prepass) draw either the
// fixed-function way, one blended quad per tap, or with a program that sums
// the same taps in one quad. Shaders are the default where the driver has
// GLSL; the fixed-function path stays for drivers without it and for
// comparison (tests and benchmarks switch between the two).
enum EffectPath { EFFECT_PATH_FIXED_FUNCTION, EFFECT_PATH_SHADERS };

void setEffectPath(EffectPath path);
EffectPath selectedEffectPath();

enum EffectProgram {
    EFFECT_PROGRAM_BLUR_STEP,      // one blur step, both directions
    EFFECT_PROGRAM_BLUR_STEP_ADD,  // the same with a second texture added (a glow's last step)
    EFFECT_PROGRAM_THRESHOLD,      // the glow prepass in one quad
    EFFECT_PROGRAM_ADD,            // two textures summed
    EFFECT_PROGRAM_COUNT
};

// The uniforms the programs share; a program ignores those it lacks.
enum EffectUniform {
    EFFECT_UNIFORM_COPY,        // sampler, always unit 0
    EFFECT_UNIFORM_COVERAGE,    // vec2: the part of the texture a screen copy fills
    EFFECT_UNIFORM_SHIFT,       // vec2
    EFFECT_UNIFORM_SCALE,       // float
    EFFECT_UNIFORM_THRESHOLD,   // vec3
    EFFECT_UNIFORM_FRAME,       // sampler, always unit 1: the texture added
    EFFECT_UNIFORM_COUNT
};

// Selects the program when the shader path is selected and the driver has
// GLSL; compiles all of them once per context on first use. False means the
// caller draws the fixed-function way (also when a program failed to build:
// that is warned about once and the shader path is left).
bool useEffectProgram(EffectProgram program);
// Location of a uniform in the selected program (-1 when it has none).
int effectUniform(EffectProgram program, EffectUniform uniform);
// Back to the fixed-function pipeline.
void endEffectProgram();

// ---- radial quads in one program ----

// The radial quads of one copy, blended in turn and the frame added, as one
// program per count of quads (made on first use): up to this many.
enum { EFFECT_RADIAL_MAX_QUADS = 16 };

// Uniforms of a radial program: "copy" (unit 0) and "frame" (unit 1); per
// quad i "quad[i]" (texture coordinates of the copy as p * xy + zw from the
// viewport quad's p) and, when clipped, "reach[i]" (the position within the
// quad, inside where 0 <= p * xy + zw < 1); "threshold" and "scale" as the
// threshold program's (the copy is the frame so thresholded); "alpha"; "srcFactor" and
// "dstFactor", each blend factor as weights of (1, source alpha, source
// colour, destination colour).
// The blends a radial program does: any pair of the factors it knows by the
// weights, or one of the two common pairs written out (cheaper).
enum RadialBlend {
    RADIAL_BLEND_WEIGHTS,   // srcFactor, dstFactor
    RADIAL_BLEND_MIX,       // (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA)
    RADIAL_BLEND_ADD,       // (GL_ONE, GL_ONE)
    RADIAL_BLEND_COUNT
};
// Selects the program for `quads` (1 ... EFFECT_RADIAL_MAX_QUADS) quads,
// clipped to their reach or covering the whole frame; false when the shader
// path is not selected or the program did not build.
bool useRadialProgram(int quads, bool clipped, RadialBlend blend);
int radialUniform(const char* name);

// ---- private targets ----

// Two colour targets of the screen textures' size (gl_rttWidth x
// gl_rttHeight, RGB), holding what they draw in the same lower-left part a
// screen copy fills and black elsewhere, so that the shader path passes
// results from one step to the next without copying the frame. They belong to
// the effects alone and are made on first use, once per context.
enum { EFFECT_TARGET_COUNT = 2 };

// Makes the targets if needed and remembers the framebuffer and viewport now
// current, which effectTargetsEnd draws into again. False when the driver
// cannot make them (warned about once; the caller draws the other way).
bool effectTargetsBegin();
// Draws into target i, with the viewport over the part a screen copy fills.
void drawIntoEffectTarget(int i);
// Back to the framebuffer and viewport effectTargetsBegin found.
void effectTargetsEnd();
// The OpenGL texture name of target i.
unsigned effectTargetTexture(int i);
