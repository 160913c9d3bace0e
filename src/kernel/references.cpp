// kernel/references.cpp: which files a section reads, by the strings that name them
// Owns:     the per-type table of file-naming inputs; the layer-file and model texture scans
// Not here: the loaders themselves (graphics/, models/, animation/, sound/, sections/)
// Errors:   none: a file that cannot be scanned is reported to the caller

#include "kernel/references.h"

#include "kernel/archive.h"
#include "kernel/section.h"
#include "models/scene.h"

#include <cctype>
#include <cstring>
#include <strings.h>

// ---- constants and types ----

const char* const OVERLAY_FONT_PATH = "data/fonts/font.tga";

namespace {

// How a section input names a file.
enum Form {
    S_IMAGE,          // s[i] is an image
    S_IMAGE_UNLESS_RTT,   // image and image2: s0 unless the section has two params and p0 is 1
    S_IMAGE_UNLESS_P1,    // imageMatrix: s0 unless p1 is non-zero (an rtt texture then)
    S_IMAGE_NONEMPTY, // macroBox: an empty s0 loads nothing
    S_MODEL,          // s[i] is a model; no textures loaded
    S_MODEL_TEX_S3,   // objectMorph: model s[i], textures with prefix s3
    S_MODEL_JOINED,   // s[i] + s[i+1] is a model whose textures are loaded with prefix s[i]
    S_MODEL_JOINED_NOTEX,   // objectExtruder: s[i] + s[i+1], no textures
    S_MODEL_OR_DEFAULT,     // objectShader: s[i] is a model unless it is "default"
    S_LAYER,          // s[i] is a layer file
    S_SHADER,         // s[i] is a GLSL source
    S_MUSIC,          // s[i] is the music
    S_UNIFORMS,       // glslshaderbind: s[i] onwards are uniforms; sampler values name images
    S_REPEAT,         // efxRepeat: the inner section of type s0
};

struct Input {
    Form form;
    int string;
};

enum { MAX_INPUTS = 4 };

struct TypeReferences {
    const char* type;   // registry name, checked against the registry in the tests
    int count;
    Input inputs[MAX_INPUTS];
};

// Only the types whose strings name files; splines are read for every type.
const TypeReferences typeReferences[] = {
    {"loading", 2, {{S_IMAGE, 0}, {S_IMAGE, 1}}},
    {"efxRepeat", 1, {{S_REPEAT, 0}}},
    {"background", 1, {{S_IMAGE, 0}}},
    {"image", 1, {{S_IMAGE_UNLESS_RTT, 0}}},
    {"image2", 1, {{S_IMAGE_UNLESS_RTT, 0}}},
    {"image2D", 1, {{S_IMAGE, 0}}},
    {"imageMatrix", 1, {{S_IMAGE_UNLESS_P1, 0}}},
    {"imagePart", 1, {{S_IMAGE, 0}}},
    {"macroBox", 1, {{S_IMAGE_NONEMPTY, 0}}},
    {"objectExtruder", 2, {{S_MODEL_JOINED_NOTEX, 0}, {S_LAYER, 2}}},
    {"objectMorph", 3, {{S_MODEL_TEX_S3, 0}, {S_MODEL, 1}, {S_LAYER, 2}}},
    {"objectShader", 3, {{S_MODEL_JOINED, 0}, {S_LAYER, 2}, {S_MODEL_OR_DEFAULT, 3}}},
    {"objectShader2", 2, {{S_MODEL_JOINED, 0}, {S_LAYER, 2}}},
    {"particleMatrix2", 1, {{S_MODEL, 0}}},
    {"particleTex2", 1, {{S_IMAGE, 0}}},
    {"sound", 1, {{S_MUSIC, 0}}},
    {"glslshaderbind", 3, {{S_SHADER, 0}, {S_SHADER, 1}, {S_UNIFORMS, 2}}},
};

const char* const kindNames[REF_KIND_COUNT] = {"script", "image", "model",  "texture", "spline",
                                              "layer",  "shader", "music", "font"};

}  // namespace

// ---- static helpers ----

