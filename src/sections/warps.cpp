// sections/warps.cpp: the screen warps efxDeform, efxRenderMesh, efxRenderMesh2,
//                     efxSwirl, and efxViewport
// Owns:     efxDeform's type-wide camera; the private data of the five types
// Not here: the screen copy (graphics/rendertarget.cpp), the camera object (cameras.cpp)
// Errors:   the shared load checks; efxDeform's grid size and point indices;
//           efxRenderMesh2's expression failures
//
// The four warps copy the frame drawn so far into the first screen texture
// and draw it back distorted. efxViewport leaves its viewport in force for the
// sections after it; the frame start restores the full one.

#include "animation/spline.h"
#include "expr/driver/exprevaldriver.h"
#include "graphics/rendertarget.h"
#include "graphics/texture.h"
#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "kernel/messages.h"
#include "models/layers.h"
#include "sections/camera.h"
#include "sections/catalogue.h"
#include "sections/load_checks.h"
#include "sections/types.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// ---- constants and types ----

namespace {

const double PI = 3.14159265358979323846;
// The single-precision values the formulas are written with.
const double K120 = (double)(1.0f / 120.0f);   // 1/120
const double PI10 = (double)(float)(PI / 10);  // pi/10
const float K39 = 0.025641026f;                // 1/39

enum {
    MESH_N = 21,    // efxRenderMesh vertices per side
    MESH2_N = 41,   // efxRenderMesh2
    SWIRL_N = 40,   // efxSwirl
    DEFORM_MAX = 255,
};

struct DeformVars {
    int n;                  // control points per side, 2 to 255
    int uDivisions, vDivisions;
    float* base;            // n * n points of (x, y, z); point (i, j) at j + i * n
    float* deformed;
};

// One vertex of the mesh warps: texture coordinate, then position.
struct MeshVertex {
    float s, t, x, y;
};

struct RenderMeshVars {
    MeshVertex v[MESH_N * MESH_N];   // (i, j) at i * 21 + j
    int mode;
};

struct RenderMesh2Vars {
    MeshVertex v[MESH2_N * MESH2_N];   // (i, j) at i * 41 + j; row 0 is the top
    ExpressionRecord* deformation;     // s0
    ExpressionRecord* colour;          // s1
    // Cached addresses in the records' variable lists (stable for their life).
    double *x, *y, *r, *p;             // deformation inputs
    double *outU, *outV;               // deformation outputs u, v; nullptr when the text never names one
    double* rgba[4];                   // colour outputs; likewise
    double red, green, blue, alpha;    // current colour, 1 at load
};

struct SwirlVars {
    MeshVertex v[SWIRL_N * SWIRL_N];   // (i, j) at i * 40 + j
    int clearColour;
};

// Made by efxDeform's preload; every efxDeform section draws through it.
Camera deformCamera;

void bindFirstScreenCopy() {
    tex_bind(dtargets.screenFirst);
    rtt_copy_screen();
}

// Quad corners of the (n-1) x (n-1) cells of an n x n grid stored row by row,
// in drawing order, made once per grid size (the grids never change shape).
const std::vector<GLushort>& meshQuadIndices(int n) {
    static std::vector<GLushort> tables[MESH2_N + 1];   // indexed by n: 21, 40 and 41 are used
    std::vector<GLushort>& table = tables[n];
    if (table.empty()) {
        static const int corner[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int i = 0; i < n - 1; i++)
            for (int j = 0; j < n - 1; j++)
                for (const auto& c : corner) table.push_back((GLushort)((i + c[0]) * n + j + c[1]));
    }
    return table;
}

// efxSwirl's columns as quad strips, column j at j * 2 * (n - 1).
const std::vector<GLushort>& swirlStripIndices() {
    static std::vector<GLushort> table;
    const int n = SWIRL_N;
    if (table.empty())
        for (int j = 0; j < n - 1; j++)
            for (int i = 0; i < n - 1; i++)
                for (int k : {i * n + j, i * n + j + 1, (i + 1) * n + j, (i + 1) * n + j + 1}) table.push_back((GLushort)k);
    return table;
}

void meshArraysBegin(const MeshVertex* v) {
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_FLOAT, sizeof(MeshVertex), &v[0].x);
    glTexCoordPointer(2, GL_FLOAT, sizeof(MeshVertex), &v[0].s);
}

