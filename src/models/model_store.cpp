// models/model_store.cpp: the model store: loading through the file layer,
// the scene cache, geometry preparation and material textures.
// Owns:     the cache of MODEL_CACHE_SIZE (file name, Scene) pairs
// Not here: the 3DS reader (model3ds.cpp), the LightWave reader (lwo.cpp),
//           the mesh editor (mesh_edit.cpp)
// Errors:   fatalError; damaged files and a full cache end the program

#include "models/scene.h"
#include "models/layers.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/texture.h"
#include "kernel/archive.h"
#include "kernel/holdings.h"
#include "kernel/kernel.h"
#include "kernel/messages.h"

// ---- module state ----

// Scales v to unit length; a zero vector stays as it is.
static void normalizeInPlace(float v[3]) {
    float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length == 0.0f) return;
    float inverse = 1.0f / length;
    v[0] *= inverse;
    v[1] *= inverse;
    v[2] *= inverse;
}

// Frees every record of a chain linked through `next`, each after
// freeFields(record) has freed what it owns.
template <typename Record, typename FreeFields>
static void freeChain(Record* record, FreeFields freeFields) {
    // next is read before the record is freed.
    while (record) {
        Record* next = record->next;
        freeFields(record);
        free(record);
        record = next;
    }
}

// written by: model_load during the loading phase, releaseScene / read by: model_load
static struct {
    // names[i] and scenes[i] form one entry; the first count entries are in use and releaseScene
    // keeps them packed.
    std::string names[MODEL_CACHE_SIZE];
    Scene* scenes[MODEL_CACHE_SIZE];
    int count;
} modelCache;

// ---- public: records ----

struct CornerBlock {
    CornerBlock* next;
    size_t count;
    Corner corners[1];
};

CornerStore* corner_store_create() {
    CornerStore* store = (CornerStore*)calloc(1, sizeof(CornerStore));
    if (!store) fatalError("model_load: out of memory");
    // The creator holds the first reference.
    store->refs = 1;
    return store;
}

void corner_store_retain(CornerStore* store) {
    if (store) store->refs++;
}

// Each retain needs one release; the last release frees every block and the store. Null is
// accepted.
void corner_store_release(CornerStore* store) {
    if (!store || --store->refs > 0) return;
    CornerBlock* block = store->blocks;
    while (block) {
        CornerBlock* next = block->next;
        free(block);
        block = next;
    }
    free(store);
}

Corner* corner_store_alloc(CornerStore* store, size_t count) {
    if (count == 0) return nullptr;
    // offsetof stops before the array, so the size is the header plus exactly count corners.
    // calloc zeroes them, so u and v start at 0.
    size_t bytes = offsetof(CornerBlock, corners) + count * sizeof(Corner);
    CornerBlock* block = (CornerBlock*)calloc(1, bytes);
    if (!block) fatalError("model_load: out of memory");
    block->count = count;
    block->next = store->blocks;
    store->blocks = block;
    return block->corners;
}

Scene* scene_create() {
    Scene* scene = (Scene*)calloc(1, sizeof(Scene));
    if (!scene) fatalError("model_load: out of memory");
    return scene;
}

// Capacity goes 4, 8, 16, ...; realloc may move the array, so Mesh pointers taken before a later
// add go stale. Each new mesh is zeroed and gets its own corner store.
Mesh* scene_add_mesh(Scene* scene) {
    if (scene->mesh_count == scene->mesh_capacity) {
        int capacity = scene->mesh_capacity ? scene->mesh_capacity * 2 : 4;
        Mesh* meshes = (Mesh*)realloc(scene->meshes, sizeof(Mesh) * capacity);
        if (!meshes) fatalError("model_load: out of memory");
        scene->meshes = meshes;
        scene->mesh_capacity = capacity;
    }
    Mesh* mesh = &scene->meshes[scene->mesh_count++];
    memset(mesh, 0, sizeof(Mesh));
    mesh->corner_store = corner_store_create();
    return mesh;
}

