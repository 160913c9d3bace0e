// models/lwo.cpp: the LightWave object (LWO2) reader.
// Owns:     nothing between calls
// Not here: geometry preparation and the cache (model_store.cpp)
// Errors:   none of its own: a file that is not FORM/LWO2 is refused, and
//           damaged data inside one reads with defined values (below)
//
// Values are big-endian. Every read is bounded by the chunk it belongs to
// (itself cut at the end of the file): a read past that end yields all bits
// set (U1 255, U2/U4/VX -1, F4 -1.0) and still moves the position, so every
// loop that runs "to the end of the chunk" stops.
// Chunks and sub-chunks of an odd size skip the pad byte that follows them.
// Geometry chunks before the first LAYR go to an implicit first layer.
// Polygons naming a point the layer does not have (or one past the 16-bit
// corner range) keep their place in the numbering but lose their corners.

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/messages.h"
#include "models/scene.h"

// ---- constants and types ----

static constexpr uint32_t id4(const char* s) {
    return ((uint32_t)(unsigned char)s[0] << 24) | ((uint32_t)(unsigned char)s[1] << 16) |
           ((uint32_t)(unsigned char)s[2] << 8) | (uint32_t)(unsigned char)s[3];
}

enum : uint32_t {
    ID_FORM = id4("FORM"),
    ID_LWO2 = id4("LWO2"),
    ID_LAYR = id4("LAYR"),
    ID_PNTS = id4("PNTS"),
    ID_POLS = id4("POLS"),
    ID_FACE = id4("FACE"),
    ID_PTAG = id4("PTAG"),
    ID_SURF = id4("SURF"),
    ID_TAGS = id4("TAGS"),
    ID_CLIP = id4("CLIP"),
    ID_STIL = id4("STIL"),
    ID_VMAP = id4("VMAP"),
    ID_VMAD = id4("VMAD"),
    ID_TXUV = id4("TXUV"),
    ID_COLR = id4("COLR"),
    ID_DIFF = id4("DIFF"),
    ID_GLOS = id4("GLOS"),
    ID_BLOK = id4("BLOK"),
    ID_IMAG = id4("IMAG"),
};

static const uint32_t PAST_END = 0xFFFFFFFFu;

// A bounded big-endian cursor over [pos, end).
struct Cursor {
    const unsigned char* data;
    size_t pos;
    size_t end;

    bool more() const { return pos < end; }
    bool fits(size_t n) const { return pos < end && end - pos >= n; }
    unsigned u1() {
        if (!fits(1)) return pos++, 255u;
        return data[pos++];
    }
    uint32_t u2() {
        if (!fits(2)) return pos += 2, PAST_END;
        uint32_t v = (uint32_t)data[pos] << 8 | data[pos + 1];
        pos += 2;
        return v;
    }
    uint32_t u4() {
        if (!fits(4)) return pos += 4, PAST_END;
        const unsigned char* p = data + pos;
        pos += 4;
        return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    }
    float f4() {
        if (!fits(4)) return pos += 4, -1.0f;
        uint32_t bits = u4();
        float f;
        memcpy(&f, &bits, sizeof f);
        return f;
    }
    uint32_t vx() {
        if (!fits(1)) return pos += 2, PAST_END;
        if (data[pos] != 0xFF) return u2();
        uint32_t v = u4();
        return v == PAST_END ? PAST_END : (v & 0x00FFFFFF);
    }
    // Zero-terminated text padded to an even length; a text cut by the end
    // of the chunk keeps what is there.
    char* s0() {
        size_t start = pos < end ? pos : end;
        const void* zero = memchr(data + start, 0, end - start);
        size_t length = zero ? (size_t)((const unsigned char*)zero - (data + start)) : end - start;
        char* text = (char*)malloc(length + 1);
        if (!text) fatalError("model_load: out of memory");
        memcpy(text, data + start, length);
        text[length] = 0;
        pos = start + length + 1;
        if ((length + 1) & 1) pos++;
        return text;
    }
};

struct LwoReader {
    const unsigned char* data;
    Scene* scene;
    int current;   // index of the current mesh, -1 before the first
};

// ---- static helpers ----

