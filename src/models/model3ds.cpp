// models/model3ds.cpp: the 3DS chunk reader.
// Owns:     nothing between calls; every read is bounded by its chunk
// Not here: geometry preparation and the cache (model_store.cpp)
// Errors:   returns MODEL_READ_DAMAGED with a text; model_load makes it fatal
//
// The file is a tree of little-endian chunks (16-bit id, 32-bit length with
// the 6-byte header included). A chunk that claims to run past its parent is
// cut at the parent's end, so a file cut short in data the reader skips still
// loads; data the reader needs (counts, names, colours) must be whole.

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "kernel/messages.h"
#include "models/scene.h"

// ---- constants and types ----

enum {
    CHUNK_MAIN = 0x4D4D,
    CHUNK_EDITOR = 0x3D3D,
    CHUNK_OBJECT = 0x4000,
    CHUNK_TRIMESH = 0x4100,
    CHUNK_VERTICES = 0x4110,
    CHUNK_FACES = 0x4120,
    CHUNK_FACE_MATERIAL = 0x4130,
    CHUNK_TEXCOORDS = 0x4140,
    CHUNK_MESH_COLOR = 0x4165,
    CHUNK_MATERIAL = 0xAFFF,
    CHUNK_MAT_NAME = 0xA000,
    CHUNK_MAT_AMBIENT = 0xA010,
    CHUNK_MAT_DIFFUSE = 0xA020,
    CHUNK_MAT_SPECULAR = 0xA030,
    CHUNK_MAT_SHININESS = 0xA040,
    CHUNK_MAT_SHIN_STRENGTH = 0xA041,
    CHUNK_MAT_TRANSPARENCY = 0xA050,
    CHUNK_MAT_TWO_SIDED = 0xA081,
    CHUNK_MAT_TEXMAP = 0xA200,
    CHUNK_MAP_FILE = 0xA300,
    CHUNK_MAP_TILING = 0xA351,
    CHUNK_MAP_U_SCALE = 0xA354,
    CHUNK_MAP_V_SCALE = 0xA356,
    CHUNK_MAP_U_OFFSET = 0xA358,
    CHUNK_MAP_V_OFFSET = 0xA35A,
    CHUNK_MAP_ROTATION = 0xA35C,
    CHUNK_COLOR_F = 0x0010,
    CHUNK_COLOR_24 = 0x0011,
    CHUNK_LIN_COLOR_24 = 0x0012,
    CHUNK_LIN_COLOR_F = 0x0013,
    CHUNK_PERCENT_I = 0x0030,
    CHUNK_PERCENT_F = 0x0031,
    CHUNK_HEADER = 6,
    MAX_DEPTH = 32,   // nesting deeper than any real file; bounds the recursion
};

struct Reader {
    // Whole file in memory; every offset the reader functions take is an index into it, and each
    // must stay at or below size.
    const unsigned char* data;
    size_t size;
    Scene* scene;
    // Caller's message buffer, written by fail; when error_size is 0 no text is ever written.
    char* error;
    size_t error_size;
    // Lower-case name -> the newest material of that name, so that face
    // groups find their material without walking the list each time.
    std::unordered_map<std::string, Material*> materialsByName;
};

// Material names are keyed in lower case so face groups match them regardless of case: "Brick" and
// "BRICK" give the same key. The cast to unsigned char keeps bytes above 127 from reaching tolower
// as negative values.
static std::string lowerCase(const char* s) {
    std::string out(s);
    for (char& c : out) c = (char)tolower((unsigned char)c);
    return out;
}

// ---- static helpers ----