Material* material_create() {
    Material* m = (Material*)calloc(1, sizeof(Material));
    if (!m) fatalError("model_load: out of memory");
    // Defaults: mid-grey diffuse, shininess 1, map scales 1; everything else zero from calloc.
    m->diffuse[0] = m->diffuse[1] = m->diffuse[2] = 0.7f;
    m->shininess = 1.0f;
    m->map_u_scale = m->map_v_scale = 1.0f;
    return m;
}

void mesh_free_contents(Mesh* mesh) {
    free(mesh->name);
    free(mesh->faces);
    free(mesh->transparent_faces);
    free(mesh->vertices);
    freeChain(mesh->uv_maps, [](UvMap* map) { free(map->entries); });
    corner_store_release(mesh->corner_store);
    // The zeroed mesh holds only null pointers, which free and corner_store_release accept.
    memset(mesh, 0, sizeof(Mesh));
}

void scene_free(Scene* scene) {
    if (!scene) return;
    // Called before any mesh or material is freed.
    layers_scene_forget(scene);
    for (int i = 0; i < scene->mesh_count; i++) mesh_free_contents(&scene->meshes[i]);
    free(scene->meshes);
    freeChain(scene->materials, [](Material* m) {
        free(m->name);
        free(m->map_file);
    });
    freeChain(scene->tags, [](Tag* t) { free(t->name); });
    freeChain(scene->clips, [](Clip* c) { free(c->file); });
    free(scene);
}

// ---- public: geometry preparation ----

void model_compute_normals(Scene* scene) {
    // Vertex normals and weights are added into, so they must start at zero, as readVertices
    // leaves them.
    for (int m = 0; m < scene->mesh_count; m++) {
        Mesh& mesh = scene->meshes[m];
        Vertex* vertices = mesh.vertices;

        // Face normals, summed into the vertices of every corner. A face
        // whose first corners are collinear has no direction: it keeps a
        // zero normal and adds nothing, not even to the face count.
        for (int f = 0; f < mesh.face_count; f++) {
            Face& face = mesh.faces[f];
            if (face.corner_count < 3) continue;
            const float* p0 = vertices[face.corners[0].vertex].position;
            const float* p1 = vertices[face.corners[1].vertex].position;
            const float* p2 = vertices[face.corners[2].vertex].position;
            float ax = p1[0] - p0[0], ay = p1[1] - p0[1], az = p1[2] - p0[2];
            float bx = p2[0] - p0[0], by = p2[1] - p0[1], bz = p2[2] - p0[2];
            // Cross product of two edges: p0 (0,0,0), p1 (1,0,0), p2 (0,1,0) give (0,0,1).
            float nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
            float length = std::sqrt(nx * nx + ny * ny + nz * nz);
            // Written as !(length > 0) so NaN is caught as well as zero.
            if (!(length > 0.0f) || !std::isfinite(length)) {
                face.normal[0] = face.normal[1] = face.normal[2] = 0.0f;
                continue;
            }
            float inverse = 1.0f / length;
            nx *= inverse;
            ny *= inverse;
            nz *= inverse;
            face.normal[0] = nx;
            face.normal[1] = ny;
            face.normal[2] = nz;
            for (int c = 0; c < face.corner_count; c++) {
                Vertex& v = vertices[face.corners[c].vertex];
                v.normal[0] += nx;
                v.normal[1] += ny;
                v.normal[2] += nz;
                v.face_weight += 1.0f;
            }
        }

        // Vertex normals: the average of the face normals, not rescaled.
        for (int i = 0; i < mesh.vertex_count; i++) {
            Vertex& v = vertices[i];
            if (v.face_weight == 0.0f) continue;
            // face_weight now holds the reciprocal: a vertex shared by 3 faces ends with 1/3 and a
            // third of the summed normal.
            v.face_weight = 1.0f / v.face_weight;
            v.normal[0] *= v.face_weight;
            v.normal[1] *= v.face_weight;
            v.normal[2] *= v.face_weight;
            memset(v.tangent, 0, sizeof v.tangent);
            memset(v.binormal, 0, sizeof v.binormal);
        }

        // Tangents and binormals from the texture coordinates of triangles;
        // the last triangle in face order wins for a shared vertex.
        if (mesh.uv_map_count == 0) continue;
        for (int f = 0; f < mesh.face_count; f++) {
            const Face& face = mesh.faces[f];
            if (face.corner_count != 3) continue;
            const Corner* c = face.corners;
            const float* p0 = vertices[c[0].vertex].position;
            const float* p1 = vertices[c[1].vertex].position;
            const float* p2 = vertices[c[2].vertex].position;
            float ds1 = c[1].u - c[0].u, dt1 = c[1].v - c[0].v;
            float ds2 = c[2].u - c[0].u, dt2 = c[2].v - c[0].v;
            float det = ds1 * dt2 - dt1 * ds2;
            // A near-zero determinant means the texture coordinates of the triangle are collinear,
            // so no tangent can be derived; the triangle is skipped.
            if (!(std::fabs(det) > 0.00001f)) continue;
            float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
            float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
            float tangent[3], binormal[3];
            float inverse = 1.0f / det;
            for (int k = 0; k < 3; k++) {
                tangent[k] = (e1[k] * dt2 - e2[k] * dt1) * inverse;
                binormal[k] = (e2[k] * ds1 - e1[k] * ds2) * inverse;
            }
            for (int k = 0; k < 3; k++) {
                Vertex& v = vertices[c[k].vertex];
                memcpy(v.tangent, tangent, sizeof tangent);
                memcpy(v.binormal, binormal, sizeof binormal);
            }
        }
        // Vertices that got no tangent keep a zero vector, which normalizeInPlace leaves
        // unchanged.
        for (int i = 0; i < mesh.vertex_count; i++) {
            Vertex& v = vertices[i];
            normalizeInPlace(v.tangent);
            normalizeInPlace(v.binormal);
        }
    }
}

