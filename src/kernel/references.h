// kernel/references.h: which files a section reads, by the strings that name them
// Owns:     the table of file-naming inputs per section type; the scans of layer
//           files and models for the textures they name
// Not here: reading the files (the resource managers); packing (tools/pack.cpp)
//
// One source of truth for what the loaders open, shared by the pack command,
// live reload and the tests that hold the table to the loaders:
//
//     std::vector<FileReference> refs;
//     sectionReferences(*s, refs);                 // images, models, splines, ...
//     for (const FileReference& r : refs)
//         if (r.kind == REF_MODEL) modelTextureReferences(r, refs);   // appends the textures
#pragma once

#include <string>
#include <vector>

struct Section;

enum ReferenceKind {
    REF_SCRIPT,    // a .spo script
    REF_IMAGE,     // an image file (texture, loading screen, sampler uniform)
    REF_MODEL,     // a 3DS or LightWave file
    REF_TEXTURE,   // an image named by a model's material or a layer file
    REF_SPLINE,    // a spline file
    REF_LAYER,     // a model render-layer file
    REF_SHADER,    // a GLSL vertex or fragment source
    REF_MUSIC,     // the music file
    REF_FONT,      // the overlay font
    REF_KIND_COUNT
};

struct FileReference {
    ReferenceKind kind;
    std::string path;            // as the engine opens it, relative to the demo folder
    std::string texturePrefix;   // REF_MODEL: what the material file names are appended to;
                                 // empty with loadsTextures false when the section loads none
    bool loadsTextures = false;  // REF_MODEL: the section uploads the model's textures
};

// "image", "model", ... for messages and JSON.
const char* referenceKindName(ReferenceKind kind);

// The overlay font every demo reads.
extern const char* const OVERLAY_FONT_PATH;

// Appends the files `s` reads when it loads: what its strings name by its
// type, and its spline files. efxRepeat lists what its inner section names.
// The paths are the section's strings as written (the file layer resolves
// letter case and archives when it opens them).
void sectionReferences(const Section& s, std::vector<FileReference>& out);

// Appends the textures a model names (prefix + material file, for the
// materials that carry one) when `model` says the section loads them. Reads
// the model through the file layer; false when it cannot be read or parsed.
bool modelTextureReferences(const FileReference& model, std::vector<FileReference>& out);

// Appends the textures named by `texture` lines of a layer file; false when the
// file cannot be read.
bool layerTextureReferences(const std::string& layerPath, std::vector<FileReference>& out);

// Every file a demo reads: its scripts (names as listed in data/), each
// section's references with the textures of its models and layer files, and
// the overlay font; each path once (the first spelling), in that order.
// `unreadable` receives the models and layer files that could not be scanned.
void demoReferences(const std::vector<std::string>& scripts, const Section* allHead,
                    std::vector<FileReference>& out, std::vector<std::string>* unreadable = nullptr);