namespace {

const char* stringAt(const Section& s, int i) {
    if (i < 0 || i >= s.stringCount || i >= MAX_STRINGS || !s.strings[i]) return "";
    return s.strings[i];
}

float paramAt(const Section& s, int i) { return i < s.paramCount && i < MAX_PARAMS ? s.params[i] : 0.0f; }

// Truncation toward zero as the loaders do it (NaN counts as 0).
int paramInt(const Section& s, int i) {
    float v = paramAt(s, i);
    if (!(v == v)) return 0;
    if (v >= 2147483647.0f) return 2147483647;
    if (v <= -2147483648.0f) return (-2147483647 - 1);
    return (int)v;
}

void add(std::vector<FileReference>& out, ReferenceKind kind, const std::string& path) {
    FileReference r;
    r.kind = kind;
    r.path = path;
    out.push_back(r);
}

void addModel(std::vector<FileReference>& out, const std::string& path, bool textures, const std::string& prefix) {
    FileReference r;
    r.kind = REF_MODEL;
    r.path = path;
    r.loadsTextures = textures;
    r.texturePrefix = prefix;
    out.push_back(r);
}

// Next blank-separated word of a uniform string; "" at the end.
const char* nextWord(const char* p, std::string& word) {
    while (*p == ' ' || *p == '\t') p++;
    const char* start = p;
    while (*p && *p != ' ' && *p != '\t') p++;
    word.assign(start, p);
    return p;
}

// "sampler2D name file" and "samplerCube name file" load the file unless it
// names a render target (rttX, and fboX for 2D samplers).
void addUniformImages(const Section& s, int first, std::vector<FileReference>& out) {
    for (int i = first; i < s.stringCount && i < MAX_STRINGS; i++) {
        std::string type, name, value;
        const char* p = nextWord(stringAt(s, i), type);
        p = nextWord(p, name);
        nextWord(p, value);
        bool is2d = type == "sampler2D", isCube = type == "samplerCube";
        if (!is2d && !isCube) continue;
        if (value.compare(0, 3, "rtt") == 0) continue;
        if (is2d && value.compare(0, 3, "fbo") == 0) continue;
        add(out, REF_IMAGE, value);
    }
}

void addInput(const Section& s, const Input& in, std::vector<FileReference>& out);

// efxRepeat's inner section: the type named by s0, the params from p3 on, the
// strings from s1 on and the same splines (listed once, by the outer section).
void addRepeated(const Section& outer, std::vector<FileReference>& out) {
    int type = findSectionType(stringAt(outer, 0));
    if (type < 0 || type == outer.type) return;
    Section inner;
    memset(&inner, 0, sizeof inner);
    inner.type = type;
    inner.paramCount = outer.paramCount > 3 ? outer.paramCount - 3 : 0;
    for (int i = 0; i < inner.paramCount; i++) inner.params[i] = outer.params[i + 3];
    inner.stringCount = outer.stringCount > 1 ? outer.stringCount - 1 : 0;
    for (int i = 0; i < inner.stringCount; i++) inner.strings[i] = outer.strings[i + 1];
    const char* name = sectionTypes[type].name;
    for (const TypeReferences& row : typeReferences)
        if (strcasecmp(row.type, name) == 0)
            for (int k = 0; k < row.count; k++) addInput(inner, row.inputs[k], out);
}

void addInput(const Section& s, const Input& in, std::vector<FileReference>& out) {
    const char* str = stringAt(s, in.string);
    switch (in.form) {
    case S_IMAGE: add(out, REF_IMAGE, str); break;
    case S_IMAGE_UNLESS_RTT:
        if (!(s.paramCount == 2 && paramInt(s, 0) == 1)) add(out, REF_IMAGE, str);
        break;
    case S_IMAGE_UNLESS_P1:
        if (paramInt(s, 1) == 0) add(out, REF_IMAGE, str);
        break;
    case S_IMAGE_NONEMPTY:
        if (*str) add(out, REF_IMAGE, str);
        break;
    case S_MODEL: addModel(out, str, false, ""); break;
    case S_MODEL_TEX_S3: addModel(out, str, true, stringAt(s, 3)); break;
    case S_MODEL_JOINED: addModel(out, std::string(str) + stringAt(s, in.string + 1), true, str); break;
    case S_MODEL_JOINED_NOTEX: addModel(out, std::string(str) + stringAt(s, in.string + 1), false, ""); break;
    case S_MODEL_OR_DEFAULT:
        if (strcmp(str, "default") != 0) addModel(out, str, false, "");
        break;
    case S_LAYER: add(out, REF_LAYER, str); break;
    case S_SHADER: add(out, REF_SHADER, str); break;
    case S_MUSIC: add(out, REF_MUSIC, str); break;
    case S_UNIFORMS: addUniformImages(s, in.string, out); break;
    case S_REPEAT: addRepeated(s, out); break;
    }
}

bool samePath(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

// ---- public: references ----

const char* referenceKindName(ReferenceKind kind) {
    return kind >= 0 && kind < REF_KIND_COUNT ? kindNames[kind] : "file";
}

void sectionReferences(const Section& s, std::vector<FileReference>& out) {
    if (s.type >= 0 && s.type < SECTION_TYPE_COUNT) {
        const char* name = sectionTypes[s.type].name;
        for (const TypeReferences& row : typeReferences)
            if (strcasecmp(row.type, name) == 0)
                for (int k = 0; k < row.count; k++) addInput(s, row.inputs[k], out);
    }
    for (int i = 0; i < s.splineCount && i < MAX_SPLINES; i++)
        if (s.splineFiles[i]) add(out, REF_SPLINE, s.splineFiles[i]);
}

bool modelTextureReferences(const FileReference& model, std::vector<FileReference>& out) {
    std::vector<unsigned char> bytes;
    if (!arc_read_file(model.path.c_str(), bytes)) return false;
    char error[256];
    Scene* scene = model_read_memory(bytes.data(), bytes.size(), error, sizeof error);
    if (!scene) return false;
    if (model.loadsTextures)
        for (const Material* m = scene->materials; m; m = m->next)
            if (m->texture != 0 && m->map_file) add(out, REF_TEXTURE, model.texturePrefix + m->map_file);
    scene_free(scene);
    return true;
}

bool layerTextureReferences(const std::string& layerPath, std::vector<FileReference>& out) {
    std::vector<unsigned char> data;
    if (!arc_read_file(layerPath.c_str(), data)) return false;
    // The layer reader's rules: comment and brace lines are skipped, statements
    // before the first layer are ignored, a layer's last texture line wins.
    std::string text(data.begin(), data.end()), texture;
    bool inLayer = false;
    size_t pos = 0;
    auto flush = [&]() {
        if (inLayer && !texture.empty()) add(out, REF_TEXTURE, texture);
        texture.clear();
    };
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '}') continue;
        if (line[0] == '{') {
            flush();
            inLayer = true;
            continue;
        }
        size_t k = line.find_first_not_of(" \t");
        if (k == std::string::npos) continue;
        size_t e = line.find_first_of(" \t", k);
        if (e == std::string::npos || strcasecmp(line.substr(k, e - k).c_str(), "texture") != 0) continue;
        size_t v = line.find_first_not_of(" \t", e);
        if (v == std::string::npos) continue;
        size_t last = line.find_last_not_of(" \t");
        texture = line.substr(v, last - v + 1);
    }
    flush();
    return true;
}

void demoReferences(const std::vector<std::string>& scripts, const Section* allHead, std::vector<FileReference>& out,
                    std::vector<std::string>* unreadable) {
    std::vector<FileReference> all;
    for (const std::string& script : scripts) add(all, REF_SCRIPT, script);
    // The list of all sections holds the last parsed first: walk it backwards
    // so the files come in script order.
    std::vector<const Section*> sections;
    for (const Section* s = allHead; s; s = s->allNext) sections.push_back(s);
    for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
        std::vector<FileReference> refs;
        sectionReferences(**it, refs);
        for (const FileReference& r : refs) {
            all.push_back(r);
            bool scanned = true;
            if (r.kind == REF_MODEL) scanned = modelTextureReferences(r, all);
            if (r.kind == REF_LAYER) scanned = layerTextureReferences(r.path, all);
            if (!scanned && unreadable) unreadable->push_back(r.path);
        }
    }
    add(all, REF_FONT, OVERLAY_FONT_PATH);
    for (const FileReference& r : all) {
        bool seen = false;
        for (const FileReference& o : out) seen = seen || samePath(o.path, r.path);
        if (!seen && !r.path.empty()) out.push_back(r);
    }
}
