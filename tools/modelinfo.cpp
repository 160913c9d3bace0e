// vorlant-modelinfo FILE...: prints as JSON what the model store reads from
// .3ds or .lwo files: meshes with their counts and bounding boxes, materials
// (in file order) with their texture file and whether that file exists next
// to the model, and, for LightWave files, the tag and clip counts.
// Files are read by their paths, not through ./data; "-" is standard input.
// One file gives one JSON object; several give an array of them, where a file
// that cannot be read is {"file": ..., "error": ...}.
// Exit codes: 0 all files read, 1 one of them could not be, 2 wrong command line.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/archive.h"
#include "kernel/version.h"
#include "models/scene.h"
#include "platform/platform.h"

static const char* const usageText =
    "usage: vorlant-modelinfo FILE...\n"
    "Prints as JSON what the engine reads from 3DS and LightWave (LWO2) models:\n"
    "meshes with counts and bounding boxes, materials with colours and texture\n"
    "files, and whether each texture file exists next to the model (as the\n"
    "engine finds it: exact spelling first, then ignoring case).\n"
    "\n"
    "  FILE         a model file; '-' reads one from standard input (its\n"
    "               textures' existence is then null)\n"
    "  -h, --help   shows this text\n"
    "  --version    prints the version\n"
    "\n"
    "One FILE prints one JSON object, several print an array of objects.\n"
    "Exit codes: 0 every file read, 1 a file could not be read (the array\n"
    "holds {\"file\", \"error\"} for it), 2 wrong command line.\n";

static void printString(const char* s) {
    if (!s) {
        printf("null");
        return;
    }
    putchar('"');
    for (const unsigned char* p = (const unsigned char*)s; *p; p++) {
        if (*p == '"' || *p == '\\')
            printf("\\%c", *p);
        else if (*p < 0x20 || *p >= 0x7F)
            printf("\\u%04x", *p);
        else
            putchar(*p);
    }
    putchar('"');
}

// JSON has no NaN or infinity, so those print as null; 9 significant digits are enough for any
// float to read back exactly.
static void printFloat(float f) {
    if (std::isfinite(f))
        printf("%.9g", f);
    else
        printf("null");
}

static void printVector(const float* v) {
    printf("[");
    for (int k = 0; k < 3; k++) {
        if (k) printf(", ");
        printFloat(v[k]);
    }
    printf("]");
}

// The folder a model's textures are looked up in: the model's own ("" for
// the current directory).
static std::string folderOf(const std::string& path) {
    // Everything before the name ("dir/", "C:\\dir\\" on Windows; "" for none).
    return path.substr(0, path.size() - platform_base_name(path).size());
}

// Reads the whole file into bytes in 64 KB chunks. "-" puts standard input into binary mode and
// leaves it open. An empty file counts as read, and model_read_memory then decides on it. Only an
// open or read error returns false, with its text in error.
static bool readInput(const std::string& path, std::vector<unsigned char>& bytes, std::string* error) {
    if (path == "-") platform_binary_mode(stdin);
    FILE* f = path == "-" ? stdin : platform_fopen(path.c_str(), "rb");
    if (!f) {
        *error = "cannot open '" + path + "'";
        return false;
    }
    unsigned char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    bool failed = ferror(f) != 0;
    if (f != stdin) fclose(f);
    if (failed) *error = "cannot read '" + path + "'";
    return !failed;
}

