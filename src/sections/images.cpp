// sections/images.cpp: background, image, image2, image2D, imageMatrix, imagePart
// Owns:     the image quad and flat quad, the private data of the six types
// Not here: the texture table (graphics/texture), the placement expression (placement.cpp)
// Errors:   the shared load checks; an rtt number outside 0..9 and an imageMatrix
//           source selector other than exactly 0 or 1 are section errors
//
// Image quads live in the 3D scene, centred on the origin, w by h scene units,
// with texture coordinate (0.01, 0.01) at the top-left corner. Flat quads are
// drawn under a 2D projection (the overlay square or image2D's own).

#include "animation/spline.h"
#include "expr/driver/exprevaldriver.h"
#include "graphics/rendertarget.h"
#include "graphics/texture.h"
#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "kernel/kernel.h"
#include "kernel/messages.h"
#include "kernel/section.h"
#include "sections/catalogue.h"
#include "sections/load_checks.h"
#include "sections/placement.h"
#include "sections/stills.h"
#include "sections/types.h"

#include <GL/glew.h>
#include <SDL/SDL_keysym.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

// ---- constants and types ----

namespace {

struct ImageQuad {
    int texture;
    double left, top, right, bottom;
    double texCoords[4][2];
    double vertices[4][3];   // top-left, top-right, bottom-right, bottom-left
};

struct FlatQuad {
    int texture;
    float vertices[4][2];
    float texCoords[4][2];
};

struct BackgroundVars {
    FlatQuad quad;
};

struct ImageVars {
    ImageQuad quad;
};

struct Image2Vars {
    ImageQuad quad;
    Placement placement;
    double *w0, *h0;   // inputs, created at load
};

struct Image2DVars {
    FlatQuad quad;
    float scaleX, scaleY, rotation, x, y;   // the interactive placement
};

struct ImageMatrixVars {
    ImageQuad quad;
    int interactive;
    float offsets[9];   // scale x, y, z, rotation x, y, z, translation x, y, z
};

struct ImagePartVars {
    ImageQuad left, right;
    int texture;
    int wrapS, wrapT;
    float revealFrom, revealTo;
};

// ---- quads ----

void setupImageQuad(ImageQuad& q, int texture, int w, int h) {
    static const double coords[4][2] = {{0.01, 0.01}, {0.99, 0.01}, {0.99, 0.99}, {0.01, 0.99}};
    q.texture = texture;
    q.left = -w / 2.0;
    q.top = h / 2.0;
    q.right = w / 2.0;
    q.bottom = -h / 2.0;
    const double corners[4][2] = {{q.left, q.top}, {q.right, q.top}, {q.right, q.bottom}, {q.left, q.bottom}};
    for (int i = 0; i < 4; i++) {
        q.texCoords[i][0] = coords[i][0];
        q.texCoords[i][1] = coords[i][1];
        q.vertices[i][0] = corners[i][0];
        q.vertices[i][1] = corners[i][1];
        q.vertices[i][2] = 0;
    }
}

void emitImageQuad(const ImageQuad& q) {
    glBegin(GL_QUADS);
    for (int i = 0; i < 4; i++) {
        glTexCoord2d(q.texCoords[i][0], q.texCoords[i][1]);
        glVertex3d(q.vertices[i][0], q.vertices[i][1], q.vertices[i][2]);
    }
    glEnd();
}

void drawImageQuad(const ImageQuad& q) {
    tex_bind(q.texture);
    emitImageQuad(q);
}

void setupFlatQuad(FlatQuad& q, int texture, float left, float bottom, float right, float top) {
    // The image's first row (t = 0) goes to the top edge.
    const float vertices[4][2] = {{left, bottom}, {right, bottom}, {right, top}, {left, top}};
    const float coords[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    q.texture = texture;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 2; j++) {
            q.vertices[i][j] = vertices[i][j];
            q.texCoords[i][j] = coords[i][j];
        }
}

void drawFlatQuad(const FlatQuad& q) {
    tex_bind(q.texture);
    glBegin(GL_QUADS);
    for (int i = 0; i < 4; i++) {
        glTexCoord2f(q.texCoords[i][0], q.texCoords[i][1]);
        glVertex2f(q.vertices[i][0], q.vertices[i][1]);
    }
    glEnd();
}

// ---- textures ----

// An image file of the section, shared with any earlier load of the same file.
int loadImage(const char* path, int flags) {
    int texture = tex_load(path, 1);
    if (flags >= 0) tex_set_flags(texture, flags);
    tex_upload(texture, 1);
    return texture;
}

int rttTexture(const char* type, float number) {
    int n = truncateToInt(number);
    if (n < 0 || n >= RTT_COUNT) sectionError("%s: Invalid texture buffer number: %i", type, n);
    return dtargets.rtt[n];
}

// imageMatrix's source selector p1: exactly 0 (the image file) or 1 (an rtt
// texture). Any other value is refused rather than rounded, so 0.5 does not
// quietly load the file nor 1.7 the texture.
bool selectsBuffer(const char* type, float selector) {
    if (selector != 0 && selector != 1)
        sectionError("%s: Invalid value for texture or buffer usage selection: %g (0 image file, 1 texture buffer)",
                     type, selector);
    return selector == 1;
}

// image and image2: rtt texture p1 when the section has exactly two params and
// p0 is exactly 1; any other p0 (0.5, 1.7, 2) or count loads the file s0, with
// the table's default flags.
int imageOrBuffer(const char* type) {
    const Section* s = dkernel.current;
    if (s->paramCount == 2 && s->params[0] == 1) return rttTexture(type, s->params[1]);
    return loadImage(s->strings[0], -1);
}

// ---- transforms ----

// Spline 0 at the run time: scale, rotations about x, y, z, then translation.
void applySplineTransform() {
    float c[SPLINE_MAX_CHANNELS] = {0};
    sampleSectionSpline(0, c);
    glScalef(c[0], c[1], c[2]);
    glRotatef(c[3], 1, 0, 0);
    glRotatef(c[4], 0, 1, 0);
    glRotatef(c[5], 0, 0, 1);
    glTranslatef(c[6], c[7], c[8]);
}

bool held(int key) { return dkernel.keyState[key] != 0; }

}  // namespace