static unsigned readU16(const unsigned char* p) { return p[0] | (p[1] << 8); }
// Little-endian: bytes 06 00 00 00 give 6. Each byte is widened to uint32_t before shifting so the
// top byte's shift by 24 cannot overflow int.
static uint32_t readU32(const unsigned char* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
// memcpy moves the 32 bits unchanged into the float instead of reading through a cast pointer.
static float readF32(const unsigned char* p) {
    uint32_t bits = readU32(p);
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

static bool fail(Reader& r, const char* format, ...) VORLANT_PRINTF(2, 3);
// Always returns false, so a caller can both set the message and fail with `return fail(...)`.
// vsnprintf cuts a long message to fit the buffer.
static bool fail(Reader& r, const char* format, ...) {
    if (r.error_size) {
        va_list args;
        va_start(args, format);
        vsnprintf(r.error, r.error_size, format, args);
        va_end(args);
    }
    return false;
}

// Reads a zero-terminated name inside [pos, end) into a new string; pos
// moves past the terminator.
static bool readName(Reader& r, size_t& pos, size_t end, unsigned chunk, char** out) {
    // memchr searches only up to end, so a terminator outside the chunk counts as missing. The
    // caller's pos must not exceed end.
    const unsigned char* start = r.data + pos;
    const void* zero = memchr(start, 0, end - pos);
    if (!zero) return fail(r, "chunk 0x%04X at offset %zu: name without its terminating zero", chunk, pos);
    size_t length = (const unsigned char*)zero - start;
    // length + 1 makes room for the zero, which the memcpy copies along with the text.
    char* name = (char*)malloc(length + 1);
    if (!name) fatalError("model_load: out of memory");
    memcpy(name, start, length + 1);
    // Any earlier string in *out is freed and replaced, so a repeated name chunk does not leak;
    // the caller owns the new string.
    free(*out);
    *out = name;
    pos += length + 1;
    return true;
}

// Reads the count at pos and checks that count records of recordSize bytes
// follow inside the chunk.
static bool readCount(Reader& r, size_t& pos, size_t end, unsigned chunk, size_t recordSize, const char* what,
                      unsigned* count) {
    // The 16-bit count itself must be inside the chunk before it is read.
    if (end - pos < 2) return fail(r, "chunk 0x%04X at offset %zu: missing %s count", chunk, pos, what);
    *count = readU16(r.data + pos);
    pos += 2;
    // At most 65535 records of up to 12 bytes, so the product cannot overflow. With 3 vertices of
    // 12 bytes, 36 bytes must follow the count. The message reports pos - 2, the offset of the
    // count.
    if ((size_t)*count * recordSize > end - pos)
        return fail(r, "chunk 0x%04X at offset %zu: %u %s do not fit in its %zu bytes", chunk, pos - 2, *count, what,
                    end - pos);
    return true;
}

// Walks the chunks in [pos, end), calling handle(id, dataStart, chunkEnd).
template <typename Handler>
static bool forEachChunk(Reader& r, size_t pos, size_t end, Handler handle) {
    // Fewer than 6 bytes left cannot hold a header; such trailing bytes are ignored.
    while (end - pos >= CHUNK_HEADER) {
        unsigned id = readU16(r.data + pos);
        uint32_t length = readU32(r.data + pos + 2);
        // A length below the header size would leave pos where it is (length 0 never advances), so
        // it is rejected rather than looped on.
        if (length < CHUNK_HEADER)
            return fail(r, "chunk 0x%04X at offset %zu has the impossible length %u", id, pos, length);
        // Parent ends at 100, chunk at 90 claims 50 bytes: chunkEnd becomes 100 instead of 140.
        size_t chunkEnd = length > end - pos ? end : pos + length;
        // A handler returning false stops the walk at once and the failure travels up every level.
        if (!handle(id, pos + CHUNK_HEADER, chunkEnd)) return false;
        pos = chunkEnd;
    }
    return true;
}

// Returns true on failure, unlike the other helpers, so callers write `if (tooDeep(...)) return
// false`. Depth 0 is the main chunk's content; depth 33 is refused.
static bool tooDeep(Reader& r, size_t pos, int depth) {
    if (depth <= MAX_DEPTH) return false;
    fail(r, "chunks nested more than %d deep at offset %zu", MAX_DEPTH, pos);
    return true;
}

// ---- mesh rules ----

static bool readMeshChunks(Reader& r, Mesh* mesh, size_t pos, size_t end, int depth);

// Each record is three 32-bit floats. A second vertex chunk in the same object replaces the first
// array.
static bool readVertices(Reader& r, Mesh* mesh, size_t pos, size_t end) {
    unsigned count = 0;
    if (!readCount(r, pos, end, CHUNK_VERTICES, 12, "vertices", &count)) return false;
    free(mesh->vertices);
    // At least one element, so a count of 0 still gives a non-null array. calloc zeroes normals
    // and face_weight, which model_compute_normals adds into.
    mesh->vertices = (Vertex*)calloc(count ? count : 1, sizeof(Vertex));
    if (!mesh->vertices) fatalError("model_load: out of memory");
    mesh->vertex_count = (int)count;
    const unsigned char* p = r.data + pos;
    for (unsigned i = 0; i < count; i++, p += 12) {
        // File axes are turned: file (x, y, z) becomes (x, z, -y), e.g. (1, 2, 3) becomes (1, 3,
        // -2).
        float* position = mesh->vertices[i].position;
        position[0] = readF32(p);
        position[1] = readF32(p + 8);
        position[2] = -readF32(p + 4);
    }
    return true;
}

// Each record is three 16-bit vertex indices and 16-bit flags. Indices are not checked here;
// finishMeshes checks them after the whole file is read.
static bool readFaces(Reader& r, Mesh* mesh, size_t pos, size_t end, int depth) {
    unsigned count = 0;
    if (!readCount(r, pos, end, CHUNK_FACES, 8, "faces", &count)) return false;
    free(mesh->faces);
    mesh->faces = (Face*)malloc(sizeof(Face) * (count ? count : 1));
    if (!mesh->faces) fatalError("model_load: out of memory");
    mesh->face_count = (int)count;
    // The corners live in the mesh's corner store and are freed with it, never per face. For 0
    // faces this yields nullptr, but the loop then never runs.
    Corner* corners = corner_store_alloc(mesh->corner_store, (size_t)count * 3);
    const unsigned char* p = r.data + pos;
    for (unsigned i = 0; i < count; i++, p += 8) {
        Face& face = mesh->faces[i];
        Corner* c = corners + 3 * i;
        face.corner_count = 3;
        face.corners = c;
        c[0].vertex = (uint16_t)readU16(p);
        c[1].vertex = (uint16_t)readU16(p + 2);
        c[2].vertex = (uint16_t)readU16(p + 4);
        face.flags = (uint16_t)readU16(p + 6);
        face.normal[0] = face.normal[1] = face.normal[2] = 0.0f;
        // Faces start without material; a later face material chunk sets it.
        face.material = nullptr;
        face.tag = -1;
    }
    // Sub-chunks such as face material groups follow the face records inside the faces chunk, so
    // the walk resumes count * 8 bytes past the count.
    return readMeshChunks(r, mesh, pos + (size_t)count * 8, end, depth + 1);
}

// Only materials already read can be found. An unknown name leaves material null, so the listed
// faces are set to no material.
static bool readFaceMaterial(Reader& r, Mesh* mesh, size_t pos, size_t end) {
    char* name = nullptr;
    if (!readName(r, pos, end, CHUNK_FACE_MATERIAL, &name)) return false;
    auto found = r.materialsByName.find(lowerCase(name));
    Material* material = found == r.materialsByName.end() ? nullptr : found->second;
    free(name);
    unsigned count = 0;
    // readName has moved pos past the name, so the count of 16-bit face indices is read right
    // after it.
    if (!readCount(r, pos, end, CHUNK_FACE_MATERIAL, 2, "face indices", &count)) return false;
    const unsigned char* p = r.data + pos;
    for (unsigned i = 0; i < count; i++, p += 2) {
        unsigned face = readU16(p);
        // An index past the faces read so far names no face: it is ignored.
        if ((int)face < mesh->face_count) mesh->faces[face].material = material;
    }
    return true;
}

// Each record is a u and a v float; record i belongs to vertex i. Each chunk pushes a new map on
// the front of uv_maps, so the head is always the newest list, the one finishMeshes uses.
static bool readTexCoords(Reader& r, Mesh* mesh, size_t pos, size_t end) {
    unsigned count = 0;
    if (!readCount(r, pos, end, CHUNK_TEXCOORDS, 8, "texture coordinates", &count)) return false;
    UvMap* map = (UvMap*)calloc(1, sizeof(UvMap));
    if (!map) fatalError("model_load: out of memory");
    map->entries = (UvEntry*)malloc(sizeof(UvEntry) * (count ? count : 1));
    if (!map->entries) fatalError("model_load: out of memory");
    map->count = (int)count;
    const unsigned char* p = r.data + pos;
    for (unsigned i = 0; i < count; i++, p += 8) {
        map->entries[i].u = readF32(p);
        map->entries[i].v = readF32(p + 4);
        map->entries[i].vertex = i;
        map->entries[i].polygon = 0;
    }
    map->next = mesh->uv_maps;
    mesh->uv_maps = map;
    mesh->uv_map_count++;
    return true;
}

static bool readMeshChunks(Reader& r, Mesh* mesh, size_t pos, size_t end, int depth) {
    if (tooDeep(r, pos, depth)) return false;
    return forEachChunk(r, pos, end, [&](unsigned id, size_t data, size_t chunkEnd) {
        switch (id) {
        // A mesh chunk nested in an object adds its contents to the same mesh.
        case CHUNK_TRIMESH: return readMeshChunks(r, mesh, data, chunkEnd, depth + 1);
        case CHUNK_VERTICES: return readVertices(r, mesh, data, chunkEnd);
        // readFaces adds one to depth itself before walking its sub-chunks.
        case CHUNK_FACES: return readFaces(r, mesh, data, chunkEnd, depth);
        case CHUNK_FACE_MATERIAL: return readFaceMaterial(r, mesh, data, chunkEnd);
        case CHUNK_TEXCOORDS: return readTexCoords(r, mesh, data, chunkEnd);
        case CHUNK_MESH_COLOR:
            // The colour is a single byte; an empty chunk leaves color_index unchanged.
            if (chunkEnd > data) mesh->color_index = r.data[data];
            return true;
        default: return true;
        }
    });
}

// ---- material rules ----

// Colour sub-chunks; the last one read wins.
static bool readColor(Reader& r, unsigned parent, size_t pos, size_t end, float* rgb) {
    // Float colours are stored as read; 24-bit colours are scaled to 0..1, so 255 gives 1.0 and
    // 128 about 0.502. Other ids are skipped. With no colour sub-chunk rgb keeps its value, such
    // as the defaults from material_create. parent is used only in messages.
    return forEachChunk(r, pos, end, [&](unsigned id, size_t data, size_t chunkEnd) {
        size_t have = chunkEnd - data;
        const unsigned char* p = r.data + data;
        if (id == CHUNK_COLOR_F || id == CHUNK_LIN_COLOR_F) {
            if (have < 12) return fail(r, "chunk 0x%04X in 0x%04X at offset %zu: colour cut short", id, parent, data);
            rgb[0] = readF32(p);
            rgb[1] = readF32(p + 4);
            rgb[2] = readF32(p + 8);
        } else if (id == CHUNK_COLOR_24 || id == CHUNK_LIN_COLOR_24) {
            if (have < 3) return fail(r, "chunk 0x%04X in 0x%04X at offset %zu: colour cut short", id, parent, data);
            rgb[0] = p[0] / 255.0f;
            rgb[1] = p[1] / 255.0f;
            rgb[2] = p[2] / 255.0f;
        }
        return true;
    });
}

// Percentage sub-chunks; the last one read wins, 0 when there is none.
static bool readPercent(Reader& r, unsigned parent, size_t pos, size_t end, float* value) {
    *value = 0.0f;
    // The integer form is a signed count of hundredths: 50 gives 0.5, 0xFFFF gives -0.01. The
    // float form is stored unscaled. The 0 set first replaces material_create's default whenever
    // the chunk is present.
    return forEachChunk(r, pos, end, [&](unsigned id, size_t data, size_t chunkEnd) {
        size_t have = chunkEnd - data;
        const unsigned char* p = r.data + data;
        if (id == CHUNK_PERCENT_I) {
            if (have < 2) return fail(r, "chunk 0x%04X in 0x%04X at offset %zu: percentage cut short", id, parent, data);
            *value = (int16_t)readU16(p) * 0.01f;
        } else if (id == CHUNK_PERCENT_F) {
            if (have < 4) return fail(r, "chunk 0x%04X in 0x%04X at offset %zu: percentage cut short", id, parent, data);
            *value = readF32(p);
        }
        return true;
    });
}

// The texture map chunk is walked by this same function one level deeper, so map fields are
// accepted directly under the material as well.
static bool readMaterialChunks(Reader& r, Material* m, size_t pos, size_t end, int depth) {
    if (tooDeep(r, pos, depth)) return false;
    return forEachChunk(r, pos, end, [&](unsigned id, size_t data, size_t chunkEnd) {
        size_t have = chunkEnd - data;
        const unsigned char* p = r.data + data;
        // Shared by the float-valued map chunks; each needs at least 4 bytes.
        auto readFloat = [&](float* out) {
            if (have < 4) return fail(r, "chunk 0x%04X at offset %zu: value cut short", id, data);
            *out = readF32(p);
            return true;
        };
        switch (id) {
        case CHUNK_MAT_NAME: return readName(r, data, chunkEnd, id, &m->name);
        case CHUNK_MAT_AMBIENT: return readColor(r, id, data, chunkEnd, m->ambient);
        case CHUNK_MAT_DIFFUSE: return readColor(r, id, data, chunkEnd, m->diffuse);
        case CHUNK_MAT_SPECULAR: return readColor(r, id, data, chunkEnd, m->specular);
        case CHUNK_MAT_SHININESS: return readPercent(r, id, data, chunkEnd, &m->shininess);
        case CHUNK_MAT_SHIN_STRENGTH: return readPercent(r, id, data, chunkEnd, &m->shininess_strength);
        case CHUNK_MAT_TRANSPARENCY: return readPercent(r, id, data, chunkEnd, &m->transparency);
        // The chunk's presence alone sets the flag; its body is not read.
        case CHUNK_MAT_TWO_SIDED: m->two_sided = 1; return true;
        case CHUNK_MAT_TEXMAP: return readMaterialChunks(r, m, data, chunkEnd, depth + 1);
        case CHUNK_MAP_FILE:
            if (!readName(r, data, chunkEnd, id, &m->map_file)) return false;
            // A non-zero texture marks a named map file; model_upload_tex later overwrites it with
            // a texture index.
            m->texture = 1;
            return true;
        case CHUNK_MAP_TILING:
            if (have < 2) return fail(r, "chunk 0x%04X at offset %zu: value cut short", id, data);
            m->map_tiling = (uint16_t)readU16(p);
            return true;
        case CHUNK_MAP_U_SCALE: return readFloat(&m->map_u_scale);
        case CHUNK_MAP_V_SCALE: return readFloat(&m->map_v_scale);
        case CHUNK_MAP_U_OFFSET: return readFloat(&m->map_u_offset);
        case CHUNK_MAP_V_OFFSET: return readFloat(&m->map_v_offset);
        case CHUNK_MAP_ROTATION: return readFloat(&m->map_rotation);
        default: return true;
        }
    });
}

// ---- editor rules ----

static bool readEditorChunks(Reader& r, size_t pos, size_t end, int depth) {
    if (tooDeep(r, pos, depth)) return false;
    return forEachChunk(r, pos, end, [&](unsigned id, size_t data, size_t chunkEnd) {
        switch (id) {
        // An editor chunk inside an editor chunk is read as more of the same scene.
        case CHUNK_EDITOR: return readEditorChunks(r, data, chunkEnd, depth + 1);
        case CHUNK_OBJECT: {
            char* name = nullptr;
            // readName advances data past the name, so the mesh walk below starts at the first
            // sub-chunk. A name without its terminator fails before any mesh is added.
            if (!readName(r, data, chunkEnd, id, &name)) return false;
            // scene_add_mesh may move the mesh array, but nothing inside readMeshChunks adds
            // meshes, so this pointer stays valid for the walk.
            Mesh* mesh = scene_add_mesh(r.scene);
            mesh->name = name;
            return readMeshChunks(r, mesh, data, chunkEnd, depth + 1);
        }
        case CHUNK_MATERIAL: {
            Material* m = material_create();
            // The material is linked into the scene before its chunks are read, so scene_free
            // releases it even when reading fails.
            m->next = r.scene->materials;
            r.scene->materials = m;
            r.scene->material_count++;
            if (!readMaterialChunks(r, m, data, chunkEnd, depth + 1)) return false;
            // Registered only after all its chunks, and only when named; a later material whose
            // lower-cased name matches replaces the lookup entry, while both stay in the list.
            if (m->name) r.materialsByName[lowerCase(m->name)] = m;
            return true;
        }
        default: return true;
        }
    });
}

// Every corner index must name a vertex of its mesh; the corners take their
// texture coordinates from the mesh's newest list. A vertex past the end of
// a short list gets (0, 0).
static bool finishMeshes(Reader& r) {
    for (int m = 0; m < r.scene->mesh_count; m++) {
        Mesh& mesh = r.scene->meshes[m];
        const UvMap* map = mesh.uv_maps;
        const UvEntry* entries = map ? map->entries : nullptr;
        unsigned listed = map ? (unsigned)map->count : 0;
        unsigned vertexCount = (unsigned)mesh.vertex_count;
        for (int f = 0; f < mesh.face_count; f++) {
            Face& face = mesh.faces[f];
            for (int c = 0; c < face.corner_count; c++) {
                Corner& corner = face.corners[c];
                if (corner.vertex >= vertexCount)
                    return fail(r, "object '%s': face %d uses vertex %u but the object has %d vertices",
                                mesh.name ? mesh.name : "", f, corner.vertex, mesh.vertex_count);
                if (!map) continue;
                if (corner.vertex < listed) {
                    corner.u = entries[corner.vertex].u;
                    // v is flipped: a stored 0.25 becomes 0.75.
                    corner.v = 1.0f - entries[corner.vertex].v;
                } else {
                    corner.u = corner.v = 0.0f;
                }
            }
        }
    }
    return true;
}

// ---- public ----

ModelReadResult model3ds_read(const unsigned char* data, size_t size, Scene** out, char* error, size_t error_size) {
    *out = nullptr;
    // Cleared first so the test after a failure can tell whether a specific message was written.
    if (error_size) error[0] = 0;
    // Nothing is allocated yet, so NOT_MINE lets the caller try another reader.
    if (size < CHUNK_HEADER || readU16(data) != CHUNK_MAIN) return MODEL_READ_NOT_MINE;
    Reader r = {data, size, scene_create(), error, error_size, {}};
    uint32_t length = readU32(data + 2);
    if (length < CHUNK_HEADER) {
        fail(r, "main chunk has the impossible length %u", length);
        scene_free(r.scene);
        return MODEL_READ_DAMAGED;
    }
    // A main chunk claiming more than the buffer is cut at the buffer's end, matching the rule for
    // inner chunks.
    size_t end = length > size ? size : length;
    if (!readEditorChunks(r, CHUNK_HEADER, end, 0) || !finishMeshes(r)) {
        // Fallback text for a failure that left the buffer empty.
        if (error_size && !error[0]) snprintf(error, error_size, "damaged 3DS file");
        scene_free(r.scene);
        return MODEL_READ_DAMAGED;
    }
    r.scene->kind = SCENE_KIND_3DS;
    *out = r.scene;
    return MODEL_READ_OK;
}
