// sections/effect_passes.cpp: blur pass, glow prepass and radial quad
// Owns:     nothing; every pass works on a screen texture the caller names
// Errors:   none of its own
//
// The texture bind cache knows one unit only, so every bind on another unit
// resets it first, and texture environment changes made here reset it after.

#include "sections/effect_passes.h"

#include "graphics/rendertarget.h"
#include "graphics/texture.h"
#include "graphics/video.h"
#include "graphics/video_settings.h"

#include <GL/glew.h>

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

void blurPass(int texture, float radius) {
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

void glowPrepass(int texture, float r, float g, float b, int amount) {
    glDisable(GL_TEXTURE_2D);
    glBlendFunc(GL_ONE, GL_ONE);
    glBlendEquationEXT(GL_FUNC_REVERSE_SUBTRACT_EXT);
    glColor4f(r, g, b, 0);
    drawCoverQuad();

    glBlendEquationEXT(GL_FUNC_ADD_EXT);
    enableTextureUnits();
    combineOnUnits(texture, GL_ADD);
    rtt_copy_screen();   // into T, bound on the active unit
    tex_reset_bind_cache();

    glBlendFunc(GL_ONE, GL_ONE);
    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    for (int i = 0; i < amount / 2; i++) shiftedCorners(0, 0);
    glEnd();
    disableTextureUnits();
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
