// models/mesh_edit.cpp: editable mesh handles over Scene meshes.
// Owns:     nothing global; each handle owns its capacities and borrowed corners
// Not here: loading (model_store.cpp)
// Errors:   fatalError with the messages of the mesh editor

#include "models/mesh_edit.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kernel/messages.h"

// ---- public: proxy_3ds_mesh ----

proxy_3ds_mesh::proxy_3ds_mesh() : mesh(&own), ownsMesh(true), vertexCapacity(0), faceCapacity(0) {
    // The spare record is zeroed so its arrays start null and its counts zero; it gets a corner
    // store of its own so that growFaces has somewhere to carve corners for new face slots.
    memset(&own, 0, sizeof own);
    own.corner_store = corner_store_create();
}

// For a mesh of a loaded model, mesh points into the Scene's mesh array and the spare record stays
// unused; holding the shared_ptr keeps that Scene alive as long as this handle.
proxy_3ds_mesh::proxy_3ds_mesh(std::shared_ptr<Scene> loaded, int index)
    : mesh(&loaded->meshes[index]), ownsMesh(false), scene(std::move(loaded)) {
    memset(&own, 0, sizeof own);
    // Capacities start at the current counts, so the first reserve beyond them reallocates the
    // model's own arrays.
    vertexCapacity = mesh->vertex_count;
    faceCapacity = mesh->face_count;
}

proxy_3ds_mesh::~proxy_3ds_mesh() {
    // Each store in borrowed was retained once when it was added, so one release per entry
    // balances it.
    for (CornerStore* store : borrowed) corner_store_release(store);
    if (ownsMesh) mesh_free_contents(&own);
}

void proxy_3ds_mesh::growVertices(int capacity) {
    Vertex* vertices = (Vertex*)realloc(mesh->vertices, sizeof(Vertex) * (size_t)capacity);
    if (!vertices) fatalError("proxy_3ds_mesh: out of memory");
    // Only the slots between the old and new capacity are zeroed: growing from 4 to 10 clears
    // slots 4 to 9.
    memset(vertices + vertexCapacity, 0, sizeof(Vertex) * (size_t)(capacity - vertexCapacity));
    mesh->vertices = vertices;
    vertexCapacity = capacity;
}

void proxy_3ds_mesh::growFaces(int capacity) {
    Face* faces = (Face*)realloc(mesh->faces, sizeof(Face) * (size_t)capacity);
    if (!faces) fatalError("proxy_3ds_mesh: out of memory");
    int added = capacity - faceCapacity;
    // One block serves all new slots: going from 4 to 10 faces takes 18 corners, and slot 4 + i
    // gets corners 3i to 3i + 2.
    Corner* corners = corner_store_alloc(mesh->corner_store, (size_t)added * 3);
    for (int i = 0; i < added; i++) {
        Face& face = faces[faceCapacity + i];
        memset(&face, 0, sizeof face);
        face.corner_count = 3;
        face.corners = corners + 3 * i;
        face.tag = -1;
    }
    mesh->faces = faces;
    faceCapacity = capacity;
}

void proxy_3ds_mesh::ReserveVertices(int count) {
    // A count of 5 on capacity 4 grows to 10; a count of 4 changes nothing.
    if (count > vertexCapacity) growVertices(count * 2);
}

void proxy_3ds_mesh::ReserveFaces(int count) {
    if (count > faceCapacity) growFaces(count * 2);
}

void proxy_3ds_mesh::SetVertexCount(int count) {
    ReserveVertices(count);
    // Shrinking frees nothing, and slots above the old count are reused with whatever they still
    // hold.
    mesh->vertex_count = count;
}

void proxy_3ds_mesh::SetFaceCount(int count) {
    ReserveFaces(count);
    mesh->face_count = count;
}

void proxy_3ds_mesh::CopyFrom(proxy_3ds_mesh& other) {
    if (&other == this) return;
    const Mesh* from = other.mesh;
    // This grows to one and a half times the source count, not twice as the reserve calls do.
    if (vertexCapacity < from->vertex_count) growVertices(from->vertex_count + from->vertex_count / 2);
    if (faceCapacity < from->face_count) growFaces(from->face_count + from->face_count / 2);
    if (from->vertex_count) memcpy(mesh->vertices, from->vertices, sizeof(Vertex) * (size_t)from->vertex_count);
    if (from->face_count) memcpy(mesh->faces, from->faces, sizeof(Face) * (size_t)from->face_count);
    mesh->vertex_count = from->vertex_count;
    mesh->face_count = from->face_count;
    // The copied face records still point at corners in the other mesh's store, so that store is
    // retained to outlive the other handle.
    corner_store_retain(from->corner_store);
    borrowed.push_back(from->corner_store);
}

