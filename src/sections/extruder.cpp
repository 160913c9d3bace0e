// sections/extruder.cpp: objectExtruder, a model pushed out face by face in
// eight steps at load and turned about the vertical axis while it runs
// Owns:     nothing global; each section's Extruder object
// Not here: the mesh editor (models/mesh_edit.cpp), the solver (expr/solver/)
// Errors:   sectionError for the counts and for a mesh too large to extrude
//
// The source model stays loaded: the extruded faces keep references to its
// materials. New vertices hold their position and zeros elsewhere, and the
// normals are summed afresh every frame.

#include <GL/glew.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "expr/solver/extruder.h"
#include "kernel/messages.h"
#include "sections/catalogue.h"
#include "sections/types.h"

// ---- constants and types ----

namespace {

const float EXTRUDER_STEP_LENGTH = 0.3f;   // step k moves the previous caps k times this
const float EXTRUDER_TURN_SPEED = 10.5f;   // degrees per second about (0, 1, 0)

void setCorners(Face& face, int a, int b, int c, const Face& style) {
    face.corner_count = 3;
    face.corners[0].vertex = (uint16_t)a;
    face.corners[1].vertex = (uint16_t)b;
    face.corners[2].vertex = (uint16_t)c;
    face.flags = 0;
    face.material = style.material;
    face.tag = style.tag;
}

}  // namespace

// ---- the extruder ----

Extruder::~Extruder() {
    if (scene) {
        layers_scene_forget(scene);
        free(scene->meshes);   // the mesh record only: its arrays belong to `mesh`
        free(scene);
    }
    freeExpressionRecord(&exprSolver);   // the layer list is the ledger's
}

void Extruder::Load() {
    layerList = layer_file_load_held(sectionString(2));
    exprSolver.Compile(3, 4, 5, 6);
    mesh = std::make_shared<proxy_3ds_mesh>();

    // No string or model is a local while an error may come: in slave mode
    // the error jumps out of this frame without running destructors.
    char path[1024];
    snprintf(path, sizeof path, "%s%s", sectionString(0), sectionString(1));
    clearDepth = dkernel.current->params[0] == 1;
    keepFlat = dkernel.current->params[4] == 1;
    {
        MeshScene model(path);   // refuses before it holds anything
        if (model.GetMeshCount() > 0) source = model.GetMesh(0);
    }
    if (!source) fatalError("invalid index in GetMesh");
    if (!keepFlat && source->GetFaceCount() > EXTRUDER_MAX_FACES)
        sectionError("objectExtruder: '%s' has %d faces in its first mesh; at most %d can be extruded "
                     "(%d vertices per face, 16-bit vertex indices)",
                     path, source->GetFaceCount(), EXTRUDER_MAX_FACES, EXTRUDER_VERTICES_PER_FACE);
    source->SplitFaces(*mesh);
    if (!keepFlat) extrude();
}

void Extruder::extrude() {
    proxy_3ds_mesh& m = *mesh;
    const int F = m.GetFaceCount();
    if (F == 0) return;
    double length = 0;
    int out = F, src = 0, base = 3 * F;
    for (int k = 1; k <= EXTRUDER_STEPS; k++) {
        exprSolver.Set("length", length);
        exprSolver.Solve();
        float z = (float)k * EXTRUDER_STEP_LENGTH;
        m.SetVertexCount(3 * F + 3 * F * k);
        m.SetFaceCount(out + 7 * F);
        const Face style = m.GetFace(0);
        const int stepFirstFace = out;

        for (int j = src; j < src + F; j++) {
            int i = j - src;
            const Face& face = m.GetFace(j);
            int A = face.corners[0].vertex, B = face.corners[1].vertex, C = face.corners[2].vertex;
            const float* pa = m.GetVertex(A).position;
            const float* pb = m.GetVertex(B).position;
            const float* pc = m.GetVertex(C).position;
            float e1[3] = {pa[0] - pc[0], pa[1] - pc[1], pa[2] - pc[2]};
            float e2[3] = {pb[0] - pc[0], pb[1] - pc[1], pb[2] - pc[2]};
            float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
            float norm = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            if (norm > 0.000001f)
                for (float& c : n) c /= norm;
            const int moved[3] = {C, B, A};   // C', B', A' at base + 3i, + 1, + 2
            for (int c = 0; c < 3; c++) {
                Vertex& v = m.GetVertex(base + 3 * i + c);
                const float* p = m.GetVertex(moved[c]).position;
                memset(&v, 0, sizeof v);
                for (int axis = 0; axis < 3; axis++) v.position[axis] = p[axis] + z * n[axis];
            }
            int Cp = base + 3 * i, Bp = base + 3 * i + 1, Ap = base + 3 * i + 2;
            setCorners(m.GetFace(out + 0), C, Ap, A, style);
            setCorners(m.GetFace(out + 1), A, Ap, Cp, style);
            setCorners(m.GetFace(out + 2), A, Cp, B, style);
            setCorners(m.GetFace(out + 3), B, Cp, Bp, style);
            setCorners(m.GetFace(out + 4), C, Ap, B, style);
            setCorners(m.GetFace(out + 5), B, Ap, Bp, style);
            out += 6;
            length += exprSolver.Get("step");
        }
        for (int i = 0; i < F; i++) setCorners(m.GetFace(out++), base + 3 * i + 2, base + 3 * i + 1, base + 3 * i, style);

        // A planar mapping of the step's faces: u = x, v = y + z.
        for (int f = stepFirstFace; f < out; f++) {
            Face& face = m.GetFace(f);
            for (int c = 0; c < 3; c++) {
                const float* p = m.GetVertex(face.corners[c].vertex).position;
                face.corners[c].u = p[0];
                face.corners[c].v = p[1] + p[2];
            }
        }
        src += 7 * F;
        base += 3 * F;
    }
}

void Extruder::Render(float runTime) {
    exprSolver.Solve();
    if (!scene) {
        scene = scene_create();
        scene->meshes = (Mesh*)calloc(1, sizeof(Mesh));
        if (!scene->meshes) fatalError("objectExtruder: out of memory");
        scene->mesh_capacity = 1;
        scene->mesh_count = 1;
        scene->kind = SCENE_KIND_3DS;
    }
    Mesh& drawn = scene->meshes[0];
    drawn = *mesh->GetMeshRecord();
    drawn.uv_map_count = 1;   // every corner carries coordinates (the planar mapping)
    drawn.uv_maps = nullptr;
    for (int i = 0; i < drawn.vertex_count; i++) {
        Vertex& v = drawn.vertices[i];
        memset(v.normal, 0, sizeof v.normal);
        v.face_weight = 0;
    }
    model_compute_normals(scene);

    glMatrixMode(GL_MODELVIEW);
    glDisable(GL_BLEND);
    glCullFace(GL_FRONT_AND_BACK);
    // Turned before the matrix is saved: the turn stays for later sections.
    glRotatef(runTime * EXTRUDER_TURN_SPEED, 0, 1, 0);
    glPushMatrix();
    layers_draw(scene, layerList, clearDepth);
    glPopMatrix();
}

// ---- public: entry points ----

namespace objectExtruder {
void preload() {}
void load() { sectionNewObject<Extruder>()->Load(); }
void init() { sectionObject()->Init(); }
void render() { sectionObject()->Render(dkernel.current->runTime); }
void end() { sectionObject()->End(); }
}  // namespace objectExtruder
