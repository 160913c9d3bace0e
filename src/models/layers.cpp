// models/layers.cpp: layer files and the render modes that draw a Scene
// Owns:     nothing global but a count of live layer records; layers belong to
//           the sections that load them (through the holdings ledger) or to the caller
// Not here: the Scene and its preparation (model_store.cpp), the textures (graphics/texture.cpp)
// Errors:   fatalError for an unopenable file, scriptError "%s (file '%s', line %d)" for a bad statement
//
// Decisions of this module:
// - flat and shaded give every material colour the alpha 1 - transparency, so
//   that transparent faces, drawn with (SRC_ALPHA, ONE_MINUS_SRC_ALPHA), show
//   through under lighting (the current colour is ignored while lit);
// - the texture of a cell layer is made one-dimensional (its first row,
//   unmipmapped): textures are loaded when their layer is complete, once its
//   mode is known; the strip is never shared with two-dimensional uses of the image;
// - the bump mode without an active camera lights from the eye at the origin.

#include "models/layers.h"

#include <GL/glew.h>
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "graphics/cubemap.h"
#include "graphics/rendertarget.h"
#include "graphics/shader.h"
#include "graphics/texture.h"
#include "kernel/archive.h"
#include "kernel/holdings.h"
#include "kernel/messages.h"
#include "platform/glcontext.h"
#include "kernel/parser.h"
#include "models/scene.h"
#include "sections/camera.h"

// ---- constants and types ----

