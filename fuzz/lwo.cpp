// Fuzzing the LightWave reader and the geometry preparation on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "models/scene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Scene* scene = nullptr;
    char error[MODEL_ERROR_SIZE];
    if (lwo_read(data, size, &scene, error, sizeof error) != MODEL_READ_OK) return 0;
    model_prepare(scene);
    scene_free(scene);
    return 0;
}
