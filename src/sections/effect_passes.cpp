// sections/effect_passes.cpp: blur pass, glow prepass and radial quad
// Owns:     nothing; every pass works on a screen texture the caller names
// Errors:   none of its own
//
// The texture bind cache knows one unit only, so every bind on another unit
// resets it first, and texture environment changes made here reset it after.

#include "sections/effect_passes.h"

#include "graphics/rendertarget.h"
#include "sections/effect_programs.h"
#include "graphics/texture.h"
#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "kernel/kernel.h"
#include "kernel/messages.h"
#include "kernel/section.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

namespace {

// Binds texture T on a unit and makes that unit the active one.
void bindOnUnit(int unit, int texture) {
    glActiveTextureARB(GL_TEXTURE0_ARB + unit);
    tex_reset_bind_cache();
    tex_bind(texture);
}

// Binds T on units 0 and 1: unit 0 replaces, unit 1 combines the previous
// colour (source 0) with T (source 1) by `combine`. Leaves unit 1 active.
void combineOnUnits(int texture, GLint combine) {
    bindOnUnit(0, texture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    bindOnUnit(1, texture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE_ARB);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_ARB, combine);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB_ARB, GL_PREVIOUS_ARB);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB_ARB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB_ARB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB_ARB, GL_SRC_COLOR);
}

// The corners of a quad over the unit square; unit 0 samples the copy shifted
// by (+sx, +sy), unit 1 by (-sx, -sy). Call between glBegin(GL_QUADS) and glEnd.
void shiftedCorners(float sx, float sy) {
    float u = dviewport.rttCoverageS, v = dviewport.rttCoverageT;
    glMultiTexCoord2fARB(GL_TEXTURE0_ARB, sx, sy);
    glMultiTexCoord2fARB(GL_TEXTURE1_ARB, -sx, -sy);
    glVertex2f(0, 0);
    glMultiTexCoord2fARB(GL_TEXTURE0_ARB, u + sx, sy);
    glMultiTexCoord2fARB(GL_TEXTURE1_ARB, u - sx, -sy);
    glVertex2f(1, 0);
    glMultiTexCoord2fARB(GL_TEXTURE0_ARB, u + sx, v + sy);
    glMultiTexCoord2fARB(GL_TEXTURE1_ARB, u - sx, v - sy);
    glVertex2f(1, 1);
    glMultiTexCoord2fARB(GL_TEXTURE0_ARB, sx, v + sy);
    glMultiTexCoord2fARB(GL_TEXTURE1_ARB, -sx, v - sy);
    glVertex2f(0, 1);
}

// Unit 0 active with texture T bound on it, ready for a screen copy and a program.
void bindForProgram(int texture) {
    glActiveTextureARB(GL_TEXTURE0_ARB);
    tex_reset_bind_cache();
    tex_bind(texture);
}

// One such quad on its own.
void shiftedQuad(float sx, float sy) {
    glBegin(GL_QUADS);
    shiftedCorners(sx, sy);
    glEnd();
}

}  // namespace

// ---- blur pass ----

float blurNextStep(float step, float radius) {
    if (!(radius > step)) return 0;   // also a radius that is not a number
    float next = 2 * step;
    return next > radius ? radius : next;
}