// The current texture coordinates are those of the last corner sent, as
// after the corners were sent one by one.
void meshArraysEnd(const MeshVertex& last) {
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoord2f(last.s, last.t);
}

// The quads of meshQuadIndices as two triangles each, split along the
// diagonal from their corner 0 to their corner 2.
const std::vector<GLushort>& meshTriangleIndices(int n) {
    static std::vector<GLushort> tables[MESH2_N + 1];
    std::vector<GLushort>& table = tables[n];
    if (table.empty()) {
        const std::vector<GLushort>& quads = meshQuadIndices(n);
        for (size_t q = 0; q + 3 < quads.size(); q += 4)
            for (size_t k : {0, 1, 2, 0, 2, 3}) table.push_back(quads[q + k]);
    }
    return table;
}

// One GL_QUADS over the (n-1) x (n-1) cells of a vertex grid stored row by row.
// Where the grid is warped the diagonal that splits a cell shows: from
// arrays, `diagonal02` draws the cells as triangles split from corner 0 to
// corner 2, which is how the driver splits the 41 x 41 grid's quads sent
// corner by corner (the 21 x 21 grid's it splits as its own GL_QUADS from
// arrays, from corner 1 to corner 3).
void drawMeshQuads(const MeshVertex* v, int n, bool diagonal02 = false) {
    const std::vector<GLushort>& indices = meshQuadIndices(n);
    if (!layers_immediate()) {
        meshArraysBegin(v);
        if (diagonal02) {
            const std::vector<GLushort>& triangles = meshTriangleIndices(n);
            glDrawElements(GL_TRIANGLES, (GLsizei)triangles.size(), GL_UNSIGNED_SHORT, triangles.data());
        } else {
            glDrawElements(GL_QUADS, (GLsizei)indices.size(), GL_UNSIGNED_SHORT, indices.data());
        }
        meshArraysEnd(v[indices.back()]);
        return;
    }
    glBegin(GL_QUADS);
    for (GLushort k : indices) {
        glTexCoord2f(v[k].s, v[k].t);
        glVertex2f(v[k].x, v[k].y);
    }
    glEnd();
}

// Every vertex of a grid as a point (the timing display).
void drawMeshPoints(const MeshVertex* v, int count) {
    if (!layers_immediate()) {
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(2, GL_FLOAT, sizeof(MeshVertex), &v[0].x);
        glDrawArrays(GL_POINTS, 0, count);
        glDisableClientState(GL_VERTEX_ARRAY);
        return;
    }
    glBegin(GL_POINTS);
    for (int k = 0; k < count; k++) glVertex2f(v[k].x, v[k].y);
    glEnd();
}

// The section error of an efxRenderMesh2 expression that failed.
void evaluateOrFail(ExpressionRecord* record, const char* what) {
    setEngineVariables(record);
    record->error = evaluateExpression(record->expression, &record->value);
    if (record->error) sectionError("efxRenderMesh2: Expression Evaluation Error for %s (%d)", what, (int)record->error);
}

