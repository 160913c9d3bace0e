// vorlant-modelinfo FILE: prints as JSON what the model store reads from a
// .3ds or .lwo file: meshes with their counts and bounding boxes, materials
// (in file order) and, for LightWave files, the tag and clip counts.
// The file is read by its path, not through ./data.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "models/scene.h"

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

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: vorlant-modelinfo FILE\n");
        return 2;
    }
    const char* path = argv[1];
    FILE* f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "vorlant-modelinfo: cannot open '%s'\n", path);
        return 1;
    }
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);

    char error[MODEL_ERROR_SIZE];
    Scene* scene = model_read_memory(bytes.data(), bytes.size(), error, sizeof error);
    if (!scene) {
        if (error[0])
            fprintf(stderr, "vorlant-modelinfo: '%s': %s\n", path, error);
        else
            fprintf(stderr, "vorlant-modelinfo: '%s' is neither a 3DS nor a LightWave LWO2 file\n", path);
        return 1;
    }

    printf("{\n  \"file\": ");
    printString(path);
    printf(",\n  \"kind\": %d,\n  \"mesh_count\": %d,\n  \"transparent_mesh_count\": %d,\n  \"meshes\": [", scene->kind,
           scene->mesh_count, scene->transparent_mesh_count);
    for (int m = 0; m < scene->mesh_count; m++) {
        const Mesh& mesh = scene->meshes[m];
        printf("%s\n    {\"name\": ", m ? "," : "");
        printString(mesh.name ? mesh.name : "");
        printf(", \"vertices\": %d, \"faces\": %d, \"transparent_faces\": %d, \"uv_maps\": %d", mesh.vertex_count,
               mesh.face_count, mesh.transparent_face_count, mesh.uv_map_count);
        if (mesh.vertex_count == 0) {
            printf(", \"min\": null, \"max\": null}");
            continue;
        }
        float lo[3], hi[3];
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
    printf("\n  ],\n  \"material_count\": %d,\n  \"materials\": [", scene->material_count);
    std::vector<const Material*> materials;
    for (const Material* mat = scene->materials; mat; mat = mat->next) materials.insert(materials.begin(), mat);
    for (size_t i = 0; i < materials.size(); i++) {
        const Material* mat = materials[i];
        printf("%s\n    {\"name\": ", i ? "," : "");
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
        printf(", \"texture_file\": ");
        printString(mat->texture ? mat->map_file : nullptr);
        printf("}");
    }
    printf("\n  ]");
    if (scene->kind == SCENE_KIND_LWO) printf(",\n  \"tag_count\": %d,\n  \"clip_count\": %d", scene->tag_count, scene->clip_count);
    printf("\n}\n");
    scene_free(scene);
    return 0;
}
