// sections/effects_glow.cpp: thresholded glows and radial blurs
// Owns:     each expression-driven section's expression record
// Errors:   the load checks; expression evaluation errors at render
// Not here: the single-copy effects (effects.cpp), the shared passes (effect_passes.cpp)
//
// The glows keep the frame before the effect in the second screen texture and
// work on the first; both are the engine's, so nothing is allocated per frame.

#include "sections/types.h"

#include "expr/driver/exprevaldriver.h"
#include "graphics/rendertarget.h"
#include "graphics/texture.h"
#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "sections/catalogue.h"
#include "sections/effect_passes.h"
#include "sections/effect_programs.h"
#include "sections/load_checks.h"

#include <GL/glew.h>

namespace {

// The glow's inputs, from params or from an expression.
struct GlowInputs {
    double red, green, blue, amount, radius;
};

// Reads an output of the record into *value; a name the text never mentions
// leaves the previous value.
void readOutput(ExpressionRecord* record, const char* name, double* value) {
    getValue(record->variables, name, value);
}

// Copies the frame into the second screen texture; leaves the overlay
// projection pushed, depth testing off and blending on.
void glowCapture() {
    tex_bind(dtargets.screenSecond);
    rtt_copy_screen();
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    overlayBegin();
}

// glowCapture, the glow prepass into the first screen texture, then its blur;
// a radius past the limit warns once per section (*warned). With addFrame the
// shader path may add the frame kept in the second screen texture as it
// draws the last step: true when it did.
bool glowBody(const GlowInputs& in, bool* warned, bool addFrame) {
    glowCapture();
    float r = (float)in.red, g = (float)in.green, b = (float)in.blue, radius = capBlurRadius((float)in.radius, warned);
    int amount = truncateToInt(in.amount);
    if (glowWithPrograms(dtargets.screenSecond, r, g, b, amount, radius, addFrame)) return addFrame;
    glowPrepass(dtargets.screenFirst, r, g, b, amount, dtargets.screenSecond);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    blurPass(dtargets.screenFirst, radius);
    return false;
}

// Adds the frame kept in the second screen texture with the blend already set
// (unless it was added already), then restores the state.
void glowFinish(bool added) {
    if (!added) {
        tex_bind(dtargets.screenSecond);
        glColor4f(1, 1, 1, 1);
        drawViewportQuad();
    }
    glClear(GL_DEPTH_BUFFER_BIT);
    overlayEnd();
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
}

// A radial blur's alpha, strength and origin, each ramped over the run.
struct RadialRamps {
    float alpha[2], strength[2], originX[2], originY[2];
};

// Reads the ramps from eight params: alpha from and to, strength from and to,
// the origin at the start (x, y) and at the end (x, y).
void loadRadialRamps(RadialRamps& r, const float* p) {
    r.alpha[0] = p[0];
    r.alpha[1] = p[1];
    r.strength[0] = p[2];
    r.strength[1] = p[3];
    r.originX[0] = p[4];
    r.originX[1] = p[6];
    r.originY[0] = p[5];
    r.originY[1] = p[7];
}

// The ramps' values at this moment of the run.
struct RadialNow {
    float alpha, strength, ox, oy;
};

RadialNow radialNow(const RadialRamps& r) {
    float f = sectionRunFraction();
    RadialNow now;
    now.alpha = sectionRamp(r.alpha[0], r.alpha[1]);
    now.strength = sectionRamp(r.strength[0], r.strength[1]);
    now.ox = (1 - f) * r.originX[0] + f * r.originX[1];
    now.oy = (1 - f) * r.originY[0] + f * r.originY[1];
    return now;
}

// The first pass of a radial blur to draw. Quad 0 neither grows nor moves:
// it draws the copy exactly over the frame it was taken from. Without
// blending or fog (and with a later pass to set the frame's alpha as it
// would) that changes no pixel, so the new path skips it with its copy, a
// full-screen pass each; the fixed-function path draws every pass, as before.
int firstRadialPass(int passes) {
    bool skip = passes >= 2 && !dkernel.current->blendOn && !glIsEnabled(GL_FOG) &&
                selectedEffectPath() == EFFECT_PATH_SHADERS;
    return skip ? 1 : 0;
}

// Radial passes first ... count - 1 drawn without blending, each from the
// result of the one before. Every quad covers the viewport (the caller makes
// sure), so each pass replaces the whole part a screen copy fills: the frame
// is copied once and the passes between go through the effects' own targets,
// which hold that part as a copy would, instead of a screen copy each. The
// last pass draws into the frame. False, having drawn nothing, when there is
// no pass between or no targets.
template <class Quad>
bool radialThroughTargets(int first, int count, Quad quad) {
    if (first == 0 || count - first < 2 || dvideo.lowquality || !effectTargetsBegin()) return false;
    tex_bind(dtargets.screenFirst);
    rtt_copy_screen();
    for (int i = first; i < count; i++) {
        int step = i - first;
        if (step > 0) {
            glBindTexture(GL_TEXTURE_2D, effectTargetTexture((step - 1) % 2));
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        }
        if (i == count - 1) effectTargetsEnd();
        else drawIntoEffectTarget(step % 2);
        glBegin(GL_QUADS);
        quad(i);
        glEnd();
    }
    tex_reset_bind_cache();
    fbo_forget_texture_cache();
    return true;
}

}  // namespace

