// sections/objects.cpp: the object sections: macroBox, objectMorph,
// objectShader, objectShader2 and ray
// Owns:     nothing global; each section's private data
// Not here: the layers that draw a model (models/layers.cpp), the extruder (sections/extruder.cpp)
// Errors:   sectionError with each type's messages; macroBox only traces at render
//
// Private data blocks are plain records released with free() by the kernel;
// the scenes, layer lists and expressions they point to are held in the
// holdings ledger and go with the section.

#include <GL/glew.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "expr/driver/exprevaldriver.h"
#include "graphics/skybox.h"
#include "kernel/holdings.h"
#include "kernel/kernel.h"
#include "kernel/messages.h"
#include "kernel/random.h"
#include "models/layers.h"
#include "models/scene.h"
#include "sections/camera.h"
#include "sections/catalogue.h"
#include "sections/load_checks.h"
#include "sections/objects.h"
#include "sections/placement.h"
#include "sections/types.h"

// ---- constants and types ----

namespace {

// Built once by macroBox's load, so render needs no param parsing: `shells` comes from p0, and the
// two ends of the alpha ramp come from p1 and p2.
struct MacroBoxVars {
    Skybox* skybox;
    int shells;
    float alphaFrom, alphaTo;
};

// `start` and `end` stay as loaded. `working` is a second load of the start file, and render
// overwrites its positions and texture coordinates every frame, so the start object is never
// changed.
struct MorphVars {
    Scene* start;
    Scene* working;   // the one drawn
    Scene* end;
    Layer* layers;
    int mode;         // 1 linear, 2 smooth, other: the end object
};

// The five input pointers are variable slots inside the expression of placementA. render writes a
// positions vertex into them before each copy is placed.
struct ShaderVars {
    Scene* object;
    Scene* positions;   // null: one copy
    Layer* layers;
    int clearDepth;
    Placement placementA;   // per copy
    Placement placementB;   // once, with a positions object
    double *x, *y, *z, *r, *n;   // inputs of A
};

// Inputs and outputs of objectShader2's vertex and texture expression.
struct Shader2Inputs {
    // Each pointer is found by name in expression A at load. Writing through it sets an input;
    // reading x, y, z, u and v back after an evaluation takes the expression's outputs.
    double *x0, *y0, *z0, *x, *y, *z, *r, *n, *n0, *u0, *v0, *u, *v;
};

// `reference` supplies x0, y0, z0, u0 and v0 and is only read. `working` is deformed in place and
// is the one passed to the layers.
struct Shader2Vars {
    Scene* reference;
    Scene* working;   // private copy, the one drawn
    Layer* layers;
    int clearDepth;
    ExpressionRecord* expressionA;
    Placement placementB;
    Shader2Inputs in;
};

// ray's load sizes this block by the segment count, so it is allocated directly with calloc and
// the trailing offsets array gets segments + 1 entries.
struct RayVars {
    float start[3], end[3];
    float color[3];
    int segments;     // n
    float amplitude;
    float lineWidth;
    int mode;         // low byte 0: chained
    float refresh;    // probability, 0 ... 1
    int count;
    float widestLine;      // the driver's widest aliased line, in pixels
    float offsets[1][3];   // segments + 1 points, allocated with the block
};

// ---- static helpers ----

const Section& current() { return *dkernel.current; }
// No bounds check is done here. Every index read below is under the exact param count that the
// type's row demands in checkSectionCounts, and each load runs that check first.
float param(int i) { return current().params[i]; }

// model_upload_tex with the model named in any error about its textures.
void uploadModelTextures(Scene* scene, const char* prefix, const char* modelFile) {
    // A null file name becomes empty, so the detail always reads "texture of '...'".
    std::string detail = std::string("texture of '") + (modelFile ? modelFile : "") + "'";
    // Paired with popLoadDetail below, so the detail only names this model while its textures
    // upload.
    pushLoadDetail(detail.c_str());
    model_upload_tex(scene, prefix);
    popLoadDetail();
}

// Clears the normal sums so that model_compute_normals gives this frame's
// normals rather than adding them to the last frame's.
void resetNormals(Scene* scene) {
    // face_weight is cleared along with the normal sum, so the weighting restarts too.
    for (int m = 0; m < scene->mesh_count; m++) {
        Mesh& mesh = scene->meshes[m];
        for (int i = 0; i < mesh.vertex_count; i++) {
            Vertex& v = mesh.vertices[i];
            v.normal[0] = v.normal[1] = v.normal[2] = 0;
            v.face_weight = 0;
        }
    }
}

// Only corner counts and vertex indices are compared, not texture coordinates. Morphing
// interpolates both by index, so only the index layout has to agree.
bool sameFaces(const Face* a, const Face* b, int count) {
    for (int f = 0; f < count; f++) {
        if (a[f].corner_count != b[f].corner_count) return false;
        for (int c = 0; c < a[f].corner_count; c++)
            if (a[f].corners[c].vertex != b[f].corners[c].vertex) return false;
    }
    return true;
}

// Null when the two scenes have the same meshes, vertex counts and faces;
// otherwise what differs.
const char* layoutDifference(const Scene* a, const Scene* b) {
    // Checks run in order and the first mismatch is returned. For example, equal mesh counts but a
    // differing vertex count in mesh 1 returns "vertex count" before the faces are looked at.
    if (a->mesh_count != b->mesh_count) return "mesh count";
    for (int m = 0; m < a->mesh_count; m++) {
        const Mesh& ma = a->meshes[m];
        const Mesh& mb = b->meshes[m];
        if (ma.vertex_count != mb.vertex_count) return "vertex count";
        if (ma.face_count != mb.face_count || ma.transparent_face_count != mb.transparent_face_count)
            return "face count";
        if (!sameFaces(ma.faces, mb.faces, ma.face_count) ||
            !sameFaces(ma.transparent_faces, mb.transparent_faces, ma.transparent_face_count))
            return "face corners";
        // Only the presence of texture coordinates must match. Render interpolates corners only
        // when working has a uv map, so both ends then have one.
        if ((ma.uv_map_count == 0) != (mb.uv_map_count == 0)) return "texture coordinates";
    }
    return nullptr;
}

// The corner count comes from `out`, and the layout check makes `from` and `to` agree with it. For
// example, f = 0.25 with u going from 0.2 to 0.6 gives 0.3.
void lerpCorners(Face* out, const Face* from, const Face* to, int count, float f) {
    for (int i = 0; i < count; i++)
        for (int c = 0; c < out[i].corner_count; c++) {
            out[i].corners[c].u = from[i].corners[c].u + f * (to[i].corners[c].u - from[i].corners[c].u);
            out[i].corners[c].v = from[i].corners[c].v + f * (to[i].corners[c].v - from[i].corners[c].v);
        }
}

// Every vertex of every mesh as one point, untextured (the timing display's
// view of objectShader's positions object).
void drawPoints(const Scene* scene) {
    // Fill mode and 2D texturing are restored unconditionally on the way out, whatever they were
    // on entry.
    glPolygonMode(GL_FRONT_AND_BACK, GL_POINT);
    glDisable(GL_TEXTURE_2D);
    glBegin(GL_POINTS);
    for (int m = 0; m < scene->mesh_count; m++)
        for (int i = 0; i < scene->meshes[m].vertex_count; i++) glVertex3fv(scene->meshes[m].vertices[i].position);
    glEnd();
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glEnable(GL_TEXTURE_2D);
}

// objectShader2's expression A for one vertex or corner.
void evaluateShader2(ExpressionRecord* record) {
    record->forPasses = 0;   // the runaway-loop bound counts per evaluation
    record->error = evaluateExpression(record->expression, &record->value);
    // Any nonzero error stops the section with the expression's text, so a bad expression never
    // leaves a half-deformed frame drawn.
    if (record->error)
        sectionError("objectShader2: prepare_object: Expression evaluation Error (%d): %s", (int)record->error,
                     record->text ? record->text : "");
}

// A sign drawn from the engine generator: -1 to the power (random mod 2).
float randomSign() { return (engineRandom() % 2) ? -1.0f : 1.0f; }

// The box goes with its section (its image is held apart).
void releaseSkybox(uintptr_t box) { delete (Skybox*)box; }

// s0 followed by s1: the model of the shader types. Kept in module storage,
// not in a local: a refused load jumps out of `load`, past every destructor.
const char* modelPath() {
    // Each call overwrites this buffer, so the returned pointer stays valid only until the next
    // call.
    static std::string joined;
    joined.assign(sectionString(0)).append(sectionString(1));
    return joined.c_str();
}

}  // namespace

