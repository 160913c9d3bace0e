// sections/effects.cpp: post effects on one copy of the frame, and colour and fog state
// Owns:     efxBlackWhite's grey texture; each efxMotionBlur section's own texture
// Errors:   the load checks; "accum buffer is not active"
// Not here: the glow and radial effects (effects_glow.cpp), the shared passes (effect_passes.cpp)
//
// Nothing here allocates while rendering: textures are made at preload and load,
// and every frame only copies the viewport into them.

#include "sections/types.h"

#include "graphics/rendertarget.h"
#include "graphics/texture.h"
#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "kernel/messages.h"
#include "sections/catalogue.h"
#include "sections/effect_passes.h"
#include "sections/load_checks.h"

#include <GL/glew.h>

namespace {

// A screen-sized texture of the effect's own, uploaded at once.
int newScreenTexture(int pixelFormat, int components, int flags) {
    int index = tex_create(dvideo.rttWidth, dvideo.rttHeight, pixelFormat, components);
    tex_set_flags(index, flags);
    tex_upload(index, 0);
    return index;
}

int greyTexture = -1;   // efxBlackWhite's, shared by all its sections

// Clears depth and starts an overlay with the section's blend, in white at the
// alpha ramped from `from` to `to`; depth testing stays off until the caller
// ends the overlay and the blend.
void fadedOverlayBegin(float from, float to) {
    glClear(GL_DEPTH_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    sectionBlendBegin();
    overlayBegin();
    glColor4f(1, 1, 1, sectionRamp(from, to));
}

// Blends one untextured quad of colour (r, g, b, a) over the viewport by the
// factors (src, dst) with depth testing off, then turns blending off and
// texturing and depth testing back on.
void blendCoverQuad(GLenum src, GLenum dst, float r, float g, float b, float a) {
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(src, dst);
    glColor4f(r, g, b, a);
    overlayBegin();
    drawCoverQuad();
    overlayEnd();
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
}

}  // namespace

// ---- efxAccum: the frame copy drawn over itself n times ----

namespace efxAccum {
struct Vars {
    int passes;
    float alphaFrom, alphaTo;
};

void preload() {}
void load() {
    checkSectionCounts();
    const float* p = dkernel.current->params;
    Vars* v = sectionNewVars<Vars>();
    v->passes = capPassCount(truncateToInt(p[0]), "passes");
    v->alphaFrom = p[1];
    v->alphaTo = p[2];
}
void init() {}
void render() {
    Vars* v = sectionVars<Vars>();
    fadedOverlayBegin(v->alphaFrom, v->alphaTo);
    tex_bind(dtargets.screenFirst);
    rtt_copy_screen();
    for (int i = 0; i < v->passes; i++) drawViewportQuad();
    overlayEnd();
    sectionBlendEnd();
    glEnable(GL_DEPTH_TEST);
}
void end() {}
}  // namespace efxAccum

// ---- efxBlackWhite: grey-scale overlay ----

namespace efxBlackWhite {
void preload() {
    // Every section shares one texture; sections added while the demo runs
    // preload again and find it made.
    if (greyTexture < 0) greyTexture = newScreenTexture(GL_LUMINANCE, 1, TEX_LINEAR | TEX_CLAMP);
}
void load() { checkSectionCounts(); }
void init() {}
void render() {
    const float* p = dkernel.current->params;
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    overlayBegin();
    tex_bind(greyTexture);
    rtt_copy_screen();
    glColor4f(1, 1, 1, sectionRamp(p[0], p[1]));
    drawViewportQuad();
    overlayEnd();
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
}
void end() {}
}  // namespace efxBlackWhite

// ---- efxBoxBlur ----

namespace efxBoxBlur {
struct Vars {
    float radius;
    bool warned;
};

void preload() {}
void load() {
    checkSectionCounts();
    Vars* v = sectionNewVars<Vars>();
    if (dkernel.current->paramCount == 1) v->radius = capBlurRadius(dkernel.current->params[0], &v->warned);
}
void init() {}
void render() {
    Vars* v = sectionVars<Vars>();
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    overlayBegin();
    if (dkernel.current->paramCount != 1) {
        float channels[16];
        sampleSectionSpline(0, channels);
        v->radius = capBlurRadius(channels[0], &v->warned);
    }
    blurPass(dtargets.screenFirst, v->radius);
    overlayEnd();
    glClear(GL_DEPTH_BUFFER_BIT);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
}
void end() {}
}  // namespace efxBoxBlur

// ---- efxColor: the drawing colour for the sections after it ----

namespace efxColor {
void preload() {}
void load() { checkSectionCounts(); }
void init() {}
void render() {
    const Section* s = dkernel.current;
    const float* p = s->params;
    if (s->paramCount == 4) glColor4f(p[0], p[1], p[2], p[3]);
    else glColor3f(p[0], p[1], p[2]);
}
void end() {}
}  // namespace efxColor

// ---- efxFader: a colour fading over the frame ----

namespace efxFader {
void preload() {}
void load() { checkSectionCounts(); }
void init() {}
void render() {
    const float* p = dkernel.current->params;
    float f = sectionRunFraction();
    blendCoverQuad(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, p[0] + (p[4] - p[0]) * f, p[1] + (p[5] - p[1]) * f,
                   p[2] + (p[6] - p[2]) * f, p[3] + (p[7] - p[3]) * f);
}
void end() {}
}  // namespace efxFader

// ---- efxFog: fixed-function fog while the section runs ----

namespace efxFog {
struct Vars {
    int mode;
    float density, start, end;
    float colour[4];
};

void preload() {}
void load() {
    checkSectionCounts();
    const Section* s = dkernel.current;
    const float* p = s->params;
    Vars* v = sectionNewVars<Vars>();
    for (int i = 0; i < 4; i++) v->colour[i] = p[i];
    int mode = truncateToInt(p[4]);
    if (mode == 0) {
        v->mode = GL_LINEAR;
        v->start = p[5];
        // Six params give no end: the fog then ends at 0, whatever the unused
        // slot may hold from an earlier version of the section.
        v->end = s->paramCount > 6 ? p[6] : 0.0f;
    } else {
        v->mode = mode == 1 ? GL_EXP : GL_EXP2;
        v->density = p[5];
    }
}
void init() {
    Vars* v = sectionVars<Vars>();
    glEnable(GL_FOG);
    glFogi(GL_FOG_MODE, v->mode);
    glFogfv(GL_FOG_COLOR, v->colour);
    if (v->mode == GL_LINEAR) {
        glFogf(GL_FOG_START, v->start);
        glFogf(GL_FOG_END, v->end);
    } else {
        glFogf(GL_FOG_DENSITY, v->density);
    }
}
void render() {}
void end() { glDisable(GL_FOG); }
}  // namespace efxFog

// ---- efxInverse: every pixel becomes 1 minus itself ----

namespace efxInverse {
void preload() {}
void load() { checkSectionCounts(); }
void init() {}
void render() {
    blendCoverQuad(GL_ONE_MINUS_DST_COLOR, GL_ZERO, 1, 1, 1, 1);
}
void end() {}
}  // namespace efxInverse

// ---- efxMotionBlur: the frame kept last time over the current one ----

namespace efxMotionBlur {
struct Vars {
    int texture;
    float alphaFrom, alphaTo;
    bool skip;
};

void preload() {}
void load() {
    checkSectionCounts();
    const float* p = dkernel.current->params;
    Vars* v = sectionNewVars<Vars>();
    v->texture = newScreenTexture(GL_RGB, 3, TEX_LINEAR | TEX_CLAMP | TEX_MODULATE);
    v->alphaFrom = p[0];
    v->alphaTo = p[1];
}
void init() { sectionVars<Vars>()->skip = true; }
void render() {
    Vars* v = sectionVars<Vars>();
    fadedOverlayBegin(v->alphaFrom, v->alphaTo);
    tex_bind(v->texture);
    if (v->skip) v->skip = false;   // the texture holds no frame of this run yet
    else drawViewportQuad();
    overlayEnd();
    // Every quarter second the texture keeps the older frame one frame longer.
    if (truncateToInt(dkernel.current->runTime * 100.0) % 25 != 0) rtt_copy_screen();
    sectionBlendEnd();
    glEnable(GL_DEPTH_TEST);
}
void end() {}
}  // namespace efxMotionBlur

// ---- efxMotionBlurAccum: a decaying sum of frames in the accumulation buffer ----

namespace efxMotionBlurAccum {
void preload() {}
void load() {
    if (!dvideo.accum) sectionError("accum buffer is not active");
    checkSectionCounts();
}
void init() { glClear(GL_ACCUM_BUFFER_BIT); }
void render() {
    float factor = dkernel.current->params[0];
    glAccum(GL_MULT, factor);
    glAccum(GL_ACCUM, 1 - factor);
    glAccum(GL_RETURN, 1);
}
void end() {}
}  // namespace efxMotionBlurAccum