namespace {

const char* const modeNames[LAYER_MODE_COUNT] = {
    "",       "vertexes", "wireframe", "color",   "flat", "shaded",   "normals",
    "texture", "environment", "cell",   "outline", "bump", "glsl", "binormal",
};

// Flags of layer textures: mipmapped, repeat, modulate; a cell layer's is a
// one-dimensional strip without mipmaps.
const int LAYER_TEXTURE_FLAGS = TEX_MODULATE;
const int CELL_TEXTURE_FLAGS = TEX_MODULATE | TEX_1D | TEX_LINEAR;

// ---- static helpers: reading ----

// written by: newLayer, layer_list_free (main thread) / read by: layer_count
int liveLayers = 0;

Layer* newLayer() {
    Layer* layer = (Layer*)calloc(1, sizeof(Layer));
    if (!layer) fatalError("layer_file_load: out of memory");
    liveLayers++;
    layer->line_width = 1.0f;
    layer->cull_mode = GL_BACK;
    return layer;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The value without the blanks, tabs and line end that may trail it.
void trimEnd(char* text) {
    size_t n = strlen(text);
    while (n > 0 && (isBlank(text[n - 1]) || text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = 0;
}

// Loads the texture named by a completed layer, now that its mode is known.
void loadLayerTexture(Layer* layer, const char* file) {
    if (!file || !file[0]) return;
    // A cell strip is a texture of its own: the same image shared by name
    // may already be a two-dimensional texture.
    int shared = layer->mode == LAYER_CELL ? 0 : 1;
    int index = tex_load(file, shared);
    tex_set_flags(index, layer->mode == LAYER_CELL ? CELL_TEXTURE_FLAGS : LAYER_TEXTURE_FLAGS);
    tex_upload(index, shared);
    layer->texture = index;
}

// One statement of the layer being read.
void parseStatement(Layer* layer, char* line, std::vector<char>& textureFile, const char* path, int lineNumber) {
    char* p = line;
    while (isBlank(*p)) p++;
    char* keyword = p;
    while (*p && !isBlank(*p)) p++;
    if (*p) *p++ = 0;
    while (isBlank(*p)) p++;
    char* value = p;
    trimEnd(keyword);
    trimEnd(value);
    if (!keyword[0]) return;   // a line of blanks only

    if (strcasecmp(keyword, "mode") == 0) {
        int mode = layer_mode_by_name(value);
        if (!mode) scriptError("Unknown render mode", path, lineNumber);
        layer->mode = mode;
    } else if (strcasecmp(keyword, "blend") == 0) {
        char source[64], destination[64], extra[2];
        if (sscanf(value, "%63s %63s %1s", source, destination, extra) != 2) scriptError("Invalid blend", path, lineNumber);
        int s = findBlendFactor(source), d = findBlendFactor(destination);
        if (s < 0 || d < 0) scriptError("Invalid blend factor", path, lineNumber);
        layer->blend_src = s;
        layer->blend_dst = d;
        layer->blend_on = 1;
    } else if (strcasecmp(keyword, "alpha") == 0) {
        char function[64];
        float from = 0, to = 0;
        int count = sscanf(value, "%63s %f %f", function, &from, &to);
        if (count < 2) scriptError("Invalid alpha", path, lineNumber);
        int f = findAlphaFunction(function);
        if (f < 0) scriptError("Invalid alpha function", path, lineNumber);
        layer->alpha_func = f;
        layer->alpha_from = from;
        layer->alpha_to = count == 3 ? to : from;
        layer->alpha_on = 1;
    } else if (strcasecmp(keyword, "color") == 0) {
        float c[4];
        if (sscanf(value, "%f %f %f %f", &c[0], &c[1], &c[2], &c[3]) != 4) scriptError("Invalid color", path, lineNumber);
        memcpy(layer->color, c, sizeof c);
    } else if (strcasecmp(keyword, "texture") == 0) {
        textureFile.assign(value, value + strlen(value) + 1);
    } else if (strcasecmp(keyword, "cullface") == 0) {
        if (strcasecmp(value, "front") == 0) layer->cull_mode = GL_FRONT;
        else if (strcasecmp(value, "back") == 0) layer->cull_mode = GL_BACK;
        else scriptError("Invalid cullface", path, lineNumber);
        layer->cull_on = 1;
    } else if (strcasecmp(keyword, "linewidth") == 0) {
        float width;
        if (sscanf(value, "%f", &width) != 1) scriptError("Invalid line width", path, lineNumber);
        layer->line_width = width;
    } else if (strcasecmp(keyword, "node") == 0) {
        free(layer->node);
        layer->node = strdup(value);
    } else {
        scriptError("Unknown layer variable", path, lineNumber);
    }
}

// ---- static helpers: batched geometry ----

void applyMaterial(const Material* material);

// Per-corner streams, one entry per vertex of the triangles the faces are cut
// into (a polygon of n corners: the fan 0 i i+1), plus two streams of their
// own shape: every vertex once (vertexes mode), two ends per face normal
// (normals mode).
enum Stream {
    S_POSITION,
    S_NORMAL,        // the vertex's normal
    S_FACE_NORMAL,   // the face's normal at each of its corners
    S_UV,
    S_TANGENT,
    S_BINORMAL,
    S_LIGHT,         // the bump mode's light vector, refilled at every draw
    S_EDGE,          // edge flags: which sides of a fan triangle are polygon sides
    S_POINTS,
    S_NORMAL_LINES,
    STREAM_COUNT,
};

// A stretch of triangle vertices whose faces share one material pointer.
struct Run {
    int first, count;
    const Material* material;
};

struct MeshRange {
    // What the batch was built from, to notice a changed face list.
    const Face* faces;
    const Face* transparentFaces;
    const Vertex* vertices;
    int faceCount, transparentFaceCount, vertexCount;
    bool mapped;
    int firstRun, runCount;                        // opaque runs
    int firstTransparentRun, transparentRunCount;
    int first, count;                              // opaque triangle vertices
};

struct SceneBatch {
    unsigned epoch;                // GL context the names belong to
    GLuint buffers[STREAM_COUNT];
    unsigned filled;               // streams whose buffers hold the current geometry
    std::vector<MeshRange> meshes;
    std::vector<Run> runs;
    int triangleVertices;          // opaque and transparent
    int pointCount, normalLineVertices;
    bool polygons;                 // some face has more than three corners
};

// written by: the batched drawing / read by: layers_draw and layer_draw
struct BatchState {
    std::unordered_map<const Scene*, SceneBatch*> scenes;
    std::vector<float> staging;            // reused to fill buffers, so steady frames allocate nothing
    std::vector<unsigned char> edgeStaging;
    unsigned epoch = 1;                    // bumped when the GL context is another
    GLuint sentinel = 0;                   // a buffer holding sentinelValue, made in the current context
    unsigned sentinelValue = 0;
    bool immediate = false;                // asked for the old path
    bool useBuffers = false;               // the layer being drawn uses the buffers
} batch;

// A driver without buffer objects (or GL entry points not looked up yet)
// draws in immediate mode.
bool buffersAvailable() {
    return glGenBuffers && glBindBuffer && glBufferData && glBufferSubData && glGetBufferSubData && glIsBuffer &&
           glGetBufferParameteriv && glClientActiveTextureARB && glVertexAttribPointer &&
           glEnableVertexAttribArray && glDisableVertexAttribArray;
}

// True when the context current now is the one the buffers were made in.
// A new context (a window opened again) has names of its own: a small buffer
// holding a number known only to this process tells the two apart.
void checkContext() {
    if (batch.sentinel && glIsBuffer(batch.sentinel)) {
        unsigned value = 0;
        glBindBuffer(GL_ARRAY_BUFFER, batch.sentinel);
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof value, &value);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        if (value == batch.sentinelValue) return;
    }
    batch.epoch++;
    batch.sentinelValue = 0x56b00000u + batch.epoch;
    glGenBuffers(1, &batch.sentinel);
    glBindBuffer(GL_ARRAY_BUFFER, batch.sentinel);
    glBufferData(GL_ARRAY_BUFFER, sizeof batch.sentinelValue, &batch.sentinelValue, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Calls visit(mesh, face, corner, edge) for every vertex of every triangle of
// the faces, in the order of the batch: per mesh, opaque faces then
// transparent ones. edge: whether the side from this vertex to the next one
// of its triangle is a side of the polygon.
template <typename Visit>
void forEachTriangleVertex(const Scene* scene, Visit visit) {
    for (int m = 0; m < scene->mesh_count; m++) {
        const Mesh& mesh = scene->meshes[m];
        for (int pass = 0; pass < 2; pass++) {
            const Face* faces = pass ? mesh.transparent_faces : mesh.faces;
            int count = pass ? mesh.transparent_face_count : mesh.face_count;
            for (int f = 0; f < count; f++) {
                const Face& face = faces[f];
                int n = face.corner_count;
                for (int i = 1; i + 1 < n; i++) {
                    visit(mesh, face, face.corners[0], i == 1);
                    visit(mesh, face, face.corners[i], true);
                    visit(mesh, face, face.corners[i + 1], i + 2 == n);
                }
            }
        }
    }
}

bool batchMatches(const Scene* scene, const SceneBatch& b) {
    if ((int)b.meshes.size() != scene->mesh_count) return false;
    for (int m = 0; m < scene->mesh_count; m++) {
        const Mesh& mesh = scene->meshes[m];
        const MeshRange& r = b.meshes[m];
        if (r.faces != mesh.faces || r.transparentFaces != mesh.transparent_faces || r.vertices != mesh.vertices ||
            r.faceCount != mesh.face_count || r.transparentFaceCount != mesh.transparent_face_count ||
            r.vertexCount != mesh.vertex_count || r.mapped != (mesh.uv_map_count != 0))
            return false;
    }
    return true;
}

// Cuts a face list into runs of one material each.
void addRuns(SceneBatch& b, const Face* faces, int count, int& vertex, int& firstRun, int& runCount) {
    firstRun = (int)b.runs.size();
    for (int f = 0; f < count; f++) {
        const Face& face = faces[f];
        if (face.corner_count < 3) continue;   // a polygon of fewer corners draws nothing
        int n = 3 * (face.corner_count - 2);
        if (face.corner_count > 3) b.polygons = true;
        if ((int)b.runs.size() > firstRun && b.runs.back().material == face.material) b.runs.back().count += n;
        else b.runs.push_back({vertex, n, face.material});
        vertex += n;
    }
    runCount = (int)b.runs.size() - firstRun;
}

// The layout of a Scene's faces (runs and ranges); the buffers are filled later.
void buildLayout(const Scene* scene, SceneBatch& b) {
    b.meshes.assign(scene->mesh_count, MeshRange{});
    b.runs.clear();
    b.polygons = false;
    b.filled = 0;
    int vertex = 0;
    b.pointCount = 0;
    b.normalLineVertices = 0;
    for (int m = 0; m < scene->mesh_count; m++) {
        const Mesh& mesh = scene->meshes[m];
        MeshRange& r = b.meshes[m];
        r.faces = mesh.faces;
        r.transparentFaces = mesh.transparent_faces;
        r.vertices = mesh.vertices;
        r.faceCount = mesh.face_count;
        r.transparentFaceCount = mesh.transparent_face_count;
        r.vertexCount = mesh.vertex_count;
        r.mapped = mesh.uv_map_count != 0;
        r.first = vertex;
        addRuns(b, mesh.faces, mesh.face_count, vertex, r.firstRun, r.runCount);
        r.count = vertex - r.first;
        addRuns(b, mesh.transparent_faces, mesh.transparent_face_count, vertex, r.firstTransparentRun,
                r.transparentRunCount);
        b.pointCount += mesh.vertex_count;
        for (int f = 0; f < mesh.face_count; f++)
            if (mesh.faces[f].corner_count > 2) b.normalLineVertices += 2;
    }
    b.triangleVertices = vertex;
}

void upload(GLuint buffer, const void* data, size_t bytes) {
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    // Same size: overwrite in place; the driver keeps the storage.
    GLint size = 0;
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    if ((size_t)size == bytes && bytes) glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)bytes, data);
    else glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)bytes, data, GL_DYNAMIC_DRAW);
}

// Fills one stream's buffer from the Scene as it is now.
void fillStream(const Scene* scene, SceneBatch& b, Stream stream) {
    std::vector<float>& out = batch.staging;
    size_t floats = 0;
    if (stream == S_EDGE) {
        std::vector<unsigned char>& edges = batch.edgeStaging;
        edges.resize((size_t)b.triangleVertices);
        size_t i = 0;
        forEachTriangleVertex(scene, [&](const Mesh&, const Face&, const Corner&, bool edge) { edges[i++] = edge; });
        upload(b.buffers[stream], edges.data(), edges.size());
        return;
    }
    if (stream == S_POINTS) {
        out.resize((size_t)b.pointCount * 3);
        for (int m = 0; m < scene->mesh_count; m++) {
            const Mesh& mesh = scene->meshes[m];
            for (int i = 0; i < mesh.vertex_count; i++) {
                memcpy(&out[floats], mesh.vertices[i].position, 3 * sizeof(float));
                floats += 3;
            }
        }
    } else if (stream == S_NORMAL_LINES) {
        out.resize((size_t)b.normalLineVertices * 3);
        for (int m = 0; m < scene->mesh_count; m++) {
            const Mesh& mesh = scene->meshes[m];
            for (int f = 0; f < mesh.face_count; f++) {
                const Face& face = mesh.faces[f];
                if (face.corner_count <= 2) continue;
                float centre[3] = {0, 0, 0};
                for (int c = 0; c < face.corner_count; c++)
                    for (int k = 0; k < 3; k++) centre[k] += mesh.vertices[face.corners[c].vertex].position[k];
                for (int k = 0; k < 3; k++) centre[k] /= face.corner_count;
                for (int k = 0; k < 3; k++) out[floats + k] = centre[k];
                for (int k = 0; k < 3; k++) out[floats + 3 + k] = centre[k] + 10 * face.normal[k];
                floats += 6;
            }
        }
    } else {
        int width = stream == S_UV ? 2 : 3;
        out.resize((size_t)b.triangleVertices * width);
        float* o = out.data();
        forEachTriangleVertex(scene, [&](const Mesh& mesh, const Face& face, const Corner& corner, bool) {
            const Vertex& v = mesh.vertices[corner.vertex];
            const float* from = nullptr;
            switch (stream) {
            case S_POSITION: from = v.position; break;
            case S_NORMAL: from = v.normal; break;
            case S_FACE_NORMAL: from = face.normal; break;
            case S_TANGENT: from = v.tangent; break;
            case S_BINORMAL: from = v.binormal; break;
            case S_LIGHT: from = v.light_vector; break;
            default:
                o[0] = corner.u;
                o[1] = corner.v;
                o += 2;
                return;
            }
            o[0] = from[0];
            o[1] = from[1];
            o[2] = from[2];
            o += 3;
        });
        floats = (size_t)(o - out.data());
    }
    upload(b.buffers[stream], out.data(), floats * sizeof(float));
}

// The batch of a Scene, with its layout current for the context in use.
SceneBatch* sceneBatch(const Scene* scene) {
    auto found = batch.scenes.find(scene);
    SceneBatch* b;
    if (found == batch.scenes.end()) {
        b = new SceneBatch();
        batch.scenes[scene] = b;
        b->epoch = 0;
        buildLayout(scene, *b);
    } else {
        b = found->second;
        if (!batchMatches(scene, *b)) buildLayout(scene, *b);
    }
    if (b->epoch != batch.epoch) {
        // Names of another context are gone with it: never delete them here.
        glGenBuffers(STREAM_COUNT, b->buffers);
        b->epoch = batch.epoch;
        b->filled = 0;
    }
    return b;
}

// Binds a stream's buffer, filled first when the geometry changed.
void bindStream(const Scene* scene, SceneBatch& b, Stream stream) {
    if (!(b.filled & (1u << stream))) {
        fillStream(scene, b, stream);
        if (stream != S_LIGHT) b.filled |= 1u << stream;
    }
    glBindBuffer(GL_ARRAY_BUFFER, b.buffers[stream]);
}

// Client arrays of one draw: what the mode sends besides positions.
// The first bits are those of CornerData.
enum BatchData {
    BD_NORMAL = 1,
    BD_UV = 2,
    BD_FACE_NORMAL = 4,
    BD_LIGHT = 8,        // unit 1's coordinates
    BD_EDGES = 16,       // edge flags, for polygons drawn as lines
};

void enableArrays(const Scene* scene, SceneBatch& b, int data) {
    // A flat-shaded polygon takes its colour from its first corner: so does
    // each triangle of its fan.
    if (glProvokingVertex) glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    bindStream(scene, b, S_POSITION);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, nullptr);
    if (data & (BD_NORMAL | BD_FACE_NORMAL)) {
        bindStream(scene, b, (data & BD_NORMAL) ? S_NORMAL : S_FACE_NORMAL);
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_FLOAT, 0, nullptr);
    }
    if (data & BD_UV) {
        bindStream(scene, b, S_UV);
        glClientActiveTextureARB(GL_TEXTURE0_ARB);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, nullptr);
    }
    if (data & BD_LIGHT) {
        bindStream(scene, b, S_LIGHT);
        glClientActiveTextureARB(GL_TEXTURE1_ARB);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(3, GL_FLOAT, 0, nullptr);
        glClientActiveTextureARB(GL_TEXTURE0_ARB);
    }
    if ((data & BD_EDGES) && b.polygons) {
        bindStream(scene, b, S_EDGE);
        glEnableClientState(GL_EDGE_FLAG_ARRAY);
        glEdgeFlagPointer(0, nullptr);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void disableArrays(int data) {
    if (glProvokingVertex) glProvokingVertex(GL_LAST_VERTEX_CONVENTION);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_EDGE_FLAG_ARRAY);
    if (data & BD_LIGHT) {
        glClientActiveTextureARB(GL_TEXTURE1_ARB);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glClientActiveTextureARB(GL_TEXTURE0_ARB);
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}

// Every opaque face of every mesh (of the mapped meshes only, when asked),
// each mesh's stretch in one call.
void drawBatchedOpaque(Scene* scene, int data, bool mappedOnly) {
    SceneBatch& b = *sceneBatch(scene);
    enableArrays(scene, b, data);
    int first = 0, count = 0;   // neighbouring meshes join one call
    for (const MeshRange& r : b.meshes) {
        if (mappedOnly && !r.mapped) continue;
        if (count && first + count == r.first) {
            count += r.count;
            continue;
        }
        if (count) glDrawArrays(GL_TRIANGLES, first, count);
        first = r.first;
        count = r.count;
    }
    if (count) glDrawArrays(GL_TRIANGLES, first, count);
    disableArrays(data);
}

void drawBatchedLit(Scene* scene, bool smooth) {
    SceneBatch& b = *sceneBatch(scene);
    int data = smooth ? BD_NORMAL : BD_FACE_NORMAL;
    enableArrays(scene, b, data);
    const Material* last = nullptr;
    for (const MeshRange& r : b.meshes)
        for (int i = r.firstRun; i < r.firstRun + r.runCount; i++) {
            const Run& run = b.runs[i];
            if (run.material && run.material != last) {
                applyMaterial(run.material);
                last = run.material;
            }
            glDrawArrays(GL_TRIANGLES, run.first, run.count);
        }
    if (scene->transparent_mesh_count != 0) {
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        for (const MeshRange& r : b.meshes)
            for (int i = r.firstTransparentRun; i < r.firstTransparentRun + r.transparentRunCount; i++) {
                const Run& run = b.runs[i];
                if (run.material && run.material != last) {
                    glColor4f(0, 0, 0, run.material->transparency);
                    applyMaterial(run.material);
                    last = run.material;
                }
                glDrawArrays(GL_TRIANGLES, run.first, run.count);
            }
    }
    disableArrays(data);
}

void drawBatchedTextured(Scene* scene) {
    SceneBatch& b = *sceneBatch(scene);
    enableArrays(scene, b, BD_UV);
    int bound = -1;
    for (const MeshRange& r : b.meshes) {
        if (!r.mapped) continue;
        for (int i = r.firstRun; i < r.firstRun + r.runCount; i++) {
            const Run& run = b.runs[i];
            const Material* material = run.material;
            if (material && material->texture != 0) {
                if (material->texture != bound && material->texture < tex_count()) {
                    tex_bind(material->texture);
                    bound = material->texture;
                }
            } else if (material && !material->map_file) {
                continue;   // an untextured material hides its faces here
            }
            glDrawArrays(GL_TRIANGLES, run.first, run.count);
        }
    }
    disableArrays(BD_UV);
}

// Points or lines of a stream of their own shape.
void drawBatchedStream(Scene* scene, Stream stream, GLenum primitive) {
    SceneBatch& b = *sceneBatch(scene);
    int count = stream == S_POINTS ? b.pointCount : b.normalLineVertices;
    if (count == 0) return;
    bindStream(scene, b, stream);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDrawArrays(primitive, 0, count);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// glsl and binormal from buffers: the tangent space as vertex attributes.
void drawBatchedShaderInputs(Scene* scene, GLint binormalAttribute, GLint tangentAttribute, int data) {
    SceneBatch& b = *sceneBatch(scene);
    GLint attributes[2] = {binormalAttribute, tangentAttribute};
    Stream streams[2] = {S_BINORMAL, S_TANGENT};
    for (int i = 0; i < 2; i++) {
        if (attributes[i] < 0) continue;
        bindStream(scene, b, streams[i]);
        glEnableVertexAttribArray((GLuint)attributes[i]);
        glVertexAttribPointer((GLuint)attributes[i], 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    }
    drawBatchedOpaque(scene, data, true);
    for (GLint attribute : attributes)
        if (attribute >= 0) glDisableVertexAttribArray((GLuint)attribute);
}

// ---- static helpers: drawing ----

// Every face of a list as one polygon, corners in order, with what each
// corner gives.
enum CornerData { POSITION = 0, VERTEX_NORMAL = 1, UV = 2, EDGES = 16 };

void drawFaces(const Mesh& mesh, const Face* faces, int count, int data) {
    const Vertex* vertices = mesh.vertices;
    for (int f = 0; f < count; f++) {
        const Face& face = faces[f];
        glBegin(GL_POLYGON);
        for (int c = 0; c < face.corner_count; c++) {
            const Corner& corner = face.corners[c];
            const Vertex& v = vertices[corner.vertex];
            if (data & UV) glTexCoord2f(corner.u, corner.v);
            if (data & VERTEX_NORMAL) glNormal3fv(v.normal);
            glVertex3fv(v.position);
        }
        glEnd();
    }
}

void drawOpaque(Scene* scene, int data) {
    if (batch.useBuffers) {
        drawBatchedOpaque(scene, data, false);
        return;
    }
    for (int m = 0; m < scene->mesh_count; m++) {
        const Mesh& mesh = scene->meshes[m];
        drawFaces(mesh, mesh.faces, mesh.face_count, data);
    }
}

void applyMaterial(const Material* material) {
    float alpha = 1.0f - material->transparency;
    float ambient[4] = {material->ambient[0], material->ambient[1], material->ambient[2], alpha};
    float diffuse[4] = {material->diffuse[0], material->diffuse[1], material->diffuse[2], alpha};
    float specular[4] = {material->specular[0], material->specular[1], material->specular[2], alpha};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
    // Without a specular colour the highlight adds nothing whatever its
    // exponent; an exponent of zero lets the driver leave the per-vertex
    // power out of its lighting code.
    bool dull = material->specular[0] == 0 && material->specular[1] == 0 && material->specular[2] == 0;
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, dull ? 0.0f : material->shininess);
}

// Lit faces: one normal per face (flat) or per vertex (smooth).
void drawLitFaces(const Mesh& mesh, const Face* faces, int count, bool smooth, bool transparent,
                  const Material** last) {
    const Vertex* vertices = mesh.vertices;
    for (int f = 0; f < count; f++) {
        const Face& face = faces[f];
        if (face.material && face.material != *last) {
            if (transparent) glColor4f(0, 0, 0, face.material->transparency);
            applyMaterial(face.material);
            *last = face.material;
        }
        glBegin(GL_POLYGON);
        if (!smooth) glNormal3fv(face.normal);
        for (int c = 0; c < face.corner_count; c++) {
            const Vertex& v = vertices[face.corners[c].vertex];
            if (smooth) glNormal3fv(v.normal);
            glVertex3fv(v.position);
        }
        glEnd();
    }
}

void drawLit(Scene* scene, const Layer* layer, bool smooth) {
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    float ambient[4] = {0, 0, 0, 1};
    float light[4] = {layer->color[0], layer->color[1], layer->color[2], 1};
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, light);
    glLightfv(GL_LIGHT0, GL_SPECULAR, light);
    glShadeModel(smooth ? GL_SMOOTH : GL_FLAT);
    const Material* last = nullptr;
    if (batch.useBuffers) drawBatchedLit(scene, smooth);
    else for (int m = 0; m < scene->mesh_count; m++) {
        const Mesh& mesh = scene->meshes[m];
        drawLitFaces(mesh, mesh.faces, mesh.face_count, smooth, false, &last);
    }
    if (!batch.useBuffers && scene->transparent_mesh_count != 0) {
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        for (int m = 0; m < scene->mesh_count; m++) {
            const Mesh& mesh = scene->meshes[m];
            drawLitFaces(mesh, mesh.transparent_faces, mesh.transparent_face_count, smooth, true, &last);
        }
    }
    glDisable(GL_LIGHT0);
    glDisable(GL_LIGHTING);
    glShadeModel(GL_FLAT);
    glEnable(GL_TEXTURE_2D);
}

void drawVertexes(Scene* scene, const Layer* layer) {
    glDisable(GL_TEXTURE_2D);
    glPointSize(layer->line_width);
    glPolygonMode(GL_FRONT_AND_BACK, GL_POINT);
    if (batch.useBuffers) {
        drawBatchedStream(scene, S_POINTS, GL_POINTS);
    } else {
        glBegin(GL_POINTS);
        for (int m = 0; m < scene->mesh_count; m++) {
            const Mesh& mesh = scene->meshes[m];
            for (int i = 0; i < mesh.vertex_count; i++) glVertex3fv(mesh.vertices[i].position);
        }
        glEnd();
    }
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glPointSize(1);
    glEnable(GL_TEXTURE_2D);
}

void drawNormals(Scene* scene, const Layer* layer) {
    glDisable(GL_TEXTURE_2D);
    glLineWidth(layer->line_width);
    if (batch.useBuffers) {
        drawBatchedStream(scene, S_NORMAL_LINES, GL_LINES);
        glLineWidth(1);
        glEnable(GL_TEXTURE_2D);
        return;
    }
    glBegin(GL_LINES);
    for (int m = 0; m < scene->mesh_count; m++) {
        const Mesh& mesh = scene->meshes[m];
        for (int f = 0; f < mesh.face_count; f++) {
            const Face& face = mesh.faces[f];
            if (face.corner_count <= 2) continue;
            float centre[3] = {0, 0, 0};
            for (int c = 0; c < face.corner_count; c++)
                for (int k = 0; k < 3; k++) centre[k] += mesh.vertices[face.corners[c].vertex].position[k];
            for (int k = 0; k < 3; k++) centre[k] /= face.corner_count;
            glVertex3fv(centre);
            glVertex3f(centre[0] + 10 * face.normal[0], centre[1] + 10 * face.normal[1],
                       centre[2] + 10 * face.normal[2]);
        }
    }
    glEnd();
    glLineWidth(1);
    glEnable(GL_TEXTURE_2D);
}

void drawTextured(Scene* scene) {
    if (batch.useBuffers) {
        drawBatchedTextured(scene);
        return;
    }
    int bound = -1;
    for (int m = 0; m < scene->mesh_count; m++) {
        const Mesh& mesh = scene->meshes[m];
        if (mesh.uv_map_count == 0) continue;
        for (int f = 0; f < mesh.face_count; f++) {
            const Face& face = mesh.faces[f];
            const Material* material = face.material;
            if (material && material->texture != 0) {
                if (material->texture != bound && material->texture < tex_count()) {
                    tex_bind(material->texture);
                    bound = material->texture;
                }
            } else if (material && !material->map_file) {
                continue;   // an untextured material hides its faces here
            }
            drawFaces(mesh, &face, 1, UV);
        }
    }
}

bool validTexture(int index) { return index >= 0 && index < tex_count(); }

void drawEnvironment(Scene* scene, const Layer* layer) {
    if (layer->texture <= 0 || !validTexture(layer->texture)) return;
    tex_bind(layer->texture);
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
    drawOpaque(scene, VERTEX_NORMAL);
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
}

void drawCell(Scene* scene, const Layer* layer) {
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_TEXTURE_1D);
    tex_reset_bind_cache();
    if (validTexture(layer->texture)) tex_bind(layer->texture);
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
    glEnable(GL_TEXTURE_GEN_S);
    drawOpaque(scene, VERTEX_NORMAL);
    glDisable(GL_TEXTURE_GEN_S);
    tex_reset_bind_cache();
    glDisable(GL_TEXTURE_1D);
    glEnable(GL_TEXTURE_2D);
}