// ---- background ----

namespace background {

void preload() {}
void init() {}
void end() {}

void load() {
    checkSectionCounts();
    BackgroundVars* v = sectionNewVars<BackgroundVars>();
    setupFlatQuad(v->quad, loadImage(dkernel.current->strings[0], TEX_CLAMP), 0, 0, 1, 1);
}

void draw() {
    BackgroundVars* v = sectionVars<BackgroundVars>();
    glDisable(GL_DEPTH_TEST);
    sectionBlendBegin();
    sectionAlphaTestBegin();
    overlayBegin();
    drawFlatQuad(v->quad);
    overlayEnd();
    sectionAlphaTestEnd();
    sectionBlendEnd();
    glEnable(GL_DEPTH_TEST);
}

// A still: the same image over the whole frame every time, so what it draws
// depends only on the texture, blending and the alpha test's reference.
void render() {
    const Section* s = dkernel.current;
    const Texture* t = tex_get(sectionVars<BackgroundVars>()->quad.texture);
    float reference = s->alphaOn ? sectionRamp(s->alphaFrom, s->alphaTo) : 0.0f;
    uint32_t referenceBits;
    memcpy(&referenceBits, &reference, sizeof referenceBits);
    const uint64_t words[] = {(uint64_t)(uint32_t)t->gl_name << 32 | t->upload_serial,
                              (uint64_t)(uint32_t)t->env_mode,
                              (uint64_t)(uint32_t)s->blendOn << 32 | (uint32_t)s->alphaOn,
                              (uint64_t)(uint32_t)s->blendSrc << 32 | (uint32_t)s->blendDst,
                              (uint64_t)(uint32_t)s->alphaFunc << 32 | referenceBits};
    stills_draw(words, sizeof words / sizeof words[0], draw);
}

}  // namespace background

