// Fuzzing the 3DS reader and the geometry preparation on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "models/mesh_edit.h"
#include "models/scene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Scene* scene = nullptr;
    char error[MODEL_ERROR_SIZE];
    if (model3ds_read(data, size, &scene, error, sizeof error) != MODEL_READ_OK) return 0;
    model_prepare(scene);
    model_compute_normals(scene);   // a second pass adds to what the first left
    std::shared_ptr<Scene> shared(scene, scene_free);
    for (int i = 0; i < scene->mesh_count; i++) {
        proxy_3ds_mesh mesh(shared, i);
        if ((long)mesh.GetFaceCount() * 3 > MODEL_MAX_VERTICES) continue;
        proxy_3ds_mesh split;
        mesh.SplitFaces(split);
    }
    return 0;
}
