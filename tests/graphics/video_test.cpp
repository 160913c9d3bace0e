// The window, the driver checks, the viewport geometry and the frame steps.

#include "graphics/rendertarget.h"
#include "graphics/texture.h"
#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "graphics_support.h"
#include "kernel/kernel.h"
#include "kernel/messages.h"

#include <GL/glew.h>
#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace gfxtest;

namespace {

// SettingsGuard copies dvideo and dviewport when it is built and writes them back when it leaves
// scope. Each geometry case, and the state the shared window tests see, is therefore restored even
// when an expectation fails partway through.
struct SettingsGuard {
    VideoSettings settings = dvideo;
    VideoState state = dviewport;
    ~SettingsGuard() {
        dvideo = settings;
        dviewport = state;
    }
};

// Restores dkernel.debug on scope exit. Tests that raise it to see warnings or white letterbox
// edges would otherwise pass that setting on to later tests in the same process.
struct DebugGuard {
    int saved = dkernel.debug;
    ~DebugGuard() { dkernel.debug = saved; }
};

// Tests on this fixture share one window: gtest calls SetUpTestSuite, and with it ensureVideo,
// once before the first VideoWindow test runs.
class VideoWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureVideo(); }
};

// Reads from the back buffer, so a frame can be checked before anything swaps it. OpenGL counts y
// from the bottom row, so y 39 is the row just below a band that starts at 40.
void readPixel(int x, int y, unsigned char out[3]) {
    glReadBuffer(GL_BACK);
    glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, out);
}

// Returns the pixel as decimal "r,g,b" text so plain equality and death-test regexes can compare
// it; pure red reads "255,0,0".
std::string pixelText(int x, int y) {
    unsigned char p[3];
    readPixel(x, y, p);
    char text[32];
    snprintf(text, sizeof text, "%d,%d,%d", p[0], p[1], p[2]);
    return text;
}

// Draws an untextured rectangle in unit-square coordinates at depth z.
void fillRect(float x0, float y0, float x1, float y1, float z, float r, float g, float b) {
    // With near -1 and far 1 the depth axis flips. An object z of 0.9 becomes window depth (1 -
    // 0.9) / 2 = 0.05, close to the near plane.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 1, 0, 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Texturing is switched off so the quad takes the plain colour whatever texture is bound.
    // Turning it back on and resetting the colour to white leaves the enabled-texturing state that
    // later textured draws and the check of the default state expect.
    glDisable(GL_TEXTURE_2D);
    glColor3f(r, g, b);
    glBegin(GL_QUADS);
    glVertex3f(x0, y0, z);
    glVertex3f(x1, y0, z);
    glVertex3f(x1, y1, z);
    glVertex3f(x0, y1, z);
    glEnd();
    glEnable(GL_TEXTURE_2D);
    glColor3f(1, 1, 1);
}

}  // namespace