void proxy_3ds_mesh::SplitFaces(proxy_3ds_mesh& target) {
    if (&target == this) fatalError("proxy_3ds_mesh::SplitFaces : a mesh cannot be split into itself");
    int faceCount = mesh->face_count;
    if ((long)faceCount * 3 > MODEL_MAX_VERTICES)
        fatalError("proxy_3ds_mesh::SplitFaces : %d faces need more than %d vertices", faceCount,
                   MODEL_MAX_VERTICES);
    target.SetVertexCount(faceCount * 3);
    target.SetFaceCount(faceCount);
    corner_store_retain(mesh->corner_store);
    // The copied records in target point at this mesh's corners, so this store must stay alive
    // with target.
    target.borrowed.push_back(mesh->corner_store);
    for (int i = 0; i < faceCount; i++) {
        Face& face = mesh->faces[i];
        Face& out = target.mesh->faces[i];
        Vertex* v = &target.mesh->vertices[3 * i];
        if (face.corner_count >= 3) {
            out = face;
            out.corner_count = 3;
            for (int k = 0; k < 3; k++) {
                // The vertex is read through the old index before that corner is renumbered;
                // swapping the two lines would copy vertex 3i + k instead.
                v[k] = mesh->vertices[face.corners[k].vertex];
                face.corners[k].vertex = (uint16_t)(3 * i + k);
            }
        } else {
            // These corners come from target's own store, so this mesh's short face is left
            // unchanged.
            Corner* corners = corner_store_alloc(target.mesh->corner_store, 3);
            out = face;
            out.corner_count = 3;
            out.corners = corners;
            for (int k = 0; k < 3; k++) {
                memset(&v[k], 0, sizeof(Vertex));
                corners[k].vertex = (uint16_t)(3 * i + k);
            }
        }
        // The normal is (v1 − v0) × (v2 − v0): for v0 = (0,0,0), v1 = (1,0,0) and v2 = (0,1,0), a
        // = (1,0,0), b = (0,1,0), so n = (0,0,1) with length 1.
        float a[3], b[3], n[3];
        for (int k = 0; k < 3; k++) {
            a[k] = v[1].position[k] - v[0].position[k];
            b[k] = v[2].position[k] - v[0].position[k];
        }
        n[0] = a[1] * b[2] - a[2] * b[1];
        n[1] = a[2] * b[0] - a[0] * b[2];
        n[2] = a[0] * b[1] - a[1] * b[0];
        float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // A degenerate triangle, such as the zero-filled one, keeps its near-zero normal unscaled.
        if (length > 0.000001f)
            for (int k = 0; k < 3; k++) n[k] /= length;
        memcpy(out.normal, n, sizeof n);
        for (int k = 0; k < 3; k++) memcpy(v[k].normal, n, sizeof n);
    }
}

void proxy_3ds_mesh::GetUV(int vertex, float* u, float* v) const {
    // Each call scans every face, so its cost grows with the face count.
    for (int f = 0; f < mesh->face_count; f++) {
        const Face& face = mesh->faces[f];
        int corners = face.corner_count < 3 ? face.corner_count : 3;
        for (int k = 0; k < corners; k++)
            if (face.corners[k].vertex == vertex) {
                *u = face.corners[k].u;
                *v = face.corners[k].v;
                return;
            }
    }
    fatalError("proxy_3ds_mesh::GetUV : Invalid index");
}

// ---- public: MeshScene and load_scene_mesh ----

MeshScene::MeshScene(const char* path) {
    Scene* loaded = model_load_owned(path);
    if (!loaded) fatalError("MeshScene: Error loading '%s'", path);
    // scene_free runs once the last handle and this object have let go of the model.
    scene = std::shared_ptr<Scene>(loaded, scene_free);
    // Each handle holds its own reference to the model, so a handle stays usable after the
    // MeshScene is gone.
    for (int i = 0; i < loaded->mesh_count; i++) meshes.push_back(std::make_shared<proxy_3ds_mesh>(scene, i));
}

proxy_3ds_mesh_handle MeshScene::GetMesh(int index) {
    if (index < 0 || index >= (int)meshes.size()) fatalError("invalid index in GetMesh");
    return meshes[index];
}

proxy_3ds_mesh_handle load_scene_mesh(const char* path, int index) {
    Scene* loaded = model_load_owned(path);
    if (!loaded || index < 0 || index >= loaded->mesh_count) {
        // The model is freed before the fatal error; a load failure and a bad index report the
        // same message.
        scene_free(loaded);
        fatalError("Model index %d not found in scene '%s'", index, path);
    }
    return std::make_shared<proxy_3ds_mesh>(std::shared_ptr<Scene>(loaded, scene_free), index);
}