// ---- efxGlow ----

namespace efxGlow {
struct Vars {
    GlowInputs in;
    bool warned;
};

void preload() {}
void load() {
    checkSectionCounts();
    const float* p = dkernel.current->params;
    Vars* v = sectionNewVars<Vars>();
    v->in = {p[0], p[1], p[2], (double)truncateToInt(p[3]), capBlurRadius(p[4], &v->warned)};
}
void init() {}
void render() {
    Vars* v = sectionVars<Vars>();
    bool added = glowBody(v->in, &v->warned, true);
    glBlendFunc(GL_ONE, GL_ONE);
    glowFinish(added);
}
void end() {}
}  // namespace efxGlow

// ---- efxGlow2: a glow whose inputs an expression gives ----

namespace efxGlow2 {
struct Vars {
    ExpressionRecord* expression;
    GlowInputs in;
    bool warned;
};

void preload() {}
void load() {
    checkSectionCounts();
    Vars* v = sectionNewVars<Vars>();
    v->expression = sectionExpression(0, 5);
}
void init() {}
void render() {
    Vars* v = sectionVars<Vars>();
    ExpressionRecord* e = v->expression;
    evaluateExpressionRecord(e, "efxGlow2: render_efxGlow2");
    readOutput(e, "red", &v->in.red);
    readOutput(e, "green", &v->in.green);
    readOutput(e, "blue", &v->in.blue);
    readOutput(e, "accumulation", &v->in.amount);
    readOutput(e, "radius", &v->in.radius);
    const Section* s = dkernel.current;
    bool added = glowBody(v->in, &v->warned, !s->blendOn);
    if (s->blendOn) {
        glEnable(GL_BLEND);
        glBlendFunc(s->blendSrc, s->blendDst);
    } else {
        glBlendFunc(GL_ONE, GL_ONE);
    }
    glowFinish(added);
}
void end() {}
}  // namespace efxGlow2

// ---- efxHighPassFilter: only what exceeds a threshold, amplified ----

namespace efxHighPassFilter {
struct Vars {
    ExpressionRecord* expression;
    double red, green, blue, accum;
};

void preload() {}
void load() {
    checkSectionCounts();
    Vars* v = sectionNewVars<Vars>();
    v->expression = sectionExpression(0, 2);
}
void init() {}
void render() {
    Vars* v = sectionVars<Vars>();
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    overlayBegin();
    ExpressionRecord* e = v->expression;
    evaluateExpressionRecord(e, "efxHighPassFilter: render_efxHighPassFilter");
    readOutput(e, "red", &v->red);
    readOutput(e, "green", &v->green);
    readOutput(e, "blue", &v->blue);
    readOutput(e, "accum", &v->accum);
    glowPrepass(dtargets.screenFirst, (float)v->red, (float)v->green, (float)v->blue, truncateToInt(v->accum));
    overlayEnd();
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
}
void end() {}
}  // namespace efxHighPassFilter

// ---- efxRadialBlur: copies of the frame grown about a moving origin ----

namespace efxRadialBlur {
struct Vars {
    int passes;
    RadialRamps ramps;
};

void preload() {}
void load() {
    checkSectionCounts();
    const float* p = dkernel.current->params;
    Vars* v = sectionNewVars<Vars>();
    v->passes = truncateToInt(p[0]);
    loadRadialRamps(v->ramps, p + 2);
}
void init() {}
void render() {
    Vars* v = sectionVars<Vars>();
    RadialNow now = radialNow(v->ramps);
    glDisable(GL_DEPTH_TEST);
    sectionBlendBegin();
    overlayBegin();
    tex_bind(dtargets.screenFirst);
    glColor4f(1, 1, 1, now.alpha);
    int first = firstRadialPass(v->passes);
    auto quad = [&](int i) { radialQuad(i, v->passes, now.strength, now.ox, now.oy); };
    // Quad i spans -a ... 1 + a, a = strength i i / passes.
    if (!(now.strength >= 0 && radialThroughTargets(first, v->passes, quad))) {
        for (int i = first; i < v->passes; i++) {
            rtt_copy_screen();
            glBegin(GL_QUADS);
            quad(i);
            glEnd();
        }
    }
    overlayEnd();
    glClear(GL_DEPTH_BUFFER_BIT);
    sectionBlendEnd();
    glEnable(GL_DEPTH_TEST);
}
void end() {}
}  // namespace efxRadialBlur