TEST(ViewportGeometry, FollowsWindowLetterboxAndRenderTextureSize) {
    // Each row holds the inputs (window size, panoramic, render-texture size, lowquality) and then
    // the expected results: the viewport rectangle, the letterbox height (-1 means not checked),
    // lowquality afterwards, the share of the render texture covered in s and t, and the aspect
    // ratio. In the first row the 1.6 aspect gives a height of 640 / 1.6 = 400 and y = (480 - 400)
    // / 2 = 40, with coverage 640 / 1024 = 0.625 and 400 / 512 = 0.78125. The 640x300 row gives y
    // = (300 - 400) / 2 = -50.
    struct Case {
        int width, height, panoramic, rttWidth, rttHeight, lowquality;
        int x, y, w, h, letterbox, lowqualityAfter;
        float coverageS, coverageT, aspect;
    } cases[] = {
        {640, 480, 1, 1024, 512, 0, 0, 40, 640, 400, -1, 0, 0.625f, 0.78125f, 1.6f},
        {640, 480, 0, 1024, 512, 0, 0, 0, 640, 480, -1, 0, 0.625f, 0.9375f, 4.0f / 3},
        {1024, 768, 1, 1024, 1024, 0, 0, 64, 1024, 640, -1, 0, 1, 0.625f, 1.6f},
        {640, 300, 1, 1024, 512, 0, 0, -50, 640, 400, -1, 0, 0.625f, 0.78125f, 1.6f},
        // Render textures smaller than the window switch to low quality.
        {640, 480, 1, 512, 512, 0, 0, 0, 512, 512, 400, 1, 1, 1, 1.6f},
        {800, 600, 1, 1024, 512, 0, 0, 0, 1024, 512, 500, 1, 1, 1, 1.6f},
        {640, 480, 1, 1024, 512, 1, 0, 0, 1024, 512, 400, 1, 1, 1, 1.6f},
    };
    // In the 800x600 row the band of 800 / 1.6 = 500 would fit in 512, yet low quality still
    // switches on. The window's height of 600 being above the texture's 512 is enough, and the
    // viewport then becomes the whole render texture at 0,0.
    for (const Case& c : cases) {
        SettingsGuard guard;
        setVideoDefaults();
        dvideo.width = c.width;
        dvideo.height = c.height;
        dvideo.panoramic = c.panoramic;
        dvideo.rttWidth = c.rttWidth;
        dvideo.rttHeight = c.rttHeight;
        dvideo.lowquality = c.lowquality;
        // Each case clears the letterbox height so a value left by the previous case cannot reach
        // this one. The closing block shows that a stored height is carried into a later
        // recomputation.
        dviewport.letterboxHeight = -1;
        // prepareViewport is the one call that fills dviewport, and it may also rewrite
        // dvideo.lowquality and dvideo.aspectRatio. That is why the checks read both structs.
        prepareViewport();
        std::string label = std::to_string(c.width) + "x" + std::to_string(c.height) + " rtt " +
                            std::to_string(c.rttWidth) + "x" + std::to_string(c.rttHeight);
        EXPECT_EQ(dviewport.viewportX, c.x) << label;
        EXPECT_EQ(dviewport.viewportY, c.y) << label;
        EXPECT_EQ(dviewport.viewportWidth, c.w) << label;
        EXPECT_EQ(dviewport.viewportHeight, c.h) << label;
        // Rows with letterbox -1 leave the letterbox height unchecked.
        if (c.letterbox >= 0) {
            EXPECT_EQ(dviewport.letterboxHeight, c.letterbox) << label;
        }
        EXPECT_EQ(dvideo.lowquality, c.lowqualityAfter) << label;
        EXPECT_FLOAT_EQ(dviewport.rttCoverageS, c.coverageS) << label;
        EXPECT_FLOAT_EQ(dviewport.rttCoverageT, c.coverageT) << label;
        EXPECT_EQ(dvideo.aspectRatio, c.aspect) << label;
    }
    // Without the letterbox the next recomputation uses 4/3: the band is the whole height.
    SettingsGuard guard;
    setVideoDefaults();
    dvideo.panoramic = 0;
    dvideo.rttWidth = dvideo.rttHeight = 512;
    prepareViewport();
    EXPECT_EQ(dviewport.letterboxHeight, 400);
    // On its own, computeViewportGeometry recomputes from the current settings. With panoramic off
    // it uses 4/3, so the height becomes 640 / (4/3) = 480, the whole window, where
    // prepareViewport had left 400.
    computeViewportGeometry();
    EXPECT_EQ(dviewport.letterboxHeight, 480);
}

// EXPECT_EXIT runs the lambda in a child process, so unsetting DISPLAY and the exit with status 1
// stay out of the test program. The ".+" accepts whatever reason SDL reports.
TEST(VideoOpen, WithoutDisplayStopsWithSdlsReason) {
    auto open = [] {
        unsetenv("DISPLAY");
        closeVideo();   // never opened: nothing to do
        setVideoDefaults();
        openVideo();
    };
    EXPECT_EXIT(open(), testing::ExitedWithCode(1), "^Error: Video initialization failed: .+\n");
}

// Runs the engine as its own process with an empty DISPLAY, in a fresh temporary demo folder that
// holds only data/. EXPECT failures do not return early, so the rm -rf that removes the folder
// runs in every case.
TEST(VideoOpen, EngineWithoutDisplayExitsWithOne) {
    std::string demo = testsupport::makeTempDir("vorlant-gfx-demo");
    testsupport::makeDirs(demo + "/data");
    testsupport::RunResult r = testsupport::runEngine(demo, {"DISPLAY="});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("Error: Video initialization failed: "), std::string::npos) << r.err;
    std::string command = "rm -rf '" + demo + "'";
    EXPECT_EQ(system(command.c_str()), 0);
}