// Layers become meshes with an empty name.
static void addLayer(LwoReader& r) {
    Mesh* mesh = scene_add_mesh(r.scene);
    mesh->name = (char*)calloc(1, 1);
    if (!mesh->name) fatalError("model_load: out of memory");
    r.current = r.scene->mesh_count - 1;
}

static Mesh* currentMesh(LwoReader& r) {
    if (r.current < 0) addLayer(r);
    return &r.scene->meshes[r.current];
}

// Chunks and sub-chunks of an odd size are followed by one pad byte, which
// their size does not count.
static size_t padded(uint32_t size) { return (size_t)size + (size & 1); }

// The cursor over a chunk of `size` bytes at `start`, cut at its parent's end.
static Cursor sub(const Cursor& parent, size_t start, uint32_t size) {
    Cursor c = {parent.data, start, parent.end};
    if (start >= parent.end)
        c.pos = parent.end;
    else if (size < parent.end - start)
        c.end = start + size;
    return c;
}

// ---- chunks ----

static void readPoints(LwoReader& r, Cursor c) {
    Mesh* mesh = currentMesh(r);
    size_t count = (c.end - c.pos) / 12;
    if (count > MODEL_MAX_VERTICES) count = MODEL_MAX_VERTICES;
    free(mesh->vertices);
    mesh->vertices = (Vertex*)calloc(count ? count : 1, sizeof(Vertex));
    if (!mesh->vertices) fatalError("model_load: out of memory");
    mesh->vertex_count = (int)count;
    for (size_t i = 0; i < count; i++) {
        float* position = mesh->vertices[i].position;
        position[0] = c.f4();
        position[1] = c.f4();
        position[2] = c.f4();
    }
}

static void readPolygons(LwoReader& r, Cursor c) {
    Mesh* mesh = currentMesh(r);
    if (c.u4() != ID_FACE) return;
    size_t first = c.pos;
    size_t count = 0, corners = 0;
    while (c.more()) {
        unsigned n = c.u2() & 0x3FF;
        for (unsigned k = 0; k < n; k++) c.vx();
        count++;
        corners += n;
    }
    free(mesh->faces);
    mesh->faces = (Face*)calloc(count ? count : 1, sizeof(Face));
    if (!mesh->faces) fatalError("model_load: out of memory");
    mesh->face_count = (int)count;
    Corner* block = corner_store_alloc(mesh->corner_store, corners);
    c.pos = first;
    for (size_t i = 0; i < count; i++) {
        Face& face = mesh->faces[i];
        unsigned n = c.u2() & 0x3FF;
        face.corner_count = (uint16_t)n;
        face.corners = n ? block : nullptr;
        face.tag = -1;
        bool valid = true;
        for (unsigned k = 0; k < n; k++) {
            uint32_t index = c.vx();
            if (index >= (uint32_t)mesh->vertex_count) valid = false;
            block[k].vertex = (uint16_t)index;
        }
        block += n;
        if (!valid) face.corner_count = 0;
    }
}

static void readPolygonTags(LwoReader& r, Cursor c) {
    if (r.current < 0) return;
    Mesh* mesh = &r.scene->meshes[r.current];
    if (mesh->face_count == 0) return;
    size_t size = c.end - c.pos;
    if (c.u4() != ID_SURF || size <= 4) return;
    while (c.more()) {
        uint32_t polygon = c.vx();
        uint32_t tag = c.vx();
        if (polygon < (uint32_t)mesh->face_count) mesh->faces[polygon].tag = (int32_t)tag;
    }
}

static void readTags(LwoReader& r, Cursor c) {
    while (c.more()) {
        Tag* tag = (Tag*)calloc(1, sizeof(Tag));
        if (!tag) fatalError("model_load: out of memory");
        tag->name = c.s0();
        tag->next = r.scene->tags;
        r.scene->tags = tag;
        r.scene->tag_count++;
    }
}