// ---- macroBox ----

namespace macroBox {
void preload() {}

void load() {
    checkSectionCounts();
    MacroBoxVars* v = sectionNewVars<MacroBoxVars>();
    // A failed load leaves skybox null. Nothing is then registered for release, and render only
    // traces.
    v->skybox = skybox_load(sectionString(0));
    if (v->skybox) holdings_take(releaseSkybox, (uintptr_t)v->skybox);
    if (v->skybox && truncateToInt(param(4)) != 2) skybox_upload(v->skybox);
    // A shell count of zero or less draws nothing, though blending is still begun and ended in
    // render.
    v->shells = truncateToInt(param(0));
    v->alphaFrom = param(1);
    v->alphaTo = param(2);
}

void init() {}

void render() {
    MacroBoxVars* v = sectionVars<MacroBoxVars>();
    Camera* camera = activeCamera;
    if (!camera) {
        trace("macrobox: no camera is present");
        return;
    }
    if (!v->skybox) {
        trace("macrobox: skybox does not exist");
        return;
    }
    sectionBlendBegin();
    // The alpha follows the section's ramp from p1 to p2. When p3 is 1 it is also scaled by the
    // kernel's beat, so a ramp value of 0.8 at beat 0.5 gives 0.4.
    float alpha = sectionRamp(v->alphaFrom, v->alphaTo);
    if (truncateToInt(param(3)) == 1) alpha *= dkernel.beat;
    glColor4f(0, 0, 0, alpha);
    int source = truncateToInt(param(4));
    // Each shell rotates the projection by runTime + 26·i degrees about (1, 2, 0). At runTime 10,
    // three shells turn by 10, 36 and 62 degrees. The push and pop make each shell start from the
    // same projection.
    for (int i = 0; i < v->shells; i++) {
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glRotatef(current().runTime + 26.0f * i, 1, 2, 0);
        // With p4 as 1 the box is drawn with -1, and with p4 as 2 with the index in p5. Any other
        // p4 still pushes and pops the matrix but draws nothing.
        if (source == 1) skybox_draw(v->skybox, camera->position, -1);
        else if (source == 2) skybox_draw(v->skybox, camera->position, truncateToInt(param(5)));
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
    }
    glColor4f(0, 0, 0, 1);
    // The camera's projection and modelview are reapplied after the shells, so later sections see
    // the camera's matrices.
    cameraApplyProjection(camera);
    cameraApplyModelview(camera);
    sectionBlendEnd();
}

void end() {}
}  // namespace macroBox