namespace {

// A texture the shader path reads: an engine texture (a screen copy) or one
// of the effects' private targets.
struct Source {
    int engine;      // texture-table index, -1 for a private target
    GLuint name;     // the private target's texture
};

Source engineTexture(int index) { return {index, 0}; }
Source privateTarget(int i) { return {-1, effectTargetTexture(i)}; }

// Binds the source on a unit with the filter given (every tap of a whole step
// falls on a texel centre, where nearest and linear sampling agree and
// nearest costs the driver far less); leaves unit 0 active.
void bindSource(int unit, Source source, GLint filter) {
    glActiveTextureARB(GL_TEXTURE0_ARB + unit);
    tex_reset_bind_cache();
    if (source.engine >= 0) tex_bind(source.engine);
    else glBindTexture(GL_TEXTURE_2D, source.name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    if (unit != 0) glActiveTextureARB(GL_TEXTURE0_ARB);
    tex_reset_bind_cache();
    fbo_forget_texture_cache();
}

// Selects program p and begins the private targets; false, with no program
// selected, when either is missing (the caller draws the fixed-function way).
bool programsAndTargets(EffectProgram p) {
    if (!useEffectProgram(p)) return false;
    if (effectTargetsBegin()) return true;
    endEffectProgram();
    return false;
}

// The screen textures filter linearly everywhere else.
void restoreFilter(int unit, int engineIndex) { bindSource(unit, engineTexture(engineIndex), GL_LINEAR); }

// The blur steps on the shader path, from `source`: every step but the last
// from one private target into the other, the last into the frame (with the
// engine texture `added` summed in when it is not -1). Needs the targets begun
// and leaves drawing in the frame with no program and blending off.
void blurSteps(Source source, float radius, int added) {
    float width = (float)dvideo.rttWidth, height = (float)dvideo.rttHeight;
    glDisable(GL_BLEND);
    int into = source.engine >= 0 ? 0 : 1 - (source.name == effectTargetTexture(1));
    for (float step = 1; step != 0;) {
        float next = blurNextStep(step, radius);
        bool last = next == 0;
        EffectProgram p = last && added >= 0 ? EFFECT_PROGRAM_BLUR_STEP_ADD : EFFECT_PROGRAM_BLUR_STEP;
        useEffectProgram(p);
        bindSource(0, source, step == std::floor(step) ? GL_NEAREST : GL_LINEAR);
        if (last && added >= 0) bindSource(1, engineTexture(added), GL_NEAREST);
        glUniform2f(effectUniform(p, EFFECT_UNIFORM_SHIFT), step / width, step / height);
        if (last) effectTargetsEnd();
        else drawIntoEffectTarget(into);
        drawViewportQuad();
        if (source.engine >= 0) restoreFilter(0, source.engine);
        source = privateTarget(into);
        into = 1 - into;
        step = next;
    }
    if (added >= 0) restoreFilter(1, added);
    endEffectProgram();
}

}  // namespace

void blurPass(int texture, float radius) {
    // The callers blend (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA) at alpha 1/2 a
    // copy of what the frame shows: the programs replace.
    if (programsAndTargets(EFFECT_PROGRAM_BLUR_STEP)) {
        bindSource(0, engineTexture(texture), GL_LINEAR);
        rtt_copy_screen();
        blurSteps(engineTexture(texture), radius, -1);
        glEnable(GL_BLEND);
        return;
    }
    static const float half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    enableTextureUnits();
    combineOnUnits(texture, GL_INTERPOLATE_ARB);
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, half);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE2_RGB_ARB, GL_CONSTANT_ARB);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_RGB_ARB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA_ARB, GL_REPLACE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA_ARB, GL_CONSTANT_ARB);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA_ARB, GL_SRC_ALPHA);
    tex_reset_bind_cache();
    glColor4f(1, 1, 1, 0.33f);

    // Copies go to the texture bound on the active unit (1), which is T.
    float width = (float)dvideo.rttWidth, height = (float)dvideo.rttHeight;
    for (float step = 1; step != 0; step = blurNextStep(step, radius)) {
        rtt_copy_screen();
        shiftedQuad(step / width, 0);
        rtt_copy_screen();
        shiftedQuad(0, step / height);
    }
    disableTextureUnits();
}

// ---- glow prepass ----

namespace {

// A colour channel as the framebuffer's blend sees it: clamped, in 8 bits,
// rounded as the driver rounds (to nearest, a tie to even: 0.3 gives 76).
float asByte(float c) {
    c = c < 0 ? 0 : c > 1 ? 1 : c;
    return std::nearbyint(c * 255.0f) / 255;
}

int prepassQuads(int amount) {
    // Each quad adds at least 2/255 where the thresholded frame is not black,
    // so past 128 quads every such channel is at 1 already: more change nothing.
    return amount / 2 > 128 ? 128 : amount / 2;
}

}  // namespace