// ---- efxRadialBlur2: a radial blur whose inputs an expression gives ----

namespace efxRadialBlur2 {
struct Vars {
    ExpressionRecord* expression;
    double iterations, alpha, separation, originX, originY;
};

void preload() {}
void load() {
    checkSectionCounts();
    Vars* v = sectionNewVars<Vars>();
    v->expression = sectionExpression(0, 5);
}
void init() {}
void render() {
    Vars* v = sectionVars<Vars>();
    ExpressionRecord* e = v->expression;
    evaluateExpressionRecord(e, "efxRadialBlur2: render_efxRadialBlur2");
    readOutput(e, "iterations", &v->iterations);
    readOutput(e, "alpha", &v->alpha);
    readOutput(e, "separation", &v->separation);
    readOutput(e, "originX", &v->originX);
    readOutput(e, "originY", &v->originY);

    glDisable(GL_DEPTH_TEST);
    sectionBlendBegin();
    overlayBegin();
    tex_bind(dtargets.screenFirst);
    glColor4d(1, 1, 1, v->alpha);
    float u = dviewport.rttCoverageS, t = dviewport.rttCoverageT;
    int count = truncateToInt(v->iterations);
    auto quad = [&](int i) {
        float grow = (float)(i / v->iterations * v->separation);
        float ax = grow * (float)v->originX, ay = grow * (float)v->originY;
        glTexCoord2f(0, t);
        glVertex2f(-grow - ax, 1 + grow - ay);
        glTexCoord2f(0, 0);
        glVertex2f(-grow - ax, -grow - ay);
        glTexCoord2f(u, 0);
        glVertex2f(1 + grow - ax, -grow - ay);
        glTexCoord2f(u, t);
        glVertex2f(1 + grow - ax, 1 + grow - ay);
    };
    int first = firstRadialPass(count);
    // Quad i spans -g (1 + origin) ... 1 + g (1 - origin), g >= 0 growing with i.
    bool covers = v->iterations > 0 && v->separation >= 0 && v->originX >= -1 && v->originX <= 1 &&
                  v->originY >= -1 && v->originY <= 1;
    if (!(covers && radialThroughTargets(first, count, quad))) {
        for (int i = first; i < count; i++) {
            rtt_copy_screen();
            glBegin(GL_QUADS);
            quad(i);
            glEnd();
        }
    }
    overlayEnd();
    glClear(GL_DEPTH_BUFFER_BIT);
    sectionBlendEnd();
    glEnable(GL_DEPTH_TEST);
}
void end() {}
}  // namespace efxRadialBlur2

// ---- efxRadialGlow: a thresholded glow blurred radially ----

namespace efxRadialGlow {
struct Vars {
    float threshold[3];
    int amount, passes;
    bool copyPerPass;
    RadialRamps ramps;
};

void preload() {}
void load() {
    checkSectionCounts();
    const float* p = dkernel.current->params;
    Vars* v = sectionNewVars<Vars>();
    for (int i = 0; i < 3; i++) v->threshold[i] = p[i];
    v->amount = truncateToInt(p[3]);
    v->passes = truncateToInt(p[4]);
    v->copyPerPass = p[5] == 1;
    loadRadialRamps(v->ramps, p + 6);
}
void init() {}
void render() {
    Vars* v = sectionVars<Vars>();
    const Section* s = dkernel.current;
    glowCapture();
    RadialNow now = radialNow(v->ramps);
    GLenum src = s->blendOn ? (GLenum)s->blendSrc : GL_SRC_ALPHA;
    GLenum dst = s->blendOn ? (GLenum)s->blendDst : GL_ONE_MINUS_SRC_ALPHA;
    const float* t = v->threshold;
    if (radialGlowWithTargets(dtargets.screenSecond, t[0], t[1], t[2], v->amount, v->passes, v->copyPerPass,
                              now.alpha, now.strength, now.ox, now.oy, src, dst)) {
        glowFinish(true);
        return;
    }
    glowPrepass(dtargets.screenFirst, t[0], t[1], t[2], v->amount, dtargets.screenSecond);
    if (v->copyPerPass) {
        glBlendFunc(src, dst);
        glColor4f(1, 1, 1, now.alpha);
        tex_bind(dtargets.screenFirst);
        for (int i = 0; i < v->passes; i++) {
            rtt_copy_screen();
            glBegin(GL_QUADS);
            radialQuad(i, v->passes, now.strength, now.ox, now.oy);
            glEnd();
        }
    } else {
        radialSum(dtargets.screenFirst, v->passes, now.alpha, now.strength, now.ox, now.oy, src, dst);
    }

    glBlendFunc(GL_ONE, GL_ONE);
    glowFinish(false);
}
void end() {}
}  // namespace efxRadialGlow