// ---- objectMorph ----

namespace objectMorph {
void preload() {}

void load() {
    checkSectionCounts();
    MorphVars* v = sectionNewVars<MorphVars>();
    const char* startFile = sectionString(0);
    const char* endFile = sectionString(1);
    v->start = model_load(startFile, 0);
    // A second, independent load of the start file, so the copy that render writes into never
    // shares data with `start`.
    v->working = v->start ? model_load(startFile, 0) : nullptr;
    if (!v->start || !v->working) sectionError("ObjectMorph: Error loading start object %s", startFile);
    v->end = model_load(endFile, 0);
    if (!v->end) sectionError("ObjectMorph: Error loading end object %s", endFile);
    // This check guarantees that render's per-index loops over start, end and working stay within
    // each mesh.
    if (const char* what = layoutDifference(v->start, v->end))
        sectionError("ObjectMorph: start object %s and end object %s differ in %s", startFile, endFile, what);
    v->layers = layer_file_load_held(sectionString(2));
    trace("objectMorph: Base directory found in script. Loading textures...\n");
    // Only the drawn copy gets textures, since start and end are only read for their numbers.
    uploadModelTextures(v->working, sectionString(3), startFile);
    trace("done.\n");
    v->mode = truncateToInt(param(1));
}

void init() {}

void render() {
    MorphVars* v = sectionVars<MorphVars>();
    float f = 1;
    float g = sectionRunFraction();
    // Mode 1 is linear. Mode 2 is smoothstep, so g = 0.25 gives 0.0625 · 2.5 = 0.15625. Any other
    // mode keeps f at 1, which shows the end object for the whole run.
    if (v->mode == 1) f = g;
    else if (v->mode == 2) f = g * g * (3 - 2 * g);

    Scene* work = v->working;
    for (int m = 0; m < work->mesh_count; m++) {
        Mesh& out = work->meshes[m];
        const Mesh& from = v->start->meshes[m];
        const Mesh& to = v->end->meshes[m];
        for (int i = 0; i < out.vertex_count; i++)
            for (int k = 0; k < 3; k++) {
                float a = from.vertices[i].position[k], b = to.vertices[i].position[k];
                out.vertices[i].position[k] = a + f * (b - a);
            }
        if (out.uv_map_count != 0) {
            lerpCorners(out.faces, from.faces, to.faces, out.face_count, f);
            lerpCorners(out.transparent_faces, from.transparent_faces, to.transparent_faces,
                        out.transparent_face_count, f);
        }
    }

    glPushMatrix();
    // The transforms of every spline accumulate in order. Each spline's c0..c2 scale, c3..c5
    // rotate about x, y and z, and c6..c8 translate.
    for (int k = 0; k < current().splineCount; k++) {
        float c[16];
        sampleSectionSpline(k, c);
        glScalef(c[0], c[1], c[2]);
        glRotatef(c[3], 1, 0, 0);
        glRotatef(c[4], 0, 1, 0);
        glRotatef(c[5], 0, 0, 1);
        glTranslatef(c[6], c[7], c[8]);
    }
    // Normals must be cleared before they are recomputed from the new positions, and the layers
    // told of the change, before drawing.
    resetNormals(work);
    model_compute_normals(work);
    layers_scene_changed(work);
    layers_draw(work, v->layers, 0);
    glPopMatrix();
}

void end() {}
}  // namespace objectMorph