void glowPrepass(int texture, float r, float g, float b, int amount, int frameCopy) {
    int quads = prepassQuads(amount);
    if (useEffectProgram(EFFECT_PROGRAM_THRESHOLD)) {
        // Subtraction and every addition in one quad: the sums clamp at 1 either way.
        const EffectProgram p = EFFECT_PROGRAM_THRESHOLD;
        if (frameCopy < 0) {
            bindForProgram(texture);
            rtt_copy_screen();
        } else {
            bindForProgram(frameCopy);
        }
        glUniform3f(effectUniform(p, EFFECT_UNIFORM_THRESHOLD), asByte(r), asByte(g), asByte(b));
        glUniform1f(effectUniform(p, EFFECT_UNIFORM_SCALE), 1.0f + 2.0f * (float)quads);
        glDisable(GL_BLEND);
        drawViewportQuad();
        glEnable(GL_BLEND);
        endEffectProgram();
        glBlendEquationEXT(GL_FUNC_ADD_EXT);
        glBlendFunc(GL_ONE, GL_ONE);
        glColor4f(1, 1, 1, 1);
        return;
    }
    glDisable(GL_TEXTURE_2D);
    glBlendFunc(GL_ONE, GL_ONE);
    glBlendEquationEXT(GL_FUNC_REVERSE_SUBTRACT_EXT);
    glColor4f(r, g, b, 0);
    drawCoverQuad();

    glBlendEquationEXT(GL_FUNC_ADD_EXT);
    glBlendFunc(GL_ONE, GL_ONE);
    enableTextureUnits();
    combineOnUnits(texture, GL_ADD);
    rtt_copy_screen();   // into T, bound on the active unit
    tex_reset_bind_cache();

    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    for (int i = 0; i < quads; i++) shiftedCorners(0, 0);
    glEnd();
    disableTextureUnits();
}

namespace {

// The glow prepass on the shader path: `frame` thresholded and amplified into
// private target i.
void thresholdInto(int i, int frame, float r, float g, float b, int quads) {
    const EffectProgram p = EFFECT_PROGRAM_THRESHOLD;
    useEffectProgram(p);
    bindSource(0, engineTexture(frame), GL_NEAREST);
    glUniform3f(effectUniform(p, EFFECT_UNIFORM_THRESHOLD), asByte(r), asByte(g), asByte(b));
    glUniform1f(effectUniform(p, EFFECT_UNIFORM_SCALE), 1.0f + 2.0f * (float)quads);
    drawIntoEffectTarget(i);
    drawViewportQuad();
    restoreFilter(0, frame);
}

}  // namespace

// ---- glow on the shader path ----

bool glowWithPrograms(int frame, float r, float g, float b, int amount, float radius, bool addFrame) {
    if (!programsAndTargets(EFFECT_PROGRAM_THRESHOLD)) return false;
    glDisable(GL_BLEND);
    thresholdInto(0, frame, r, g, b, prepassQuads(amount));
    blurSteps(privateTarget(0), radius, addFrame ? frame : -1);
    glEnable(GL_BLEND);
    return true;
}