static void readSurface(LwoReader& r, Cursor c) {
    Material* m = material_create();
    m->next = r.scene->materials;
    r.scene->materials = m;
    r.scene->material_count++;
    m->name = c.s0();
    // The source surface this one was derived from: usually empty, but other
    // tools write a name here. Its sub-chunks were already copied into ours.
    free(c.s0());
    while (c.more()) {
        uint32_t id = c.u4();
        uint32_t size = c.u2();
        size_t start = c.pos;
        Cursor s = sub(c, start, size);
        if (id == ID_COLR) {
            m->ambient[0] = s.f4();
            m->ambient[1] = s.f4();
            m->ambient[2] = s.f4();
        } else if (id == ID_DIFF) {
            float d = s.f4();
            for (int k = 0; k < 3; k++) m->diffuse[k] = d * m->ambient[k];
        } else if (id == ID_GLOS) {
            float g = s.f4();
            for (int k = 0; k < 3; k++) m->specular[k] = g * m->ambient[k];
        } else if (id == ID_BLOK) {
            while (s.more()) {
                uint32_t bid = s.u4();
                uint32_t bsize = s.u2();
                size_t bstart = s.pos;
                if (bid == ID_IMAG) {
                    Cursor b = sub(s, bstart, bsize);
                    m->texture = (int)b.vx();
                }
                s.pos = bstart + padded(bsize);
            }
        }
        c.pos = start + padded(size);
    }
}

static void readClip(LwoReader& r, Cursor c) {
    uint32_t index = c.u4();
    uint32_t type = c.u4();
    c.u2();
    if (type != ID_STIL) return;
    Clip* clip = (Clip*)calloc(1, sizeof(Clip));
    if (!clip) fatalError("model_load: out of memory");
    clip->index = (int)index;
    clip->file = c.s0();
    clip->next = r.scene->clips;
    r.scene->clips = clip;
    r.scene->clip_count++;
}

static void readVertexMap(LwoReader& r, Cursor c, bool perPolygon) {
    Mesh* mesh = currentMesh(r);
    uint32_t type = c.u4();
    uint32_t dimension = c.u2();
    if (type != ID_TXUV || dimension != 2) return;
    free(c.s0());
    size_t first = c.pos;
    size_t count = 0;
    while (c.more()) {
        c.vx();
        if (perPolygon) c.vx();
        c.f4();
        c.f4();
        count++;
    }
    UvMap* map = (UvMap*)calloc(1, sizeof(UvMap));
    if (!map) fatalError("model_load: out of memory");
    map->entries = (UvEntry*)malloc(sizeof(UvEntry) * (count ? count : 1));
    if (!map->entries) fatalError("model_load: out of memory");
    map->count = (int)count;
    map->per_polygon = perPolygon;
    c.pos = first;
    for (size_t i = 0; i < count; i++) {
        UvEntry& e = map->entries[i];
        e.vertex = c.vx();
        e.polygon = perPolygon ? c.vx() : 0;
        e.u = c.f4();
        e.v = c.f4();
    }
    map->next = mesh->uv_maps;
    mesh->uv_maps = map;
    mesh->uv_map_count++;
}

// ---- resolving ----

static std::string lowerCase(const char* s) {
    std::string out(s);
    for (char& c : out) c = (char)tolower((unsigned char)c);
    return out;
}

// Lookups go through hash tables built newest first, so that a file with
// many tags, surfaces and clips still resolves in linear time.
static void resolveMaterials(Scene* scene) {
    std::unordered_map<std::string, Material*> byName;
    for (Material* m = scene->materials; m; m = m->next)
        if (m->name) byName.emplace(lowerCase(m->name), m);
    std::vector<Tag*> tagsInFileOrder(scene->tag_count);
    int i = scene->tag_count;
    for (Tag* t = scene->tags; t; t = t->next) {
        tagsInFileOrder[--i] = t;
        auto found = byName.find(lowerCase(t->name));
        t->material = found == byName.end() ? nullptr : found->second;
    }
    for (int mi = 0; mi < scene->mesh_count; mi++) {
        Mesh& mesh = scene->meshes[mi];
        for (int f = 0; f < mesh.face_count; f++) {
            Face& face = mesh.faces[f];
            if (face.tag >= 0 && face.tag < scene->tag_count) face.material = tagsInFileOrder[face.tag]->material;
        }
    }
    std::unordered_map<int, const Clip*> clips;
    for (const Clip* c = scene->clips; c; c = c->next) clips.emplace(c->index, c);
    for (Material* m = scene->materials; m; m = m->next) {
        if (m->texture == 0) continue;
        auto found = clips.find(m->texture);
        if (found == clips.end()) {
            m->texture = 0;
            continue;
        }
        const Clip* clip = found->second;
        size_t length = strlen(clip->file);
        m->map_file = (char*)malloc(length + 1);
        if (!m->map_file) fatalError("model_load: out of memory");
        memcpy(m->map_file, clip->file, length + 1);
    }
}