// A leading minus in MESA_EXTENSION_OVERRIDE hides that extension from a Mesa driver. Opening must
// then stop with status 1 and name the OpenGL version it needs.
TEST(VideoOpen, MissingRequiredExtensionStops) {
    auto open = [] {
        setenv("MESA_EXTENSION_OVERRIDE", "-GL_EXT_blend_subtract", 1);
        setVideoDefaults();
        openVideo();
    };
    EXPECT_EXIT(open(), testing::ExitedWithCode(1), "Error: Required extension not available. OpenGL 1.5 required\n");
}

// A mode SDL cannot provide has to surface as exit status 1 with SDL's own reason after the fixed
// prefix.
TEST(VideoOpen, ImpossibleModeStopsWithSdlsReason) {
    auto open = [] {
        setVideoDefaults();
        dvideo.accum = 1;   // no visual here offers both
        dvideo.multisampling = 2;
        openVideo();
    };
    EXPECT_EXIT(open(), testing::ExitedWithCode(1), "Error: Set video mode failed: .+\n");
}

// Hiding fragment shaders must not stop the program. The child prints the message box count and
// text, the shaders flag and fbo_count, then leaves with _exit(0), which skips exit handlers and
// destructors. The regex then checks the warning, the box and the counts in that order.
TEST(VideoOpen, MissingShadersOnlyWarn) {
    auto open = [] {
        setenv("MESA_EXTENSION_OVERRIDE", "-GL_ARB_fragment_shader", 1);
        dkernel.debug = 1;   // warnings reach standard error
        setVideoDefaults();
        openVideo();
        fprintf(stderr, "box %d: %s\nshaders %d, targets %d\n", messageBoxCount(), lastMessageBoxText(),
                (int)dcaps.shaders, fbo_count());
        fflush(stderr);
        _exit(0);
    };
    EXPECT_EXIT(open(), testing::ExitedWithCode(0),
                "Warning: second 0\\.00, message 'Vertex/Pixel shader support not available, running demo with "
                "disabled shaders\\.'\n"
                "box 1: Pixel shader 2\\.0 support not available\\.\nThe demo will run with disabled shaders, so "
                "aome scenes may appear badly\\.\nshaders 0, targets 10\n");
}

// Full screen takes the configured depth, not the desktop's, and draws like a
// window; a mode larger than the screen stops with SDL's reason.
TEST(VideoOpen, FullScreenOpensAtTheConfiguredSizeAndDepth) {
    // Opens an 800x600 full-screen mode at 16 bpp and paints the frame red. It then reports
    // whether SDL's surface carries SDL_FULLSCREEN, the surface size, the bpp left in dvideo and
    // the centre pixel.
    auto run = [] {
        setVideoDefaults();
        dvideo.fullscreen = 1;
        dvideo.width = 800;
        dvideo.height = 600;
        dvideo.bpp = 16;
        openVideo();
        const SDL_Surface* screen = SDL_GetVideoSurface();
        beginFrame(true);
        fillRect(0, 0, 1, 1, 0, 1, 0, 0);
        fprintf(stderr, "%s %dx%d bpp %d %s\n", (screen->flags & SDL_FULLSCREEN) ? "full" : "window", screen->w,
                screen->h, dvideo.bpp, pixelText(400, 300).c_str());
        fflush(stderr);
        closeVideo();
        _exit(0);
    };
    // The low-quality warning comes first because a height of 600 exceeds the render texture's
    // 512, as in the 800x600 geometry row.
    EXPECT_EXIT(run(), testing::ExitedWithCode(0),
                "^Warning: the window 800x600 is larger than the render textures gl_rttWidth x gl_rttHeight "
                "1024x512: low-quality mode is on[^\n]*\nfull 800x600 bpp 16 255,0,0\n$");

    // 4096x4096 full screen is expected to exceed the screen, so opening stops with status 1 and
    // SDL's reason.
    auto tooLarge = [] {
        setVideoDefaults();
        dvideo.fullscreen = 1;
        dvideo.width = dvideo.height = 4096;
        openVideo();
    };
    EXPECT_EXIT(tooLarge(), testing::ExitedWithCode(1), "^Error: Set video mode failed: .+\n");
}