namespace {

// A blend factor as weights of (1, source alpha, source colour, destination
// colour); false for the factors the radial program does not mimic.
bool factorWeights(unsigned factor, float w[4]) {
    w[0] = w[1] = w[2] = w[3] = 0;
    switch (factor) {
    case GL_ZERO: return true;
    case GL_ONE: w[0] = 1; return true;
    case GL_SRC_ALPHA: w[1] = 1; return true;
    case GL_ONE_MINUS_SRC_ALPHA: w[0] = 1, w[1] = -1; return true;
    case GL_SRC_COLOR: w[2] = 1; return true;
    case GL_ONE_MINUS_SRC_COLOR: w[0] = 1, w[2] = -1; return true;
    case GL_DST_COLOR: w[3] = 1; return true;
    case GL_ONE_MINUS_DST_COLOR: w[0] = 1, w[3] = -1; return true;
    default: return false;
    }
}

// The radial quads of one copy in one program: the thresholded frame into
// target 0, then every quad blended and the frame added, straight into the
// frame. False, having drawn nothing, for blend factors it does not mimic or
// more quads than a program holds.
bool radialInOnePass(int frame, float r, float g, float b, int quads, int passes, float alpha, float strength,
                     float ox, float oy, unsigned src, unsigned dst) {
    float srcWeights[4], dstWeights[4];
    if (!factorWeights(src, srcWeights) || !factorWeights(dst, dstWeights)) return false;
    bool clipped = strength < 0;   // only shrinking quads leave part of the frame undrawn
    RadialBlend blend = RADIAL_BLEND_WEIGHTS;
    if (src == GL_SRC_ALPHA && dst == GL_ONE_MINUS_SRC_ALPHA) blend = RADIAL_BLEND_MIX;
    if (src == GL_ONE && dst == GL_ONE) blend = RADIAL_BLEND_ADD;
    if (!useRadialProgram(passes, clipped, blend)) return false;
    // Quad i spans -a ... 1 + a of the unit square (a = k i i / n) and maps it
    // to the copy shifted by a times the origin's offset: in terms of the
    // viewport quad's coordinates p, the copy is sampled at p * scale + offset.
    float quad[EFFECT_RADIAL_MAX_QUADS][4], reach[EFFECT_RADIAL_MAX_QUADS][4];
    float u = dviewport.rttCoverageS, v = dviewport.rttCoverageT;
    for (int i = 0; i < passes; i++) {
        float a = strength * (float)i * (float)i / (float)passes, size = 1 + 2 * a;
        if (size == 0) {   // a quad of no area: nothing drawn
            float none[4] = {0, 0, -1, -1};
            std::copy(none, none + 4, quad[i]);
            std::copy(none, none + 4, reach[i]);
            continue;
        }
        float scale = 1 / size;
        quad[i][0] = quad[i][1] = scale;
        quad[i][2] = a * (ox - 0.5f) + a * u * scale;
        quad[i][3] = a * (0.5f - oy) + a * v * scale;
        reach[i][0] = scale / u;
        reach[i][1] = scale / v;
        reach[i][2] = reach[i][3] = a * scale;
    }
    glDisable(GL_BLEND);
    thresholdInto(0, frame, r, g, b, quads);
    effectTargetsEnd();
    useRadialProgram(passes, clipped, blend);
    bindSource(0, privateTarget(0), GL_LINEAR);
    bindSource(1, engineTexture(frame), GL_NEAREST);
    glUniform4fv(radialUniform("quad"), passes, &quad[0][0]);
    if (clipped) glUniform4fv(radialUniform("reach"), passes, &reach[0][0]);
    glUniform1f(radialUniform("alpha"), alpha < 0 ? 0 : alpha > 1 ? 1 : alpha);
    glUniform3f(radialUniform("threshold"), asByte(r), asByte(g), asByte(b));
    glUniform1f(radialUniform("scale"), 1.0f + 2.0f * (float)quads);
    if (blend == RADIAL_BLEND_WEIGHTS) {
        glUniform4fv(radialUniform("srcFactor"), 1, srcWeights);
        glUniform4fv(radialUniform("dstFactor"), 1, dstWeights);
    }
    drawViewportQuad();
    restoreFilter(1, frame);
    endEffectProgram();
    return true;
}

}  // namespace

