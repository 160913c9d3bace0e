// Layer textures in the texture table. Needs a window (the suite runs under
// Xvfb); skipped without a display.
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <cstdlib>

#include "data_dir.h"
#include "graphics/rendertarget.h"
#include "graphics/texture.h"
#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "kernel/kernel.h"
#include "models/layers.h"
#include "models/scene.h"

namespace {

class LayerTextures : public DataDirTest {
protected:
    void SetUp() override {
        // The skip comes before the base SetUp, so no temporary directory is made. IsSkipped is
        // checked after it because a skip inside the base SetUp only returns from that function.
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
        DataDirTest::SetUp();
        if (IsSkipped()) return;
        // The video context is opened once per process and reused by later tests.
        if (!dviewport.opened) {
            setVideoDefaults();
            dkernel.demoName = "Vorlant layer tests";
            openVideo();
        }
        // The play state is forced to PLAY_LOADING for the test and restored in TearDown.
        saved = dkernel.playState;
        dkernel.playState = PLAY_LOADING;
    }
    void TearDown() override {
        dkernel.playState = saved;
        DataDirTest::TearDown();
    }
    int saved = 0;
};

}  // namespace

TEST_F(LayerTextures, ACellStripIsNeverHandedToTwoDimensionalUsers) {
    testsupport::writeTga24(dir + "/data/tones.tga", 4, 2, std::vector<unsigned char>(4 * 2 * 3, 200));
    // Both layers name the same image, with different case; the test then expects two textures,
    // the cell strip as 1D and the environment layer as 2D.
    put("cell.lay", "{\nmode cell\ntexture data/tones.tga\n}\n{\nmode environment\ntexture data/TONES.tga\n}\n");
    Layer* first = layer_file_load("data/cell.lay");
    ASSERT_TRUE(first && first->next);
    int strip = first->texture, image = first->next->texture;
    EXPECT_EQ(tex_get(strip)->target, (GLenum)GL_TEXTURE_1D);
    EXPECT_NE(image, strip) << "the environment layer loaded after the strip gets the image";
    EXPECT_EQ(tex_get(image)->target, (GLenum)GL_TEXTURE_2D);

    // An image section loading the same file later, with its own flags.
    int later = tex_load("data/tones.tga", 1);
    EXPECT_EQ(later, image);
    tex_set_flags(later, TEX_LINEAR);
    tex_upload(later, 1);
    // Changing flags on the image and uploading it again must leave the strip's target as it was.
    EXPECT_EQ(tex_get(strip)->target, (GLenum)GL_TEXTURE_1D) << "the strip keeps its flags";
    tex_bind(strip);
    tex_bind(later);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    tex_reset_bind_cache();
    layer_list_free(first);
}

TEST_F(LayerTextures, BumpLeavesNoStaleFramebufferTextureCache) {
    // The bump mode binds its texture on unit 0 directly: a framebuffer texture
    // bound before it must really be bound again afterwards.
    int texture = tex_create(4, 4, GL_RGB, 3);
    tex_set_flags(texture, TEX_MODULATE);
    tex_upload(texture, 0);
    Layer layer = {};
    layer.mode = LAYER_BUMP;
    layer.line_width = 1;
    layer.texture = texture;
    Scene* scene = scene_create();
    GLint bound = 0;
    // The framebuffer's texture id is read first, so the binding can be compared after drawing.
    GLint fboTexture = fbo_get(dtargets.fbo[0])->color_texture;

    // Binding the framebuffer texture first leaves it recorded as bound. layer_draw then binds
    // another texture directly, so the second bind must really reach GL, which
    // GL_TEXTURE_BINDING_2D confirms.
    fbo_bind_texture(dtargets.fbo[0]);
    layer_draw(scene, &layer);
    glEnable(GL_TEXTURE_2D);
    fbo_bind_texture(dtargets.fbo[0]);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, fboTexture);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    scene_free(scene);
    tex_reset_bind_cache();
    // The texture and framebuffer bind caches are cleared so later tests start without remembered
    // bindings.
    fbo_forget_texture_cache();
}