// Moves the faces whose material is see-through into transparent_faces,
// keeping the order of both lists.
static void separateTransparentFaces(Scene* scene) {
    // Counts only meshes with at least one moved face.
    scene->transparent_mesh_count = 0;
    for (int m = 0; m < scene->mesh_count; m++) {
        Mesh& mesh = scene->meshes[m];
        int transparent = 0;
        for (int f = 0; f < mesh.face_count; f++) {
            const Material* mat = mesh.faces[f].material;
            if (mat && mat->transparency != 0.0f) transparent++;
        }
        if (transparent == 0) continue;
        // First pass sizes the array; the second partitions in place. Faces T,O,T,O leave faces
        // O,O and transparent T,T. The faces allocation keeps its old size; only face_count
        // shrinks.
        Face* moved = (Face*)malloc(sizeof(Face) * transparent);
        if (!moved) fatalError("model_load: out of memory");
        int kept = 0, out = 0;
        for (int f = 0; f < mesh.face_count; f++) {
            const Material* mat = mesh.faces[f].material;
            if (mat && mat->transparency != 0.0f)
                moved[out++] = mesh.faces[f];
            else
                mesh.faces[kept++] = mesh.faces[f];
        }
        free(mesh.transparent_faces);
        mesh.transparent_faces = moved;
        mesh.transparent_face_count = transparent;
        mesh.face_count = kept;
        scene->transparent_mesh_count++;
    }
}

void model_prepare(Scene* scene) {
    // Normals first, so transparent faces still get their normals and add to the vertex normals
    // before being moved.
    model_compute_normals(scene);
    separateTransparentFaces(scene);
}

// ---- public: loading ----