void drawOutline(Scene* scene, const Layer* layer) {
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_FRONT);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glLineWidth(layer->line_width);
    drawOpaque(scene, EDGES);
    glLineWidth(1);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDisable(GL_CULL_FACE);
    glEnable(GL_TEXTURE_2D);
}

void selectUnit(GLenum unit) {
    glActiveTextureARB(unit);
    glClientActiveTextureARB(unit);
}

// Draws every face of the meshes that have texture coordinates as a polygon;
// each corner gives its unit 0 coordinates, then what cornerInputs(vertex)
// sends, then its position.
template <typename CornerInputs>
void drawMappedFaces(const Scene* scene, CornerInputs cornerInputs) {
    for (int m = 0; m < scene->mesh_count; m++) {
        const Mesh& mesh = scene->meshes[m];
        if (mesh.uv_map_count == 0) continue;
        for (int f = 0; f < mesh.face_count; f++) {
            const Face& face = mesh.faces[f];
            glBegin(GL_POLYGON);
            for (int c = 0; c < face.corner_count; c++) {
                const Vertex& v = mesh.vertices[face.corners[c].vertex];
                glMultiTexCoord2fARB(GL_TEXTURE0_ARB, face.corners[c].u, face.corners[c].v);
                cornerInputs(v);
                glVertex3fv(v.position);
            }
            glEnd();
        }
    }
}