// ---- objectShader ----

namespace objectShader {
void preload() {}

void load() {
    checkSectionCounts();
    ShaderVars* v = sectionNewVars<ShaderVars>();
    const char* path = modelPath();
    // The model path is s0 followed by s1, and s0 alone is the texture prefix.
    v->object = model_load(path, 1);
    if (!v->object) sectionError("ObjectShader: Error loading object %s for drawing", path);
    uploadModelTextures(v->object, sectionString(0), path);
    v->layers = layer_file_load_held(sectionString(2));
    // The literal "default" in s3 means there is no positions object, so a single copy is drawn.
    if (strcmp(sectionString(3), "default") != 0) {
        v->positions = model_load(sectionString(3), 1);
        if (!v->positions)
            sectionError("ObjectShader: Error loading object %s for sources positioning", sectionString(3));
    }
    placementInit(&v->placementA, 4, 3);
    placementInit(&v->placementB, 7, 3);
    ExpressionRecord* a = v->placementA.expression;
    v->x = expressionInputAddress(a, "x");
    v->y = expressionInputAddress(a, "y");
    v->z = expressionInputAddress(a, "z");
    v->r = expressionInputAddress(a, "r");
    v->n = expressionInputAddress(a, "n");
    // All five inputs must exist, because render writes through each pointer without checking it.
    if (!v->x || !v->y || !v->z || !v->r || !v->n) sectionError("ObjectShader: cannot create the expression inputs");
    v->clearDepth = truncateToInt(param(0));
}

void init() {}

void render() {
    ShaderVars* v = sectionVars<ShaderVars>();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // Without a positions object, placement A is applied once and its inputs keep whatever the
    // expression holds.
    if (!v->positions) {
        placeObject(&v->placementA);
        layers_draw(v->object, v->layers, v->clearDepth);
    } else {
        placeObject(&v->placementB);
        // In timing mode the positions object is also shown as points, before the copies.
        if (dkernel.timing) drawPoints(v->positions);
        // The inputs are set per vertex: n is 1-based within each mesh and restarts at 1 for the
        // next mesh, and r is the distance from the origin, so the vertex (3, 4, 0) gives r = 5.
        for (int m = 0; m < v->positions->mesh_count; m++) {
            const Mesh& mesh = v->positions->meshes[m];
            for (int k = 0; k < mesh.vertex_count; k++) {
                const float* p = mesh.vertices[k].position;
                *v->x = p[0];
                *v->y = p[1];
                *v->z = p[2];
                *v->r = std::sqrt((double)p[0] * p[0] + (double)p[1] * p[1] + (double)p[2] * p[2]);
                *v->n = k + 1;
                glPushMatrix();
                // The translation comes first, so placement A acts relative to the vertex the copy
                // sits on.
                glTranslatef(p[0], p[1], p[2]);
                placeObject(&v->placementA);
                layers_draw(v->object, v->layers, v->clearDepth);
                glPopMatrix();
            }
        }
    }
    glPopMatrix();
}

void end() {}
}  // namespace objectShader