Scene* model_read_memory(const unsigned char* data, size_t size, char* error, size_t error_size) {
    if (error_size) error[0] = 0;
    Scene* scene = nullptr;
    // The 3DS reader is tried first; only a file it does not claim goes to the LightWave reader. A
    // damaged 3DS file is not retried.
    ModelReadResult r = model3ds_read(data, size, &scene, error, error_size);
    if (r == MODEL_READ_NOT_MINE) r = lwo_read(data, size, &scene, error, error_size);
    if (r != MODEL_READ_OK) return nullptr;
    model_prepare(scene);
    return scene;
}

// Frees a scene no section holds any more, and forgets it in the cache.
static void releaseScene(uintptr_t handle) {
    // Removing the entry shifts the later ones down, keeping order and packing; a scene not in the
    // cache is only freed.
    Scene* scene = (Scene*)handle;
    for (int i = 0; i < modelCache.count; i++) {
        if (modelCache.scenes[i] != scene) continue;
        for (int j = i + 1; j < modelCache.count; j++) {
            modelCache.names[j - 1] = modelCache.names[j];
            modelCache.scenes[j - 1] = modelCache.scenes[j];
        }
        modelCache.count--;
        break;
    }
    scene_free(scene);
}

static Scene* loadScene(const char* path, int shared, bool held) {
    // Sharing only when shared is exactly 1 and only during the loading phase; paths match without
    // regard to case.
    bool sharing = shared == 1 && dkernel.playState == PLAY_LOADING;
    if (sharing) {
        for (int i = 0; i < modelCache.count; i++) {
            if (strcasecmp(modelCache.names[i].c_str(), path) == 0) {
                // A cache hit takes one more hold on the same scene, so each holder causes one
                // release.
                holdings_take(releaseScene, (uintptr_t)modelCache.scenes[i]);
                return modelCache.scenes[i];
            }
        }
    }
    // The file's bytes go before a refusal: in slave mode the error jumps
    // out of this frame without running its destructors.
    char error[MODEL_ERROR_SIZE];
    Scene* scene;
    {
        std::vector<unsigned char> bytes;
        // A file that cannot be read gives nullptr without a fatal error.
        if (!arc_read_file(path, bytes)) return nullptr;
        scene = model_read_memory(bytes.data(), bytes.size(), error, sizeof error);
    }
    if (!scene) {
        // Reader text ends the program; a failure without text returns nullptr.
        if (error[0]) fatalError("model_load: '%s': %s", path, error);
        return nullptr;
    }
    if (sharing) {
        if (modelCache.count >= MODEL_CACHE_SIZE)
            fatalError("Too many 3ds scenes. Only %i simultaneous scenes are supported.", MODEL_CACHE_SIZE);
        modelCache.names[modelCache.count] = path;
        modelCache.scenes[modelCache.count] = scene;
        modelCache.count++;
    }
    // model_load_owned passes false and shared 0, so its scene is neither cached nor held and must
    // be freed by the caller.
    if (held) holdings_take(releaseScene, (uintptr_t)scene);
    return scene;
}

Scene* model_load(const char* path, int shared) { return loadScene(path, shared, true); }

Scene* model_load_owned(const char* path) { return loadScene(path, 0, false); }

int model_cache_count() { return modelCache.count; }

void model_upload_tex(Scene* scene, const char* prefix) {
    if (!scene) return;
    for (Material* m = scene->materials; m; m = m->next) {
        if (m->texture == 0 || !m->map_file) continue;
        char path[256];
        // A null prefix counts as empty; prefix "tex/" and map file "a.png" give "tex/a.png".
        int n = snprintf(path, sizeof path, "%s%s", prefix ? prefix : "", m->map_file);
        // snprintf returns the length it wanted, so 256 or more means the path was cut.
        if (n < 0 || n >= (int)sizeof path)
            fatalError("model_upload_tex: texture path longer than 255 characters: %s%s", prefix ? prefix : "",
                       m->map_file);
        trace("model_upload_tex: Uploading texture: %s\n", path);
        int index = tex_load(path, 1);
        tex_set_flags(index, 0);
        tex_upload(index, 1);
        // texture now holds the index returned by tex_load in place of the flag set by the reader.
        m->texture = index;
    }
}