// ---- image ----

namespace image {

void preload() {}
void init() {}
void end() {}

void load() {
    checkSectionCounts();
    ImageVars* v = sectionNewVars<ImageVars>();
    int texture = imageOrBuffer("image");
    const Texture* t = tex_get(texture);
    setupImageQuad(v->quad, texture, t->width, t->height);
}

void render() {
    ImageVars* v = sectionVars<ImageVars>();
    glDisable(GL_DEPTH_TEST);
    sectionBlendBegin();
    sectionAlphaTestBegin();
    glPushMatrix();
    applySplineTransform();
    tex_set_flags(v->quad.texture, TEX_LINEAR);
    drawImageQuad(v->quad);
    glPopMatrix();
    sectionAlphaTestEnd();
    sectionBlendEnd();
    glEnable(GL_DEPTH_TEST);
}

}  // namespace image

// ---- image2 ----

namespace image2 {

void preload() {}
void init() {}
void end() {}

void load() {
    checkSectionCounts();
    Image2Vars* v = sectionNewVars<Image2Vars>();
    int texture = imageOrBuffer("image2");
    placementInit(&v->placement, 1, 4);
    v->w0 = expressionInputAddress(v->placement.expression, "w0");
    v->h0 = expressionInputAddress(v->placement.expression, "h0");
    const Texture* t = tex_get(texture);
    setupImageQuad(v->quad, texture, t->width, t->height);
}

void render() {
    Image2Vars* v = sectionVars<Image2Vars>();
    const Texture* t = tex_get(v->quad.texture);
    *v->w0 = t->width;
    *v->h0 = t->height;
    sectionBlendBegin();
    sectionAlphaTestBegin();
    glPushMatrix();
    placeObject(&v->placement);
    // The quad's size: w and h as the text left them, 0 when it never names them.
    double w = 0, h = 0;
    getValue(v->placement.expression->variables, "w", &w);
    getValue(v->placement.expression->variables, "h", &h);
    setupImageQuad(v->quad, v->quad.texture, truncateToInt(w), truncateToInt(h));
    tex_set_flags(v->quad.texture, TEX_LINEAR);
    drawImageQuad(v->quad);
    glPopMatrix();
    sectionAlphaTestEnd();
    sectionBlendEnd();
}

}  // namespace image2

// ---- image2D ----