TEST(VideoOpen, LowQualityStretchesTheRenderIntoTheBand) {
    auto run = [] {
        setVideoDefaults();
        // Render textures of 512x512 are narrower than the default 640-pixel window, so opening
        // must switch low quality on. The child reports on stderr if it did not, or if
        // multisampling was not reset to 0.
        dvideo.rttWidth = dvideo.rttHeight = 512;
        dvideo.multisampling = 3;   // not a choice: asks for nothing
        openVideo();
        if (!dvideo.lowquality) fprintf(stderr, "low quality not switched on\n");
        if (dvideo.multisampling != 0) fprintf(stderr, "multisampling left at %d\n", dvideo.multisampling);
        beginFrame(true);
        // Near the camera: the depth buffer keeps values well below the quad's.
        fillRect(0, 0, 0.5f, 1, 0.9f, 1, 0, 0);
        fillRect(0.5f, 0, 1, 1, 0.9f, 0, 0, 1);
        // The pixels are read after beginFrame(false) and finishFrame, which is when the stretched
        // render is expected to fill the band.
        beginFrame(false);
        finishFrame();
        // 512 x 512 stretched to 640 x 400 at y 40: red left, blue right, black outside.
        fprintf(stderr, "%s %s %s %s %s\n", pixelText(100, 240).c_str(), pixelText(540, 240).c_str(),
                pixelText(100, 50).c_str(), pixelText(320, 20).c_str(), pixelText(320, 460).c_str());
        fflush(stderr);
        _exit(0);
    };
    // Switched on by itself, low-quality mode says so whatever `debug` says.
    EXPECT_EXIT(run(), testing::ExitedWithCode(0),
                "^Warning: the window 640x480 is larger than the render textures gl_rttWidth x gl_rttHeight 512x512: "
                "low-quality mode is on, the demo is drawn at 512x512 and stretched[^\n]*\n"
                "255,0,0 0,0,255 255,0,0 0,0,0 0,0,0\n$");
}

// Checks the caption, the bpp against SDL's surface, the 640-pixel width, the capability flags and
// the extension lookup. It then dirties the GL state and expects beginFrame(true) to restore it:
// blending and culling off, depth test on with GL_LEQUAL, texturing on, modelview mode, a clean
// projection and the 640x480 letterbox band (y 40, height 400).
TEST_F(VideoWindow, OpensWithTheSettingsAndTheDefaultState) {
    EXPECT_TRUE(dviewport.opened);
    char* title = nullptr;
    SDL_WM_GetCaption(&title, nullptr);
    EXPECT_STREQ(title, "Vorlant graphics tests");
    EXPECT_EQ(dvideo.bpp, SDL_GetVideoSurface()->format->BitsPerPixel);
    EXPECT_EQ(SDL_GetVideoSurface()->w, 640);
    EXPECT_GT(dviewport.maxTextureSize, 0);
    EXPECT_GE(dviewport.maxTextureUnits, 4);
    for (bool flag : {dcaps.multitexture, dcaps.shaders, dcaps.cubeMap, dcaps.envAdd, dcaps.envCombine,
                      dcaps.blendSubtract, dcaps.generateMipmap, dcaps.windowSystemExtensions, dcaps.pixelBuffers})
        EXPECT_TRUE(flag);
    EXPECT_TRUE(hasExtension("GL_ARB_multitexture"));
    // A GLX name counts as found, so the lookup also covers window-system extensions and not only
    // GL_EXTENSIONS.
    EXPECT_TRUE(hasExtension("GLX_ARB_create_context") || hasExtension("GLX_EXT_visual_info"));
    EXPECT_FALSE(hasExtension("GL_VORLANT_no_such_thing"));

    glEnable(GL_BLEND);
    glEnable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    // The projection matrix is column-major, so this translation puts 1 into element 12. Reading 0
    // there afterwards shows that beginFrame reloaded the projection.
    glTranslatef(1, 2, 3);
    beginFrame(true);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    GLint value = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &value);
    EXPECT_EQ(value, GL_LEQUAL);
    glGetIntegerv(GL_MATRIX_MODE, &value);
    EXPECT_EQ(value, GL_MODELVIEW);
    GLfloat projection[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    EXPECT_EQ(projection[12], 0.0f);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[1], 40);
    EXPECT_EQ(viewport[3], 400);
}