// efxRenderMesh's texture coordinate (sa, tb) for vertex (i, j), before the coverage.
void meshFormula(int mode, int i, int j, double T, double B, double* sa, double* tb) {
    const double N = MESH_N, E = N - 1, F = N / 2, G = MESH_N / 2;
    double a = i / E, b = j / E, o = (double)i * j, q = N * i * j;
    *sa = a;
    *tb = b;
    switch (mode) {
        case 0:
            *sa = a + 0.01;
            *tb = b + 0.01;
            break;
        case 1:
            *sa = a + (i - F) * 0.001;
            *tb = b + (j - F) * 0.001;
            break;
        case 2:
            *sa = a * cos((i + j - N) * PI / 50);
            *tb = b * cos((i - j) * PI / 100);
            break;
        case 3: {
            double w = a + (i - F) * 0.003 - 0.5, z = b + (j - F) * 0.003 - 0.5;
            double ss = sin((j - G + 1) * PI / 32), cc = cos((i - G + 1) * PI / 32);
            *sa = cc * w - ss * z + 0.5;
            *tb = ss * w + cc * z + 0.5;
            break;
        }
        case 4: {
            double g = sqrt((i - F) * (i - F) + (j - F) * (j - F)) * PI / 64;
            *sa = (a - 0.5) * cos(g) - (b - 0.5) * sin(g) + 0.5;
            *tb = (a - 0.5) * sin(g) + (b - 0.5) * cos(g) + 0.5;
            break;
        }
        case 5: {
            double w = T * B * K120 + 100;
            *sa = a + 0.02 * sin(q * w / PI);
            *tb = b + 0.02 * tan(o * w * 0.01);
            break;
        }
        case 6: {
            double g = B * T * PI / 120;
            *sa = a + 0.02 * sin(i * sin(g) * PI10);
            *tb = b + 0.02 * cos(j * cos(g) * PI10);
            break;
        }
        case 7: {
            // The logarithm's argument is not positive for about half of the time;
            // there t keeps its plain value instead of becoming not a number, which
            // would leave the sampled texel to the driver.
            double g = T * B * K120;
            double drift = sin(cos(tan(g)));
            *sa = a + 0.001 * cos((g + 100) * q / PI);
            *tb = drift > 0 ? b + 0.01 * log(drift) : b;
            break;
        }
        case 8: {
            double w = T + 100;
            *sa = a + 0.01 * cos(q * w / PI);
            *tb = b + 0.01 * cos(w * log(o + 2) * 0.01);
            break;
        }
        default: break;
    }
}

// Truncated point index of a spline channel value, -1 outside 0 .. n-1.
int gridIndex(float value, int n) {
    if (!(value >= 0) || value >= n) return -1;
    return (int)value;
}

}  // namespace

// ---- efxDeform ----

namespace efxDeform {

// Seen through this camera the rectangle (0, 0) - (W, H) at z = 0 fills the view.
void preload() {
    float w = (float)dvideo.width, h = (float)dvideo.height;
    cameraReset(&deformCamera);
    deformCamera.mode = 1;
    deformCamera.target[0] = w / 2;
    deformCamera.target[1] = h / 2;
    deformCamera.target[2] = 0;
    deformCamera.position[0] = w / 2;
    deformCamera.position[1] = h / 2;
    deformCamera.position[2] = h / 2;
    deformCamera.fov = 90;
    deformCamera.aspect = w / h;
    deformCamera.near = 0.1f;
    deformCamera.far = 500;
}

void load() {
    checkSectionCounts();
    const Section* s = dkernel.current;
    int n = truncateToInt(s->params[0]);
    // One point per side would divide by zero below.
    if (n < 2 || n > DEFORM_MAX) sectionError("efxDeform: grid size %d outside 2 to %d", n, DEFORM_MAX);
    GLint maxOrder = 0;
    glGetIntegerv(GL_MAX_EVAL_ORDER, &maxOrder);
    if (n > maxOrder)
        sectionError("efxDeform: grid size %d is above this driver's evaluator order limit (GL_MAX_EVAL_ORDER %d)", n,
                     (int)maxOrder);
    // Every key must name a point of the grid; between keys the renderer skips
    // any point an overshooting curve would name.
    for (int k = 0; k < s->splineCount; k++) {
        const Spline* spline = s->splines[k];
        if (!spline) continue;
        for (int key = 0; key < spline->key_count; key++) {
            const float* c = spline->keys[key].values;
            float ci = c[0], cj = spline->channels > 1 ? c[1] : 0;
            if (gridIndex(ci, n) < 0 || gridIndex(cj, n) < 0)
                sectionError("efxDeform: spline %d key %d names point (%g, %g) outside the %dx%d grid", k, key, ci, cj,
                             n, n);
        }
    }

    // Both grids live in the vars block, so the kernel's single free releases them too.
    size_t points = (size_t)n * n * 3;
    DeformVars* v = (DeformVars*)calloc(1, sizeof(DeformVars) + 2 * points * sizeof(float));
    dkernel.current->vars = v;
    v->n = n;
    v->uDivisions = truncateToInt(s->params[1]) & 0xFF;
    v->vDivisions = truncateToInt(s->params[2]) & 0xFF;
    v->base = (float*)(v + 1);
    v->deformed = v->base + points;
    float w = (float)dvideo.width, h = (float)dvideo.height;
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++) {
            float* p = &v->base[(j + i * n) * 3];
            p[0] = i * w / (n - 1);
            p[1] = j * h / (n - 1);
            p[2] = 0;
        }
    }
    memcpy(v->deformed, v->base, points * sizeof(float));
}

