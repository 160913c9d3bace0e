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
