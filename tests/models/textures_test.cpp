// Material textures of real models, loaded into the texture table. Needs a
// window (the suite runs under Xvfb); skipped without a display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "data_dir.h"
#include "graphics/texture.h"
#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "kernel/kernel.h"
#include "models/scene.h"

namespace {

// A forked copy of a process that holds an OpenGL context can hang in the
// driver: every death test of this program starts a fresh copy instead.
class FreshDeathTests : public ::testing::Environment {
public:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
const auto* freshDeathTests = ::testing::AddGlobalTestEnvironment(new FreshDeathTests);

const std::string models = "/work/shared/conformance/models/";

class ModelTextures : public DataDirTest {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
        if (!testsupport::fileExists(models + "test1.3ds")) GTEST_SKIP() << "no conformance models";
        DataDirTest::SetUp();
        if (IsSkipped()) return;
        for (const char* name : {"test1.3ds", "IMAGE1.jpg", "IMAGE2.jpg", "CWALL02.jpg", "cubes_with_alpha.3DS"})
            put(std::string("objects/") + name, testsupport::readFile(models + name));
        if (!dviewport.opened) {
            setVideoDefaults();
            dkernel.demoName = "Vorlant model tests";
            openVideo();
        }
    }
};

}  // namespace

TEST_F(ModelTextures, MaterialsTakeTextureTableIndices) {
    dkernel.playState = PLAY_LOADING;
    Scene* scene = model_load("data/objects/test1.3ds", 1);
    ASSERT_TRUE(scene);
    // The file names IMAGE1.JPG while the file is IMAGE1.jpg: the file layer
    // finds it ignoring case.
    model_upload_tex(scene, "data/objects/");
    std::set<int> indices;
    for (Material* m = scene->materials; m; m = m->next) {
        EXPECT_GT(m->texture, 0) << m->name;
        indices.insert(m->texture);
    }
    EXPECT_EQ(indices.size(), 3u);
    // A second run finds the same textures already loaded.
    int first = scene->materials->texture;
    model_upload_tex(scene, "data/objects/");
    EXPECT_EQ(scene->materials->texture, first);
}

TEST_F(ModelTextures, MissingTextureFileIsFatal) {
    dkernel.playState = PLAY_LOADING;
    Scene* scene = model_load("data/objects/cubes_with_alpha.3DS", 1);
    ASSERT_TRUE(scene);
    EXPECT_EXIT(model_upload_tex(scene, "data/objects/"), ::testing::ExitedWithCode(1),
                "data/objects/BERETTA_.JPG");
}