// ---- objectShader2 ----

namespace objectShader2 {
void preload() {}

void load() {
    checkSectionCounts();
    Shader2Vars* v = sectionNewVars<Shader2Vars>();
    const char* path = modelPath();
    v->reference = model_load(path, 1);
    // The drawn copy is a second load of the same path, made only if the reference loaded.
    v->working = v->reference ? model_load(path, 0) : nullptr;
    if (!v->reference || !v->working) sectionError("ObjectShader2: Error loading %s%s", sectionString(0), sectionString(1));
    uploadModelTextures(v->working, sectionString(0), path);
    v->expressionA = sectionExpression(3, 3);
    placementInit(&v->placementB, 6, 3);
    v->layers = layer_file_load_held(sectionString(2));

    ExpressionRecord* a = v->expressionA;
    setEngineVariables(a);
    // The slot and name arrays are parallel. Their order must match, or an input would be bound
    // under the wrong name.
    double** slots[] = {&v->in.x0, &v->in.y0, &v->in.z0, &v->in.x, &v->in.y,  &v->in.z, &v->in.r,
                        &v->in.n,  &v->in.n0, &v->in.u0, &v->in.v0, &v->in.u, &v->in.v};
    const char* names[] = {"x0", "y0", "z0", "x", "y", "z", "r", "n", "n0", "u0", "v0", "u", "v"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; i++) {
        *slots[i] = expressionInputAddress(a, names[i]);
        if (!*slots[i]) sectionError("ObjectShader2: cannot create the expression input %s", names[i]);
    }
    v->clearDepth = truncateToInt(param(0));
}

// Positions are reset from the reference each time init runs, while texture coordinates are not.
// Render reads the current positions as x, y and z, so the deformation compounds from frame to
// frame until the next init.
void init() {
    Shader2Vars* v = sectionVars<Shader2Vars>();
    for (int m = 0; m < v->working->mesh_count; m++) {
        Mesh& out = v->working->meshes[m];
        const Mesh& ref = v->reference->meshes[m];
        for (int i = 0; i < out.vertex_count; i++)
            memcpy(out.vertices[i].position, ref.vertices[i].position, sizeof out.vertices[i].position);
    }
}

// Every vertex, then every corner of every face, through expression A.
void prepareObject(Shader2Vars* v) {
    ExpressionRecord* a = v->expressionA;
    const Shader2Inputs& in = v->in;
    setEngineVariables(a);
    Scene* work = v->working;
    for (int m = 0; m < work->mesh_count; m++) {
        Mesh& out = work->meshes[m];
        const Mesh& ref = v->reference->meshes[m];
        *in.n0 = out.vertex_count;
        for (int i = 0; i < out.vertex_count; i++) {
            float* p = out.vertices[i].position;
            const float* p0 = ref.vertices[i].position;
            *in.x0 = p0[0];
            *in.y0 = p0[1];
            *in.z0 = p0[2];
            *in.x = p[0];
            *in.y = p[1];
            *in.z = p[2];
            *in.r = std::sqrt((double)p[0] * p[0] + (double)p[1] * p[1] + (double)p[2] * p[2]);
            *in.n = i;
            evaluateShader2(a);
            // The outputs are written straight back, so the next frame's x, y and z start from
            // this frame's result.
            p[0] = (float)*in.x;
            p[1] = (float)*in.y;
            p[2] = (float)*in.z;
        }
    }
    // The corner pass runs after all vertices have moved, so each corner's x, y and z are the new
    // positions.
    for (int m = 0; m < work->mesh_count; m++) {
        Mesh& out = work->meshes[m];
        const Mesh& ref = v->reference->meshes[m];
        *in.n0 = out.face_count;
        // Pass 0 walks the opaque faces and pass 1 the transparent ones, each paired with the same
        // list in the reference.
        for (int pass = 0; pass < 2; pass++) {
            Face* faces = pass ? out.transparent_faces : out.faces;
            const Face* refFaces = pass ? ref.transparent_faces : ref.faces;
            int count = pass ? out.transparent_face_count : out.face_count;
            for (int f = 0; f < count; f++) {
                Face& face = faces[f];
                for (int c = 0; c < face.corner_count; c++) {
                    Corner& corner = face.corners[c];
                    const float* p = out.vertices[corner.vertex].position;
                    *in.x = p[0];
                    *in.y = p[1];
                    *in.z = p[2];
                    *in.n = c;
                    *in.u0 = refFaces[f].corners[c].u;
                    *in.v0 = refFaces[f].corners[c].v;
                    *in.u = corner.u;
                    *in.v = corner.v;
                    evaluateShader2(a);
                    corner.u = (float)*in.u;
                    corner.v = (float)*in.v;
                }
            }
        }
    }
}

// Runs the deformation for the kernel's current section without drawing it.
void prepareCurrent() { prepareObject(sectionVars<Shader2Vars>()); }

void render() {
    Shader2Vars* v = sectionVars<Shader2Vars>();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    placeObject(&v->placementB);
    // The deformation must precede the normal reset and recompute, which in turn precede the
    // change notice and the draw.
    prepareObject(v);
    resetNormals(v->working);
    model_compute_normals(v->working);
    layers_scene_changed(v->working);
    layers_draw(v->working, v->layers, v->clearDepth);
    glPopMatrix();
}

void end() {}
}  // namespace objectShader2