// SlaveGuard puts dkernel.slave back afterwards. Slave mode is turned on so printDriverInfo's
// traces reach the captured standard output.
TEST_F(VideoWindow, DriverInformationListsOneExtensionPerLine) {
    struct SlaveGuard {
        int saved = dkernel.slave;
        ~SlaveGuard() { dkernel.slave = saved; }
    } guard;
    dkernel.slave = 1;   // traces reach standard output
    // Copies the driver's extension string before printing. If splitting the list into one line
    // per extension changed the string in place, the comparison at the end would catch it.
    std::string extensions = (const char*)glGetString(GL_EXTENSIONS);
    testing::internal::CaptureStdout();
    printDriverInfo();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("OpenGL driver information\n"), std::string::npos);
    EXPECT_NE(out.find("Trace: vendor: "), std::string::npos);
    EXPECT_NE(out.find("Trace: version: "), std::string::npos);
    EXPECT_NE(out.find("standard extensions:\nTrace:    GL_"), std::string::npos);
    EXPECT_NE(out.find("Trace:    GL_ARB_multitexture\n"), std::string::npos);
    // The window-system list appears under a "WGL extensions:" heading followed by an empty line,
    // and each name is indented like the GL ones.
    EXPECT_NE(out.find("Trace: WGL extensions:\n\nTrace:    GLX_"), std::string::npos);
    EXPECT_EQ((const char*)glGetString(GL_EXTENSIONS), extensions);   // the driver's string is untouched
}

// With debug on, an error left pending before applyDefaultState is reported as text on stderr
// rather than stopping the program. Reading GL_NO_ERROR afterwards shows the call drained the
// pending error.
TEST_F(VideoWindow, ErrorsBeforeTheDefaultStateOnlyWarn) {
    DebugGuard guard;
    dkernel.debug = 1;
    glEnable(0x7FFF);   // an invalid enable leaves an error pending
    testing::internal::CaptureStderr();
    applyDefaultState();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error before init OpenGL state: invalid enumerant"), std::string::npos) << err;
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

    glEnable(0x7FFF);
    testing::internal::CaptureStderr();
    // finishFrame reports a pending error under its own prefix and returns, since this is not a
    // death test.
    finishFrame();
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error in OpenGL: invalid enumerant"), std::string::npos) << err;
}

// For debug 1 and then 0, a grey quad fills the whole 640x480 viewport; 0.5 of 255 rounds to 128.
// After the frame steps, only rows 39 and 440, just outside the band of 40 to 439, change: white
// in debug, black otherwise. Row 38, one further out, and row 439, just inside, keep the grey. The
// edges are therefore single lines, and the area outside the band is not cleared.
TEST_F(VideoWindow, LetterboxEdgesAreWhiteInDebugOnly) {
    DebugGuard guard;
    for (int debug : {1, 0}) {
        dkernel.debug = debug;
        beginFrame(true);
        glViewport(0, 0, 640, 480);
        fillRect(0, 0, 1, 1, 0, 0.5f, 0.5f, 0.5f);
        beginFrame(false);
        finishFrame();
        const char* edge = debug ? "255,255,255" : "0,0,0";
        EXPECT_EQ(pixelText(10, 39), edge) << "debug " << debug;
        EXPECT_EQ(pixelText(600, 440), edge) << "debug " << debug;
        EXPECT_EQ(pixelText(10, 41), "128,128,128") << "debug " << debug;
        EXPECT_EQ(pixelText(10, 38), "128,128,128") << "debug " << debug;
        EXPECT_EQ(pixelText(600, 439), "128,128,128") << "debug " << debug;
    }
    swapBuffers();
}

// After tex_bind, enableTextureUnits must leave unit 3 active with 2D texturing on in units 0 to
// 3. It must also reset the bind caches, since otherwise the repeat bind of the same texture would
// not reach unit 3. disableTextureUnits must leave only unit 0 active and textured, and raise no
// GL error.
TEST_F(VideoWindow, TextureUnitsTurnOnAndOffInOrder) {
    int index = tex_create(4, 4, GL_RGB, 3);
    tex_set_flags(index, TEX_LINEAR);
    tex_upload(index, 0);
    tex_bind(index);
    enableTextureUnits();
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE3);
    // The caches were reset: this bind reaches unit 3.
    tex_bind(index);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, tex_get(index)->gl_name);
    for (int unit = 0; unit < 4; unit++) {
        glActiveTexture(GL_TEXTURE0 + unit);
        EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D)) << unit;
    }
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, 0);
    disableTextureUnits();
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    for (int unit = 1; unit < 4; unit++) {
        glActiveTexture(GL_TEXTURE0 + unit);
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)) << unit;
    }
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}