void init() {}

void render() {
    DeformVars* v = sectionVars<DeformVars>();
    const int n = v->n;
    sectionBlendBegin();
    bindFirstScreenCopy();
    cameraApplyProjection(&deformCamera);
    cameraApplyModelview(&deformCamera);

    const Section* s = dkernel.current;
    for (int k = 0; k < s->splineCount; k++) {
        float c[SPLINE_MAX_CHANNELS];
        sampleSectionSpline(k, c);
        int i = gridIndex(c[0], n), j = gridIndex(c[1], n);
        if (i < 0 || j < 0) continue;
        int point = (i * n + j) * 3;
        for (int axis = 0; axis < 3; axis++) v->deformed[point + axis] = v->base[point + axis] + c[2 + axis];
    }

    // The vertex map's domain ends at the coverage while the grid runs over
    // [0, 1]: the surface extends over the whole texture, so texture and screen
    // pixels coincide where nothing is deformed.
    static const float textureCorners[8] = {0, 0, 0, 1, 1, 0, 1, 1};
    float u = dviewport.rttCoverageS, t = dviewport.rttCoverageT;
    glMap2f(GL_MAP2_VERTEX_3, 0, t, 3, n, 0, u, 3 * n, n, v->deformed);
    glMap2f(GL_MAP2_TEXTURE_COORD_2, 0, 1, 2, 2, 0, 1, 4, 2, textureCorners);
    glEnable(GL_MAP2_VERTEX_3);
    glEnable(GL_MAP2_TEXTURE_COORD_2);
    glMapGrid2f(v->uDivisions, 0, 1, v->vDivisions, 0, 1);
    glEvalMesh2(GL_FILL, 0, v->uDivisions, 0, v->vDivisions);
    glDisable(GL_MAP2_VERTEX_3);
    glDisable(GL_MAP2_TEXTURE_COORD_2);
    sectionBlendEnd();
}

void end() {}
}  // namespace efxDeform

// ---- efxRenderMesh ----

namespace efxRenderMesh {
void preload() {}

// Positions are fixed; the border is pushed 0.05 outside the screen.
void load() {
    checkSectionCounts();
    RenderMeshVars* v = sectionNewVars<RenderMeshVars>();
    v->mode = truncateToInt(dkernel.current->params[0]);
    for (int i = 0; i < MESH_N; i++) {
        for (int j = 0; j < MESH_N; j++) {
            MeshVertex& m = v->v[i * MESH_N + j];
            m.x = i * 0.05f;
            m.y = j * 0.05f;
            if (i == 0) m.x = -0.05f;
            if (i == MESH_N - 1) m.x = 1.05f;
            if (j == 0) m.y = -0.05f;
            if (j == MESH_N - 1) m.y = 1.05f;
        }
    }
}

void init() {}

void render() {
    RenderMeshVars* v = sectionVars<RenderMeshVars>();
    const Section* s = dkernel.current;
    double T = s->runTime, B = dkernel.bpm;
    float u = dviewport.rttCoverageS, t = dviewport.rttCoverageT;
    for (int i = 0; i < MESH_N; i++) {
        for (int j = 0; j < MESH_N; j++) {
            double sa, tb;
            meshFormula(v->mode, i, j, T, B, &sa, &tb);
            MeshVertex& m = v->v[i * MESH_N + j];
            m.s = (float)(sa * u);
            m.t = (float)(tb * t);
        }
    }
    bindFirstScreenCopy();
    glDisable(GL_DEPTH_TEST);
    sectionBlendBegin();
    overlayBegin();
    glColor4f(1, 1, 1, sectionRamp(s->params[1], s->params[2]));
    drawMeshQuads(v->v, MESH_N);
    overlayEnd();
    sectionBlendEnd();
    glEnable(GL_DEPTH_TEST);
}

void end() {}
}  // namespace efxRenderMesh

