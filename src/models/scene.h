// models/scene.h: the in-memory model (Scene, Mesh, Face, Corner, Vertex,
// Material) and the model store that loads .3ds and .lwo files into it.
//
// Scenes are plain records allocated with malloc. A Scene from model_load is
// recorded in the section holdings (kernel/holdings.h): it lives until no
// section holds it any more; one from model_load_owned belongs to the caller,
// who frees it with scene_free.
#pragma once
#include <cstddef>
#include <cstdint>

enum {
    MODEL_CACHE_SIZE = 64,
    SCENE_KIND_3DS = 1,
    SCENE_KIND_LWO = 2,
    MODEL_MAX_VERTICES = 65536,   // corner vertex indices are 16 bits
    MODEL_ERROR_SIZE = 256,
};

struct Material {
    Material* next;
    char* name;
    char* map_file;           // texture file name, null when none
    int texture;              // before model_upload_tex: non-zero flag (LightWave: clip index); after: table index
    float ambient[3];         // LightWave: the surface colour
    float diffuse[3];
    float specular[3];
    float shininess;
    float shininess_strength;
    float transparency;       // 0 = opaque
    unsigned char two_sided;
    uint16_t map_tiling;
    float map_u_scale, map_v_scale;
    float map_u_offset, map_v_offset, map_rotation;
};

struct Corner {
    uint16_t vertex;
    float u, v;
};

struct Face {
    uint16_t corner_count;    // 3 for 3DS faces; 0 marks a polygon that was dropped as invalid
    Corner* corners;
    uint16_t flags;
    float normal[3];
    Material* material;
    int32_t tag;              // LightWave surface tag index, -1 when none
};

struct Vertex {
    float position[3];
    float face_weight;        // face count while normals are summed, then 1 / count
    float normal[3];
    float tangent[3];
    float binormal[3];
    float light_vector[3];    // written by the bump render mode
};

// One texture-coordinate list. 3DS: entry i belongs to vertex i. LightWave:
// each entry names its vertex, and for per-polygon maps its polygon.
struct UvEntry {
    float u, v;
    uint32_t vertex;
    uint32_t polygon;
};

struct UvMap {
    UvMap* next;
    int count;
    int per_polygon;          // set for LightWave VMAD maps
    UvEntry* entries;
};

// Corner arrays are carved from blocks held by a reference-counted store, so
// that edited meshes may share corner arrays with the mesh they came from.
struct CornerBlock;
struct CornerStore {
    int refs;
    CornerBlock* blocks;
};

struct Mesh {
    char* name;
    int face_count;           // opaque faces
    int vertex_count;
    int uv_map_count;
    Face* faces;
    Vertex* vertices;
    UvMap* uv_maps;           // newest first
    int transparent_face_count;
    Face* transparent_faces;
    unsigned char color_index;
    CornerStore* corner_store;   // owns the corner arrays made for this mesh
};

struct Tag {
    Tag* next;
    char* name;
    Material* material;
};

struct Clip {
    Clip* next;
    int index;
    char* file;
};

struct Scene {
    int kind;                 // SCENE_KIND_3DS or SCENE_KIND_LWO
    Material* materials;      // newest first
    int material_count;
    int tag_count;
    Tag* tags;                // newest first
    int clip_count;
    Clip* clips;              // newest first
    int mesh_count;
    Mesh* meshes;             // file order
    int transparent_mesh_count;
    int mesh_capacity;        // allocated slots of meshes
};

// ---- the model store ----

// Loads a .3ds or .lwo file through the archive-aware file layer. During the
// loading phase with shared = 1 a file already loaded (name compared ignoring
// case) gives the same Scene. Returns null when the file cannot be opened or
// is neither format; a damaged file of a known format is a fatal error.
Scene* model_load(const char* path, int shared);
// The same without sharing or holdings: the caller owns the Scene.
Scene* model_load_owned(const char* path);
// Loads the textures of every material that has one, from prefix + map_file.
void model_upload_tex(Scene* scene, const char* prefix);
// Face normals, vertex normals, tangents and binormals; adds to what the
// vertices hold.
void model_compute_normals(Scene* scene);

// ---- reading without the file layer (tools, tests, fuzzing) ----

enum ModelReadResult {
    MODEL_READ_OK = 0,
    MODEL_READ_NOT_MINE = 1,    // not this reader's format
    MODEL_READ_DAMAGED = 2,     // the format is right but the data is not; error text set
};

// The two readers. On MODEL_READ_OK *out holds a new Scene (not yet prepared).
ModelReadResult model3ds_read(const unsigned char* data, size_t size, Scene** out, char* error,
                              size_t error_size);
ModelReadResult lwo_read(const unsigned char* data, size_t size, Scene** out, char* error,
                         size_t error_size);
// Both readers, then the geometry preparation. Null when no reader accepts
// the bytes; error is empty then for an unknown format, set for a damaged one.
Scene* model_read_memory(const unsigned char* data, size_t size, char* error, size_t error_size);
// Normals and tangents, then transparent faces moved out of the opaque lists.
void model_prepare(Scene* scene);

// ---- record helpers ----

Scene* scene_create();
void scene_free(Scene* scene);
Mesh* scene_add_mesh(Scene* scene);        // appends a zero-filled mesh
Material* material_create();               // defaults set, not linked
Corner* corner_store_alloc(CornerStore* store, size_t count);   // zero-filled
CornerStore* corner_store_create();
void corner_store_retain(CornerStore* store);
void corner_store_release(CornerStore* store);
// Frees a mesh's own arrays, lists and corner store (not the record itself).
void mesh_free_contents(Mesh* mesh);

// The number of scenes in the store's cache (for tests).
int model_cache_count();