// ---- ray ----

namespace ray {
void preload() {}

void load() {
    checkSectionCounts();
    int segments = truncateToInt(param(1));
    // A negative count is clamped to zero, which leaves the render loop with no segments to draw.
    if (segments < 0) segments = 0;
    // For example, 4 segments take sizeof(RayVars) + 48 bytes, which gives offsets 5 points.
    size_t bytes = sizeof(RayVars) + sizeof(float[3]) * (size_t)segments;
    RayVars* v = (RayVars*)calloc(1, bytes);
    if (!v) sectionError("ray: cannot allocate %d segments", segments);
    // The block is attached directly as the section's private data, to be released with the
    // others.
    dkernel.current->vars = v;
    v->mode = truncateToInt(param(0));
    v->segments = segments;
    float range[2] = {1, 1};
    // The widest aliased line width is read once at load, and render's glow never exceeds it.
    glGetFloatv(GL_ALIASED_LINE_WIDTH_RANGE, range);
    v->widestLine = range[1];
}

void init() {}

void render() {
    RayVars* v = sectionVars<RayVars>();
    float c[16];
    // Spline 0 gives the start in c0..c2, the end in c3..c5, then amplitude, line width, refresh
    // and ray count in c6..c9. Spline 1 gives the colour in c0..c2.
    sampleSectionSpline(0, c);
    memcpy(v->start, c, sizeof v->start);
    memcpy(v->end, c + 3, sizeof v->end);
    v->amplitude = c[6];
    v->lineWidth = c[7];
    v->refresh = c[8];
    v->count = truncateToInt(c[9]);
    sampleSectionSpline(1, c);
    memcpy(v->color, c, sizeof v->color);

    glDisable(GL_TEXTURE_2D);
    // The blending is additive, so overlapping rays and glow passes brighten each other.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    glEnable(GL_BLEND);
    const int n = v->segments;
    // The driver draws no line wider than its limit, and the glow of a wider
    // (or unbounded) width would never finish: the glow stops at that limit.
    const float W = v->lineWidth > v->widestLine ? v->widestLine : v->lineWidth;
    for (int ray = 1; ray <= v->count; ray++) {
        // The random draw lies between 0 and 0.999, so a refresh of 0 never reseeds the offsets, a
        // refresh of 1 always does, and 0.3 reseeds about 30% of rays.
        if (v->refresh > (engineRandom() % 1000) * 0.001f) {
            for (int k = 0; k < n; k++)
                for (int axis = 0; axis < 3; axis++) {
                    float s = randomSign();
                    // A reseeded offset is up to 0.999 × amplitude on each axis, with a random
                    // sign.
                    v->offsets[k][axis] = (engineRandom() % 1000) * v->amplitude * s * 0.001f;
                }
        }
        float p[3] = {v->start[0], v->start[1], v->start[2]};
        for (int j = 1; j <= n; j++) {
            int k = j - 1;
            for (int axis = 0; axis < 3; axis++) {
                float s = randomSign();
                float magnitude = (float)(engineRandom() % 100);
                // A jitter of up to 0.099 × amplitude is added each frame, and it accumulates
                // because offsets persist between frames.
                v->offsets[k][axis] += magnitude * v->amplitude * s * 0.001f;
            }
            float q[3];
            for (int axis = 0; axis < 3; axis++) {
                float step = (v->end[axis] - v->start[axis]) / n;
                // Chained mode steps from the previous point, so offsets add up along the ray and
                // the end is not pinned. Other modes place point j at start + j·step and pin the
                // last point to the end. For example, start 0, end 10 and n = 5 give a step of 2.
                if ((v->mode & 0xFF) == 0) q[axis] = p[axis] + step + v->offsets[k][axis];
                else if (j == n) q[axis] = v->end[axis];
                else q[axis] = v->start[axis] + j * step + v->offsets[k][axis];
            }
            // Thick and faint first, thin and opaque last.
            for (int m = 1; (float)(m - 1) < W; m++) {
                // With W = 3 the passes are width 3 at alpha 1/3, width 2 at alpha 2/3, then width
                // 1 at alpha 1. A W of 0 or less draws no pass.
                glLineWidth(W - (m - 1));
                glColor4f(v->color[0], v->color[1], v->color[2], m / W);
                glBegin(GL_LINES);
                glVertex3fv(p);
                glVertex3fv(q);
                glEnd();
            }
            memcpy(p, q, sizeof p);
        }
    }
    // Line width, blending and 2D texturing are left at fixed values rather than restored to what
    // they were before.
    glLineWidth(1);
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
}

void end() {}
}  // namespace ray