// ---- efxRenderMesh2 ----

namespace efxRenderMesh2 {
void preload() {}

void load() {
    checkSectionCounts();
    RenderMesh2Vars* v = sectionNewVars<RenderMesh2Vars>();
    for (int i = 0; i < MESH2_N; i++) {
        for (int j = 0; j < MESH2_N; j++) {
            MeshVertex& m = v->v[i * MESH2_N + j];
            m.x = -1 + 0.05f * j;
            m.y = 1 - 0.05f * i;
        }
    }
    v->deformation = sectionExpression(0, 1);
    v->colour = sectionExpression(1, 1);
    // Inputs exist from here on, so the addresses stay valid; outputs the text
    // never names are left alone.
    ExpressionRecord* d = v->deformation;
    v->x = expressionInputAddress(d, "x");
    v->y = expressionInputAddress(d, "y");
    v->r = expressionInputAddress(d, "r");
    v->p = expressionInputAddress(d, "p");
    v->outU = expressionVariableAddress(d, "u");
    v->outV = expressionVariableAddress(d, "v");
    static const char* const colourNames[4] = {"red", "green", "blue", "alpha"};
    for (int c = 0; c < 4; c++) v->rgba[c] = expressionVariableAddress(v->colour, colourNames[c]);
    v->red = v->green = v->blue = v->alpha = 1;
}

void init() {}

void render() {
    RenderMesh2Vars* v = sectionVars<RenderMesh2Vars>();
    bindFirstScreenCopy();

    float cu = dviewport.rttCoverageS, cv = dviewport.rttCoverageT;
    ExpressionRecord* d = v->deformation;
    for (int n = 0; n < MESH2_N * MESH2_N; n++) {
        MeshVertex& m = v->v[n];
        double x = m.x, y = m.y;
        *v->x = x;
        *v->y = y;
        *v->r = sqrt(x * x + y * y);
        // arctan(y / x), with the limit taken on the x = 0 column instead of dividing by zero.
        *v->p = x != 0 ? atan(y / x) : (y > 0 ? PI / 2 : y < 0 ? -PI / 2 : 0);
        evaluateOrFail(d, "deformation");
        if (v->outU) m.s = (float)(*v->outU * cu);
        if (v->outV) m.t = (float)(*v->outV * cv);
    }

    glDisable(GL_DEPTH_TEST);
    sectionBlendBegin();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(-1, 1, -1, 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();

    evaluateOrFail(v->colour, "RGBA");
    double* current[4] = {&v->red, &v->green, &v->blue, &v->alpha};
    for (int c = 0; c < 4; c++)
        if (v->rgba[c]) *current[c] = *v->rgba[c];
    glColor4d(v->red, v->green, v->blue, v->alpha);
    drawMeshQuads(v->v, MESH2_N, true);
    sectionBlendEnd();

    if (dkernel.debug && dkernel.timing) {
        glDisable(GL_TEXTURE_2D);
        drawMeshPoints(v->v, MESH2_N * MESH2_N);
        glEnable(GL_TEXTURE_2D);
    }

    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glEnable(GL_DEPTH_TEST);
}

void end() {}
}  // namespace efxRenderMesh2

// ---- efxSwirl ----

namespace efxSwirl {
void preload() {}

void load() {
    checkSectionCounts();
    SwirlVars* v = sectionNewVars<SwirlVars>();
    v->clearColour = truncateToInt(dkernel.current->params[0]);
    float u = dviewport.rttCoverageS, t = dviewport.rttCoverageT;
    for (int i = 0; i < SWIRL_N; i++) {
        for (int j = 0; j < SWIRL_N; j++) {
            MeshVertex& m = v->v[i * SWIRL_N + j];
            m.s = i * K39 * u;
            m.t = j * K39 * t;
        }
    }
}

void init() {}

void render() {
    SwirlVars* v = sectionVars<SwirlVars>();
    const Section* s = dkernel.current;
    float c[SPLINE_MAX_CHANNELS];
    sampleSectionSpline(0, c);
    float cx = c[0], cy = c[1], radius = c[2], strength = c[3];

    for (int i = 0; i < SWIRL_N; i++) {
        for (int j = 0; j < SWIRL_N; j++) {
            MeshVertex& m = v->v[i * SWIRL_N + j];
            float x0 = i * K39, y0 = j * K39;
            float dx = x0 - cx, dy = y0 - cy, d = sqrtf(dx * dx + dy * dy);
            m.x = x0;
            m.y = y0;
            if (d < radius) {
                float angle = atan2f(dy, dx) + strength * (radius - d);
                m.x = cx + d * cosf(angle);
                m.y = cy + d * sinf(angle);
            }
        }
    }
    // The border stays pinned to the screen edges.
    for (int k = 0; k < SWIRL_N; k++) {
        v->v[k * SWIRL_N].y = 0;
        v->v[k * SWIRL_N + SWIRL_N - 1].y = 1;
        v->v[k].x = 0;
        v->v[(SWIRL_N - 1) * SWIRL_N + k].x = 1;
    }

    glDisable(GL_DEPTH_TEST);
    sectionBlendBegin();
    bindFirstScreenCopy();
    glClear(v->clearColour ? GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT : GL_DEPTH_BUFFER_BIT);
    glColor4f(1, 1, 1, sectionRamp(s->params[1], s->params[2]));
    overlayBegin();
    const std::vector<GLushort>& strips = swirlStripIndices();
    const int stripLength = 4 * (SWIRL_N - 1);
    if (!layers_immediate()) meshArraysBegin(v->v);
    for (int j = 0; j < SWIRL_N - 1; j++) {
        const GLushort* strip = &strips[(size_t)j * stripLength];
        if (!layers_immediate()) {
            glDrawElements(GL_QUAD_STRIP, stripLength, GL_UNSIGNED_SHORT, strip);
            continue;
        }
        glBegin(GL_QUAD_STRIP);
        for (int k = 0; k < stripLength; k++) {
            const MeshVertex& m = v->v[strip[k]];
            glTexCoord2f(m.s, m.t);
            glVertex2f(m.x, m.y);
        }
        glEnd();
    }
    if (!layers_immediate()) meshArraysEnd(v->v[strips.back()]);
    overlayEnd();
    sectionBlendEnd();
    glEnable(GL_DEPTH_TEST);
}

void end() {}
}  // namespace efxSwirl

// ---- efxViewport ----

namespace efxViewport {
void preload() {}
void load() { checkSectionCounts(); }
void init() {}

// Later screen copies and viewport quads follow the new area.
void render() {
    const Section* s = dkernel.current;
    float c[SPLINE_MAX_CHANNELS];
    sampleSectionSpline(0, c);
    int x = truncateToInt((double)dvideo.width * c[0]), y = truncateToInt((double)dvideo.height * c[1]);
    // A width or height below one pixel would give OpenGL a negative size.
    int width = std::max(0, truncateToInt((double)dvideo.width * c[2]) - 1);
    int height = std::max(0, truncateToInt((double)dvideo.height * c[3]) - 1);
    glViewport(x, y, width, height);
    dviewport.viewportX = x;
    dviewport.viewportY = y;
    dviewport.viewportWidth = width;
    dviewport.viewportHeight = height;
    dviewport.rttCoverageS = (float)width / dvideo.rttWidth;
    dviewport.rttCoverageT = (float)height / dvideo.rttHeight;

    if (s->splineCount == 2) {
        float colour[SPLINE_MAX_CHANNELS];
        sampleSectionSpline(1, colour);
        glColor4f(colour[0], colour[1], colour[2], colour[3]);
        glDisable(GL_TEXTURE_2D);
        overlayBegin();
        drawCoverQuad();
        overlayEnd();
        glEnable(GL_TEXTURE_2D);
    }
    glClear(GL_DEPTH_BUFFER_BIT);
}

void end() {}
}  // namespace efxViewport