void drawBump(Scene* scene, const Layer* layer) {
    GLuint cubeMap = (GLuint)cubemap_normalization();

    // The camera's position brought into model space by the rotation of the
    // modelview (its translation does not enter).
    float eye[3] = {0, 0, 0};
    if (activeCamera) memcpy(eye, activeCamera->position, sizeof eye);
    float m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    float light[3];
    for (int i = 0; i < 3; i++) light[i] = m[i * 4 + 0] * eye[0] + m[i * 4 + 1] * eye[1] + m[i * 4 + 2] * eye[2];

    for (int mi = 0; mi < scene->mesh_count; mi++) {
        Mesh& mesh = scene->meshes[mi];
        for (int i = 0; i < mesh.vertex_count; i++) {
            Vertex& v = mesh.vertices[i];
            float l[3] = {light[0] - v.position[0], light[1] - v.position[1], light[2] - v.position[2]};
            float length = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
            if (length != 0)
                for (float& c : l) c /= length;
            v.light_vector[0] = l[0] * v.tangent[0] + l[1] * v.tangent[1] + l[2] * v.tangent[2];
            v.light_vector[1] = l[0] * v.binormal[0] + l[1] * v.binormal[1] + l[2] * v.binormal[2];
            v.light_vector[2] = l[0] * v.normal[0] + l[1] * v.normal[1] + l[2] * v.normal[2];
        }
    }

    selectUnit(GL_TEXTURE0_ARB);
    glEnable(GL_TEXTURE_2D);
    if (validTexture(layer->texture)) glBindTexture(GL_TEXTURE_2D, (GLuint)tex_get(layer->texture)->gl_name);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    selectUnit(GL_TEXTURE1_ARB);
    glEnable(GL_TEXTURE_CUBE_MAP_ARB);
    glBindTexture(GL_TEXTURE_CUBE_MAP_ARB, cubeMap);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE_ARB);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB_ARB, GL_PREVIOUS_ARB);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB_ARB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_ARB, GL_DOT3_RGB_ARB);

    if (batch.useBuffers) drawBatchedOpaque(scene, BD_UV | BD_LIGHT, true);
    else drawMappedFaces(scene, [](const Vertex& v) { glMultiTexCoord3fvARB(GL_TEXTURE1_ARB, v.light_vector); });

    glDisable(GL_TEXTURE_CUBE_MAP_ARB);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    selectUnit(GL_TEXTURE0_ARB);
    glDisable(GL_TEXTURE_2D);
    // Unit 0 was bound behind both caches' backs.
    tex_reset_bind_cache();
    fbo_forget_texture_cache();
}