// Every line starts with indent, so with "  " the object sits one level inside the array printed
// by main.
static void printScene(const char* path, const Scene* scene, const char* indent) {
    const bool fromStdin = !strcmp(path, "-");
    printf("%s{\n%s  \"file\": ", indent, indent);
    printString(path);
    printf(",\n%s  \"kind\": %d,\n%s  \"mesh_count\": %d,\n%s  \"transparent_mesh_count\": %d,\n%s  \"meshes\": [",
           indent, scene->kind, indent, scene->mesh_count, indent, scene->transparent_mesh_count, indent);
    for (int m = 0; m < scene->mesh_count; m++) {
        const Mesh& mesh = scene->meshes[m];
        printf("%s\n%s    {\"name\": ", m ? "," : "", indent);
        printString(mesh.name ? mesh.name : "");
        printf(", \"vertices\": %d, \"faces\": %d, \"transparent_faces\": %d, \"uv_maps\": %d", mesh.vertex_count,
               mesh.face_count, mesh.transparent_face_count, mesh.uv_map_count);
        // A mesh without vertices has nothing to seed the box, so min and max are null.
        if (mesh.vertex_count == 0) {
            printf(", \"min\": null, \"max\": null}");
            continue;
        }
        float lo[3], hi[3];
        // The box starts at the first vertex and widens per axis: vertices (1, 0, 2) and (-1, 3,
        // 2) give min [-1, 0, 2] and max [1, 3, 2].
        for (int k = 0; k < 3; k++) lo[k] = hi[k] = mesh.vertices[0].position[k];
        for (int i = 1; i < mesh.vertex_count; i++)
            for (int k = 0; k < 3; k++) {
                float p = mesh.vertices[i].position[k];
                if (p < lo[k]) lo[k] = p;
                if (p > hi[k]) hi[k] = p;
            }
        printf(", \"min\": ");
        printVector(lo);
        printf(", \"max\": ");
        printVector(hi);
        printf("}");
    }
    printf("\n%s  ],\n%s  \"material_count\": %d,\n%s  \"materials\": [", indent, indent, scene->material_count, indent);
    std::vector<const Material*> materials;
    // Inserting each material at the front prints them in the reverse of the list's order.
    for (const Material* mat = scene->materials; mat; mat = mat->next) materials.insert(materials.begin(), mat);
    for (size_t i = 0; i < materials.size(); i++) {
        const Material* mat = materials[i];
        printf("%s\n%s    {\"name\": ", i ? "," : "", indent);
        printString(mat->name ? mat->name : "");
        printf(", \"ambient\": ");
        printVector(mat->ambient);
        printf(", \"diffuse\": ");
        printVector(mat->diffuse);
        printf(", \"specular\": ");
        printVector(mat->specular);
        printf(", \"shininess\": ");
        printFloat(mat->shininess);
        printf(", \"transparency\": ");
        printFloat(mat->transparency);
        // A texture file is reported only when the material's texture flag is set; otherwise
        // texture_file and texture_exists are both null.
        const char* texture = mat->texture ? mat->map_file : nullptr;
        printf(", \"texture_file\": ");
        printString(texture);
        // Where the engine looks when the object section's texture folder is
        // the model's own folder.
        printf(", \"texture_exists\": ");
        // A model from standard input has no folder to look in. Otherwise the name is joined to
        // the model's folder, so "models/ship.3ds" with "hull.tga" checks "models/hull.tga".
        if (!texture || fromStdin) printf("null");
        else printf("%s", arc_exists((folderOf(path) + texture).c_str()) ? "true" : "false");
        printf("}");
    }
    printf("\n%s  ]", indent);
    // Only LightWave scenes carry tag and clip counts, so the keys are absent for 3DS.
    if (scene->kind == SCENE_KIND_LWO)
        printf(",\n%s  \"tag_count\": %d,\n%s  \"clip_count\": %d", indent, scene->tag_count, indent, scene->clip_count);
    printf("\n%s}", indent);
}

int main(int argc, char** argv) {
    platform_utf8_arguments(argc, argv);
    std::vector<const char*> files;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
            fputs(usageText, stdout);
            return 0;
        }
        if (!strcmp(a, "--version")) {
            printVersion("vorlant-modelinfo");
            return 0;
        }
        // Any argument of two or more characters starting with '-' is refused; a lone "-" is taken
        // as a file.
        if (a[0] == '-' && a[1]) {
            fprintf(stderr, "vorlant-modelinfo: unknown option '%s'\n%s", a, usageText);
            return 2;
        }
        files.push_back(a);
    }
    if (files.empty()) {
        fprintf(stderr, "vorlant-modelinfo: no FILE given\n%s", usageText);
        return 2;
    }
    const bool several = files.size() > 1;
    int status = 0;
    if (several) printf("[");
    for (size_t i = 0; i < files.size(); i++) {
        const char* path = files[i];
        std::vector<unsigned char> bytes;
        std::string error;
        Scene* scene = nullptr;
        // A read failure leaves its message in error; a parse failure uses the reader's reason, or
        // the generic text when the reason is empty.
        if (readInput(path, bytes, &error)) {
            char reason[MODEL_ERROR_SIZE];
            scene = model_read_memory(bytes.data(), bytes.size(), reason, sizeof reason);
            if (!scene)
                error = std::string("'") + path + "': " +
                        (reason[0] ? reason : "neither a 3DS nor a LightWave LWO2 file");
        }
        // In array mode the comma goes before each element but the first, so the array never ends
        // with a trailing comma.
        if (several) printf("%s\n", i ? "," : "");
        // The error always goes to standard error, but into standard output only in array mode; a
        // single unreadable file prints nothing there.
        if (!scene) {
            fprintf(stderr, "vorlant-modelinfo: %s\n", error.c_str());
            status = 1;
            if (several) {
                printf("  {\"file\": ");
                printString(path);
                printf(", \"error\": ");
                printString(error.c_str());
                printf("}");
            }
            continue;
        }
        printScene(path, scene, several ? "  " : "");
        scene_free(scene);
    }
    // Closes the array, ends a single object's line, or prints nothing after a single failure.
    printf(several ? "\n]\n" : (status ? "" : "\n"));
    return status;
}