// Per-polygon entries first, then per-vertex ones; among maps the newest
// wins, inside a map the first entry.
static void resolveTexCoords(Mesh& mesh) {
    if (!mesh.uv_maps) return;
    std::vector<const UvEntry*> byVertex(mesh.vertex_count, nullptr);
    std::unordered_map<uint64_t, const UvEntry*> byPolygon;
    for (const UvMap* map = mesh.uv_maps; map; map = map->next) {
        for (int i = 0; i < map->count; i++) {
            const UvEntry& e = map->entries[i];
            if (e.vertex >= (uint32_t)mesh.vertex_count) continue;
            if (map->per_polygon)
                byPolygon.emplace((uint64_t)e.polygon << 32 | e.vertex, &e);
            else if (!byVertex[e.vertex])
                byVertex[e.vertex] = &e;
        }
    }
    for (int f = 0; f < mesh.face_count; f++) {
        Face& face = mesh.faces[f];
        for (int k = 0; k < face.corner_count; k++) {
            Corner& corner = face.corners[k];
            const UvEntry* e = nullptr;
            if (!byPolygon.empty()) {
                auto it = byPolygon.find((uint64_t)(uint32_t)f << 32 | corner.vertex);
                if (it != byPolygon.end()) e = it->second;
            }
            if (!e) e = byVertex[corner.vertex];
            if (e) {
                corner.u = 1.0f - e->u;
                corner.v = 1.0f - e->v;
            }
        }
    }
}

// A later PNTS chunk may have shrunk the points under polygons read before.
static void dropInvalidPolygons(Mesh& mesh) {
    for (int f = 0; f < mesh.face_count; f++) {
        Face& face = mesh.faces[f];
        for (int k = 0; k < face.corner_count; k++)
            if (face.corners[k].vertex >= mesh.vertex_count) {
                face.corner_count = 0;
                break;
            }
    }
}

// ---- public ----

ModelReadResult lwo_read(const unsigned char* data, size_t size, Scene** out, char* error, size_t error_size) {
    *out = nullptr;
    if (error_size) error[0] = 0;
    Cursor file = {data, 0, size};
    if (file.u4() != ID_FORM) return MODEL_READ_NOT_MINE;
    uint64_t formEnd = (uint64_t)file.u4() + 8;
    if (file.u4() != ID_LWO2) return MODEL_READ_NOT_MINE;
    if (formEnd > size) formEnd = size;   // a file cut short: stop at its end
    file.end = (size_t)formEnd;

    LwoReader r = {data, scene_create(), -1};
    while (file.fits(8)) {
        uint32_t id = file.u4();
        uint32_t chunkSize = file.u4();
        size_t start = file.pos;
        Cursor c = sub(file, start, chunkSize);
        switch (id) {
        case ID_LAYR: addLayer(r); break;
        case ID_PNTS: readPoints(r, c); break;
        case ID_POLS: readPolygons(r, c); break;
        case ID_PTAG: readPolygonTags(r, c); break;
        case ID_TAGS: readTags(r, c); break;
        case ID_SURF: readSurface(r, c); break;
        case ID_CLIP: readClip(r, c); break;
        case ID_VMAP: readVertexMap(r, c, false); break;
        case ID_VMAD: readVertexMap(r, c, true); break;
        default: break;
        }
        if (padded(chunkSize) >= file.end - start) break;
        file.pos = start + padded(chunkSize);
    }

    resolveMaterials(r.scene);
    for (int m = 0; m < r.scene->mesh_count; m++) {
        dropInvalidPolygons(r.scene->meshes[m]);
        resolveTexCoords(r.scene->meshes[m]);
    }
    r.scene->kind = SCENE_KIND_LWO;
    *out = r.scene;
    return MODEL_READ_OK;
}