namespace image2D {

void preload() {}
void init() {}
void end() {}

void load() {
    checkSectionCounts();
    Image2DVars* v = sectionNewVars<Image2DVars>();
    int texture = loadImage(dkernel.current->strings[0], TEX_LINEAR);
    const Texture* t = tex_get(texture);
    float r = t->decoded_height ? 0.5f * t->decoded_width / t->decoded_height : 0.5f;
    setupFlatQuad(v->quad, texture, -r, -0.5f, r, 0.5f);
    v->scaleX = v->scaleY = 1;
}

// Moves the interactive placement by the keys held; works in every mode.
static void steer(Image2DVars* v) {
    float width = (float)dviewport.viewportWidth, height = (float)dviewport.viewportHeight;
    if (held(SDLK_h)) v->y += 5 / (height * v->scaleY);
    if (held(SDLK_n)) v->y -= 5 / (height * v->scaleY);
    if (held(SDLK_b)) v->x -= 5 / (width * v->scaleX);
    if (held(SDLK_m)) v->x += 5 / (width * v->scaleX);
    if (held(SDLK_i)) v->rotation += 1;
    if (held(SDLK_k)) v->rotation -= 1;
    if (held(SDLK_u)) {
        v->scaleX += 0.01f;
        v->scaleY += 0.01f;
    }
    if (held(SDLK_j)) {
        v->scaleX -= 0.01f;
        v->scaleY -= 0.01f;
    }
    if (held(SDLK_r)) {
        v->scaleX = v->scaleY = 1;
        v->rotation = v->x = v->y = 0;
    }
    if (held(SDLK_c)) {
        printf("%f %f %f %f %f\n", v->scaleX, v->scaleY, v->rotation, v->x, v->y);
        fflush(stdout);
        dkernel.keyState[SDLK_c] = 0;
    }
}

void render() {
    Image2DVars* v = sectionVars<Image2DVars>();
    float aspect = dvideo.aspectRatio;
    glDisable(GL_DEPTH_TEST);
    sectionBlendBegin();
    sectionAlphaTestBegin();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(-aspect, aspect, -1, 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    if (dkernel.current->splineCount > 0) {
        float c[SPLINE_MAX_CHANNELS] = {0};
        sampleSectionSpline(0, c);
        glTranslatef(c[3], c[4], 0);
        glRotatef(c[2], 0, 0, 1);
        glScalef(c[0], c[1], 0);
    } else {
        steer(v);
        glTranslatef(v->x, v->y, 0);
        glRotatef(v->rotation, 0, 0, 1);
        glScalef(v->scaleX, v->scaleY, 0);
    }
    drawFlatQuad(v->quad);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    sectionAlphaTestEnd();
    sectionBlendEnd();
    glEnable(GL_DEPTH_TEST);
}

}  // namespace image2D

// ---- imageMatrix ----

namespace imageMatrix {

void preload() {}
void init() {}
void end() {}

void load() {
    checkSectionCounts();
    const Section* s = dkernel.current;
    // No cap on p0: every copy is drawn each frame, however many. A frame that
    // takes long is reported by the frame loop, and Ctrl-C still ends the engine.
    ImageMatrixVars* v = sectionNewVars<ImageMatrixVars>();
    if (selectsBuffer("imageMatrix", s->params[1])) {
        int texture = rttTexture("imageMatrix", s->params[2]);
        const Texture* t = tex_get(texture);
        setupImageQuad(v->quad, texture, t->width, t->height);
    } else {
        int texture = loadImage(s->strings[0], TEX_LINEAR | TEX_CLAMP);
        const Texture* t = tex_get(texture);
        setupImageQuad(v->quad, texture, t->decoded_width, t->decoded_height);
    }
    v->interactive = truncateToInt(s->params[4]) == 1;
}

// The offsets that keys 1 to 9 select, moved by q and a; r clears them.
static void adjust(ImageMatrixVars* v) {
    for (int i = 0; i < 9; i++) {
        if (!held(SDLK_1 + i)) continue;
        float step = i < 3 ? 0.1f : 0.5f;
        if (held(SDLK_q)) v->offsets[i] += step;
        if (held(SDLK_a)) v->offsets[i] -= step;
    }
    if (!held(SDLK_LALT)) dkernel.keyState[SDLK_q] = dkernel.keyState[SDLK_a] = 0;   // one step per press
    if (held(SDLK_r))
        for (float& o : v->offsets) o = 0;
}

// Placement step: index 0 places the first copy, index 1 steps to the next.
static void transformStep(ImageMatrixVars* v, int index) {
    const Section* s = dkernel.current;
    if (truncateToInt(s->params[1]) == 1) {
        // Only the part of the rtt texture that a screen copy fills.
        const Texture* t = tex_get(v->quad.texture);
        double u = t->width ? (double)dviewport.viewportWidth / t->width : 1;
        double w = t->height ? (double)dviewport.viewportHeight / t->height : 1;
        v->quad.texCoords[1][0] = v->quad.texCoords[2][0] = u;
        v->quad.texCoords[2][1] = v->quad.texCoords[3][1] = w;
    }
    bool interactive = v->interactive && dkernel.debug;
    if (interactive) adjust(v);
    float c[SPLINE_MAX_CHANNELS] = {0};
    sampleSectionSpline(index, c);
    float o[9] = {0};
    if (index == 1)
        for (int i = 0; i < 9; i++) o[i] = v->offsets[i];
    glTranslatef(c[6] + o[6], c[7] + o[7], c[8] + o[8]);
    glRotatef(c[3] + o[3], 1, 0, 0);
    glRotatef(c[4] + o[4], 0, 1, 0);
    glRotatef(c[5] + o[5], 0, 0, 1);
    glScalef(c[0] + o[0], c[1] + o[1], c[2] + o[2]);
    if (index == 1 && interactive && held(SDLK_d)) {
        printf(";ScaleX ScaleY ScaleZ RotateX RotateY RotateZ TranslateX TranslateY TranslateZ\n");
        printf("%f %f %f %f %f %f %f %f %F\n", c[0] + o[0], c[1] + o[1], c[2] + o[2], c[3] + o[3], c[4] + o[4],
               c[5] + o[5], c[6] + o[6], c[7] + o[7], c[8] + o[8]);
        fflush(stdout);
        dkernel.keyState[SDLK_d] = 0;
    }
}

void render() {
    const Section* s = dkernel.current;
    ImageMatrixVars* v = sectionVars<ImageMatrixVars>();
    bool noDepth = truncateToInt(s->params[3]) == 1;
    if (noDepth) glDisable(GL_DEPTH_TEST);
    sectionBlendBegin();
    glPushMatrix();
    transformStep(v, 0);
    for (int i = 0; i < s->params[0]; i++) {
        drawDebugAxes();
        tex_set_flags(v->quad.texture, TEX_LINEAR);
        drawImageQuad(v->quad);
        transformStep(v, 1);
    }
    glPopMatrix();
    sectionBlendEnd();
    if (noDepth) glEnable(GL_DEPTH_TEST);
}

}  // namespace imageMatrix

// ---- imagePart ----

namespace imagePart {

void preload() {}
void init() {}
void end() {}

void load() {
    checkSectionCounts();
    const Section* s = dkernel.current;
    ImagePartVars* v = sectionNewVars<ImagePartVars>();
    v->texture = loadImage(s->strings[0], TEX_CLAMP);
    const Texture* t = tex_get(v->texture);
    setupImageQuad(v->left, v->texture, t->decoded_width, t->decoded_height);
    setupImageQuad(v->right, v->texture, t->decoded_width, t->decoded_height);
    v->wrapS = v->wrapT = GL_CLAMP;
    v->revealFrom = s->params[0];
    v->revealTo = s->params[1];
}

void render() {
    ImagePartVars* v = sectionVars<ImagePartVars>();
    float a = sectionRamp(v->revealFrom, v->revealTo);
    glDisable(GL_DEPTH_TEST);
    sectionBlendBegin();
    sectionAlphaTestBegin();
    glPushMatrix();
    applySplineTransform();

    // The left part shows the image up to column a; the right part stretches column a.
    double x = (a - 0.5) * (v->left.right - v->left.left);
    v->left.vertices[1][0] = v->left.vertices[2][0] = x;
    v->right.vertices[0][0] = v->right.vertices[3][0] = x;
    const double leftCoords[4][2] = {{0, 0}, {a, 0}, {a, 1}, {0, 1}};
    const double rightCoords[4][2] = {{a, 0}, {a, 0}, {a, 1}, {a, 1}};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 2; j++) {
            v->left.texCoords[i][j] = leftCoords[i][j];
            v->right.texCoords[i][j] = rightCoords[i][j];
        }

    tex_bind(v->texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, v->wrapS);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, v->wrapT);
    emitImageQuad(v->left);
    emitImageQuad(v->right);
    glPopMatrix();
    drawDebugAxes();
    sectionAlphaTestEnd();
    sectionBlendEnd();
    glEnable(GL_DEPTH_TEST);
}

}  // namespace imagePart