// glsl and binormal: texture unit 0 coordinates, normals and, for binormal,
// the tangent space as vertex attributes of the program in use.
void drawShaderInputs(Scene* scene, bool tangents) {
    GLint binormalAttribute = -1, tangentAttribute = -1;
    if (tangents) {
        // Looked up at every draw: the program bound by the section before
        // this one may change between frames (a section reloaded over the network).
        int program = glslshad_current();
        if (program > 0) {
            binormalAttribute = glGetAttribLocation((GLuint)program, "rm_Binormal");
            tangentAttribute = glGetAttribLocation((GLuint)program, "rm_Tangent");
        }
    }
    if (batch.useBuffers) {
        drawBatchedShaderInputs(scene, binormalAttribute, tangentAttribute, BD_UV | BD_NORMAL);
        return;
    }
    drawMappedFaces(scene, [=](const Vertex& v) {
        if (binormalAttribute >= 0) glVertexAttrib3fv((GLuint)binormalAttribute, v.binormal);
        if (tangentAttribute >= 0) glVertexAttrib3fv((GLuint)tangentAttribute, v.tangent);
        glNormal3fv(v.normal);
    });
}

// ---- static helpers: layer files ----

void releaseLayerList(uintptr_t handle) { layer_list_free((Layer*)handle); }

