// The model store: sharing during loading, the cache limit, the errors.
#include <gtest/gtest.h>

#include "data_dir.h"
#include "fixtures.h"
#include "kernel/kernel.h"

using namespace fixtures;

namespace {

// With a name, adds a material "M" whose map chunk names that texture file; without one, the file
// holds only the triangle.
std::string triangleFile(const std::string& material = "") {
    std::string mats = material.empty() ? "" : material3ds("M", chunk(0xA200, chunk(0xA300, cstr(material))));
    return file3ds(mats + object3ds("T", vertices3ds({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}) + faces3ds({{0, 1, 2}})));
}

struct ScopedPlayState {
    // Saves dkernel.playState, sets it for one scope and restores it in the destructor, so one
    // test's state does not carry into the next.
    explicit ScopedPlayState(int state) : saved(dkernel.playState) { dkernel.playState = state; }
    ~ScopedPlayState() { dkernel.playState = saved; }
    int saved;
};

}  // namespace

TEST(ModelStoreDeathTest, TexturePathMustFit) {
    // 200 characters plus ".jpg" after a 60-character directory make a 264-character path, past
    // the 255 allowed.
    Loaded l(triangleFile(std::string(200, 't') + ".jpg"));
    ASSERT_TRUE(l.scene);
    EXPECT_EXIT(model_upload_tex(l.scene, std::string(60, 'd').c_str()), ::testing::ExitedWithCode(1),
                "model_upload_tex: texture path longer than 255 characters");
}

class ModelStore : public DataDirTest {};

TEST_F(ModelStore, SharesByNameOnlyWhileLoading) {
    put("Shared.3ds", triangleFile());
    ScopedPlayState loading(PLAY_LOADING);
    int before = model_cache_count();
    Scene* a = model_load("data/Shared.3ds", 1);
    ASSERT_TRUE(a);
    // While loading, a second request with the sharing flag 1 returns the cached scene even though
    // the path differs in case, and the cache grows by one entry only.
    EXPECT_EQ(model_load("DATA/shared.3DS", 1), a);
    EXPECT_EQ(model_cache_count(), before + 1);
    // Flag 0 gives the caller a scene of its own.
    Scene* own = model_load("data/Shared.3ds", 0);
    ASSERT_TRUE(own);
    EXPECT_NE(own, a);
    {
        ScopedPlayState playing(PLAY_PLAYING);
        // Once playing, even flag 1 reads a new scene; it is kept out of the cache and the caller
        // frees it.
        Scene* later = model_load("data/Shared.3ds", 1);
        ASSERT_TRUE(later);
        EXPECT_NE(later, a);
        scene_free(later);
    }
    EXPECT_EQ(model_cache_count(), before + 1);
    scene_free(own);
    // Prepared before it is handed out.
    EXPECT_NEAR(a->meshes[0].vertices[0].normal[1], 1.0f, 1e-6);
}

TEST_F(ModelStore, UnknownAndMissingFilesGiveNone) {
    put("notes.lwo", "FORM\0\0\0\4LWOB");
    ScopedPlayState playing(PLAY_PLAYING);
    // An unknown format and a missing file both return null instead of ending the process.
    EXPECT_EQ(model_load("data/notes.lwo", 1), nullptr);
    EXPECT_EQ(model_load("data/absent.3ds", 1), nullptr);
}

TEST_F(ModelStore, DamagedFilesAndAFullCacheAreFatal) {
    put("bad.3ds", file3ds(object3ds("A", chunk(0x4110, fixtures::le16(50)))));
    // The fatal message names the path, the chunk id and the chunk's offset.
    EXPECT_EXIT(model_load("data/bad.3ds", 0), ::testing::ExitedWithCode(1),
                "model_load: 'data/bad.3ds': chunk 0x4110 at offset [0-9]+: 50 vertices do not fit");
    for (int i = 0; i <= MODEL_CACHE_SIZE; i++) put("m" + std::to_string(i) + ".3ds", triangleFile());
    auto fill = [] {
        // EXPECT_EXIT runs this statement in a child process, so setting playState directly leaves
        // the parent's value untouched.
        dkernel.playState = PLAY_LOADING;
        // MODEL_CACHE_SIZE + 1 different files, shared while loading, need one cache entry more
        // than exists.
        for (int i = 0; i <= MODEL_CACHE_SIZE; i++) model_load(("data/m" + std::to_string(i) + ".3ds").c_str(), 1);
    };
    EXPECT_EXIT(fill(), ::testing::ExitedWithCode(1),
                "Too many 3ds scenes. Only 64 simultaneous scenes are supported.");
}