bool radialGlowWithTargets(int frame, float r, float g, float b, int amount, int passes, bool copyPerPass,
                           float alpha, float strength, float ox, float oy, unsigned src, unsigned dst) {
    if (!programsAndTargets(EFFECT_PROGRAM_THRESHOLD)) return false;
    if (!copyPerPass && passes > 0 &&
        radialInOnePass(frame, r, g, b, prepassQuads(amount), passes, alpha, strength, ox, oy, src, dst)) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE);
        glColor4f(1, 1, 1, 1);
        return true;
    }
    // Target 1 plays the frame, target 0 its copy: both start as the
    // thresholded frame.
    glDisable(GL_BLEND);
    int quads = prepassQuads(amount);
    thresholdInto(0, frame, r, g, b, quads);
    thresholdInto(1, frame, r, g, b, quads);
    endEffectProgram();

    glEnable(GL_BLEND);
    glBlendFunc(src, dst);
    glColor4f(1, 1, 1, alpha);
    bindSource(0, privateTarget(0), GL_LINEAR);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);   // RGB: the alpha is the colour's
    tex_reset_bind_cache();
    GLint part[4];   // the target's part that holds the frame
    glGetIntegerv(GL_VIEWPORT, part);
    glBegin(GL_QUADS);
    for (int i = 0; i < passes; i++) {
        if (copyPerPass && i > 0) {
            glEnd();
            glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, part[2], part[3]);
            glBegin(GL_QUADS);
        }
        radialQuad(i, passes, strength, ox, oy);
    }
    glEnd();

    // The frame kept before the glow added on top, as the additive quad would.
    glDisable(GL_BLEND);
    effectTargetsEnd();
    useEffectProgram(EFFECT_PROGRAM_ADD);
    bindSource(0, privateTarget(1), GL_NEAREST);
    bindSource(1, engineTexture(frame), GL_NEAREST);
    drawViewportQuad();
    restoreFilter(1, frame);
    endEffectProgram();
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glColor4f(1, 1, 1, 1);
    return true;
}

// ---- radial quad ----

void radialQuad(int i, int n, float strength, float ox, float oy) {
    float u = dviewport.rttCoverageS, v = dviewport.rttCoverageT;
    float a = strength * (float)i * (float)i / (float)n;
    float ds = a * (ox - 0.5f), dt = a * (0.5f - oy);
    glTexCoord2f(ds, v + dt);
    glVertex2f(-a, 1 + a);
    glTexCoord2f(ds, dt);
    glVertex2f(-a, -a);
    glTexCoord2f(u + ds, dt);
    glVertex2f(1 + a, -a);
    glTexCoord2f(u + ds, v + dt);
    glVertex2f(1 + a, 1 + a);
}

// ---- radial sum ----

void radialSum(int texture, int n, float alpha, float strength, float ox, float oy, unsigned src, unsigned dst) {
    glBlendFunc(src, dst);
    glColor4f(1, 1, 1, alpha);
    tex_bind(texture);
    rtt_copy_screen();
    glBegin(GL_QUADS);
    for (int i = 0; i < n; i++) radialQuad(i, n, strength, ox, oy);
    glEnd();
}

// ---- limits ----

namespace {

void warnCapped(const char* what, double value, double limit, bool* warned) {
    if (warned && *warned) return;
    if (warned) *warned = true;
    const Section* s = dkernel.current;
    const char* name = s && s->type >= 0 && s->type < SECTION_TYPE_COUNT ? sectionTypes[s->type].name : "(none)";
    warning("%s (%d, %f -> %f): %s %g capped at %g: each costs a full-screen pass", name, s ? s->layer : 0,
            s ? s->start : 0.0f, s ? s->end : 0.0f, what, value, limit);
}

}  // namespace

int capPassCount(int count, const char* what, bool* warned) {
    if (count <= EFFECT_MAX_PASSES) return count;
    warnCapped(what, count, EFFECT_MAX_PASSES, warned);
    return EFFECT_MAX_PASSES;
}

float capBlurRadius(float radius, bool* warned) {
    if (!(radius > EFFECT_MAX_BLUR_RADIUS)) return radius;   // NaN too: one step
    warnCapped("blur radius", radius, EFFECT_MAX_BLUR_RADIUS, warned);
    return EFFECT_MAX_BLUR_RADIUS;
}