// The file's bytes and the last texture line live in module storage, not in
// locals: a bad statement refuses a section's load by a jump out of here, past
// every destructor.
// written by: loadLayerFile (main thread) / read by: the same
std::vector<unsigned char> layerFileBytes;
std::vector<char> layerTextureFile;

Layer* loadLayerFile(const char* path, bool held) {
    std::vector<unsigned char>& data = layerFileBytes;
    data.clear();
    if (!arc_read_file(path, data)) fatalError("Error loading '%s'", path);

    Layer* first = nullptr;
    Layer* last = nullptr;
    std::vector<char>& textureFile = layerTextureFile;   // of the last layer, loaded when it is complete
    textureFile.clear();
    char line[LAYER_LINE_LENGTH + 1];
    size_t position = 0, size = data.size();
    int lineNumber = 1;
    while (position < size) {
        // One read: up to and including a line feed or carriage return, at
        // most LAYER_LINE_LENGTH characters.
        int number = lineNumber;
        size_t n = 0;
        bool ended = false;
        while (n < LAYER_LINE_LENGTH && position < size && !ended) {
            char c = (char)data[position++];
            line[n++] = c;
            ended = c == '\n' || c == '\r';
            // Counted as scripts count: a CR LF line end is two line ends.
            if (ended) lineNumber++;
        }
        line[n] = 0;
        if (line[0] == '\n' || line[0] == '\r' || line[0] == ';' || line[0] == '}') continue;
        if (line[0] == '{') {
            if (last) loadLayerTexture(last, textureFile.empty() ? nullptr : textureFile.data());
            textureFile.clear();
            Layer* layer = newLayer();
            if (last) last->next = layer;
            else first = layer;
            // Later layers hang from the first: recorded once, the whole list goes.
            if (!last && held) holdings_take(releaseLayerList, (uintptr_t)layer);
            last = layer;
            continue;
        }
        if (!last) continue;   // statements before the first layer
        parseStatement(last, line, textureFile, path, number);
    }
    if (last) loadLayerTexture(last, textureFile.empty() ? nullptr : textureFile.data());
    // A large file's bytes are not kept until the next load.
    std::vector<unsigned char>().swap(data);
    return first;
}

}  // namespace

// ---- public: layer files ----

int layer_mode_by_name(const char* name) {
    for (int i = 1; i < LAYER_MODE_COUNT; i++)
        if (strcasecmp(name, modeNames[i]) == 0) return i;
    return 0;
}

void layer_list_free(Layer* first) {
    while (first) {
        Layer* next = first->next;
        free(first->node);
        free(first);
        liveLayers--;
        first = next;
    }
}

int layer_count() { return liveLayers; }

Layer* layer_file_load(const char* path) { return loadLayerFile(path, false); }

Layer* layer_file_load_held(const char* path) { return loadLayerFile(path, true); }

// ---- public: drawing ----

void layers_draw(Scene* scene, const Layer* first, int clearDepth) {
    if (!scene) return;
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
    glDepthFunc(GL_LEQUAL);
    for (const Layer* layer = first; layer; layer = layer->next) {
        if (clearDepth == 1) glClear(GL_DEPTH_BUFFER_BIT);
        if (layer->blend_on) glBlendFunc(layer->blend_src, layer->blend_dst);
        else glBlendFunc(GL_ONE, GL_ZERO);
        glColor4fv(layer->color);
        layer_draw(scene, layer);
    }
    glDisable(GL_BLEND);
}

void layer_draw(Scene* scene, const Layer* layer) {
    batch.useBuffers = !batch.immediate && buffersAvailable();
    if (batch.useBuffers) checkContext();
    if (layer->cull_on) {
        glEnable(GL_CULL_FACE);
        glCullFace(layer->cull_mode);
    }
    switch (layer->mode) {
    case LAYER_VERTEXES: drawVertexes(scene, layer); break;
    case LAYER_WIREFRAME:
        glDisable(GL_TEXTURE_2D);
        glLineWidth(layer->line_width);
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        drawOpaque(scene, EDGES);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glLineWidth(1);
        glEnable(GL_TEXTURE_2D);
        break;
    case LAYER_COLOR:
        glDisable(GL_TEXTURE_2D);
        drawOpaque(scene, POSITION);
        glEnable(GL_TEXTURE_2D);
        break;
    case LAYER_FLAT: drawLit(scene, layer, false); break;
    case LAYER_SHADED: drawLit(scene, layer, true); break;
    case LAYER_NORMALS: drawNormals(scene, layer); break;
    case LAYER_TEXTURE: drawTextured(scene); break;
    case LAYER_ENVIRONMENT: drawEnvironment(scene, layer); break;
    case LAYER_CELL: drawCell(scene, layer); break;
    case LAYER_OUTLINE: drawOutline(scene, layer); break;
    case LAYER_BUMP: drawBump(scene, layer); break;
    case LAYER_GLSL: drawShaderInputs(scene, false); break;
    case LAYER_BINORMAL: drawShaderInputs(scene, true); break;
    default: break;
    }
    if (layer->cull_on) glDisable(GL_CULL_FACE);
}

// ---- public: batched geometry ----

void layers_scene_changed(const Scene* scene) {
    auto found = batch.scenes.find(scene);
    if (found != batch.scenes.end()) found->second->filled = 0;
}

void layers_scene_forget(const Scene* scene) {
    auto found = batch.scenes.find(scene);
    if (found == batch.scenes.end()) return;
    SceneBatch* b = found->second;
    // Deleted only in the context that made them, and only while it is current.
    if (b->epoch == batch.epoch && glcontext_current() && buffersAvailable()) {
        checkContext();
        if (b->epoch == batch.epoch) glDeleteBuffers(STREAM_COUNT, b->buffers);
    }
    delete b;
    batch.scenes.erase(found);
}

void layers_set_immediate(int on) { batch.immediate = on != 0; }

int layers_immediate() { return batch.immediate ? 1 : 0; }
