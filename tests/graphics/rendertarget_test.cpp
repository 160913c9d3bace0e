// Framebuffer objects, the engine's render targets and the screen copy.

#include "graphics/rendertarget.h"
#include "graphics/texture.h"
#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "graphics_support.h"
#include "kernel/kernel.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

using namespace gfxtest;

namespace {

// Every test in this suite shares the one window. TearDown first unbinds until the bind depth is
// zero, so the window is bound again and its viewport restored. It then clears the texture table's
// bind cache and the framebuffer texture cache, because tests bind with glBindTexture directly and
// a stale cache entry would make the next test's first bind be skipped.
class FramebufferObjects : public ::testing::Test {
protected:
    // Runs once per suite. ensureVideo returns at once when the window is already open, so other
    // suites in the same process reuse it.
    static void SetUpTestSuite() { ensureVideo(); }
    // Unbinding comes before the cache resets, so any binds a failing test left behind are unwound
    // and the viewport is back to the window's.
    void TearDown() override {
        while (fbo_bind_depth() > 0) fbo_unbind();
        tex_reset_bind_cache();
        fbo_forget_texture_cache();
    }
};

// Reads the whole viewport (x, y, width, height) from the driver, so one EXPECT_EQ compares all
// four values.
std::array<GLint, 4> viewport() {
    std::array<GLint, 4> v;
    glGetIntegerv(GL_VIEWPORT, v.data());
    return v;
}

// Asks the driver, not the engine's records, which framebuffer is bound; 0 means the window.
GLint boundFramebuffer() {
    GLint name = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &name);
    return name;
}

GLint boundTexture2D() {
    GLint name = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
    return name;
}

// Reads one pixel of the current read buffer, with the origin at the bottom left, as "r,g,b" text,
// so a mismatch prints readable numbers.
std::string pixelText(int x, int y) {
    unsigned char p[3];
    glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, p);
    char text[32];
    snprintf(text, sizeof text, "%d,%d,%d", p[0], p[1], p[2]);
    return text;
}

// Maps 0..1 in x and y onto the viewport, so fillRect's band edges are fractions of the viewport
// width.
void unitProjection() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 1, 0, 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// Draws a full-height band from x0 to x1. Texturing is off while drawing, so the band's colour is
// not mixed with a bound texture. The colour is reset to white afterwards, so a later modulated
// textured draw is not tinted.
void fillRect(float x0, float x1, float r, float g, float b) {
    glDisable(GL_TEXTURE_2D);
    glColor3f(r, g, b);
    glBegin(GL_QUADS);
    glVertex2f(x0, 0);
    glVertex2f(x1, 0);
    glVertex2f(x1, 1);
    glVertex2f(x0, 1);
    glEnd();
    glEnable(GL_TEXTURE_2D);
    glColor3f(1, 1, 1);
}

}  // namespace

// Engine targets 0–3 are expected at 64x64, 4–7 at 512x256 and 8–9 at 1024x512. Each is linear
// filtered, with a framebuffer, depth buffer and colour texture created (none left at -1).
TEST_F(FramebufferObjects, EngineTargetsHaveTheirFixedSizes) {
    struct Case {
        int first, last, width, height;
    } cases[] = {{0, 3, 64, 64}, {4, 7, 512, 256}, {8, 9, 1024, 512}};
    for (const Case& c : cases) {
        for (int n = c.first; n <= c.last; n++) {
            const Fbo* f = fbo_get(dtargets.fbo[n]);
            EXPECT_EQ(f->width, c.width) << "fbo " << n;
            EXPECT_EQ(f->height, c.height) << "fbo " << n;
            EXPECT_EQ(f->filter, GL_LINEAR) << "fbo " << n;
            EXPECT_NE(f->framebuffer, -1) << "fbo " << n;
            EXPECT_NE(f->depth_buffer, -1) << "fbo " << n;
            EXPECT_NE(f->color_texture, -1) << "fbo " << n;
        }
    }
    // Each screen texture is 1024x512 RGB with TEX_LINEAR only, so only the base level is counted:
    // 1024 * 512 * 3 = 1,572,864 bytes.
    int screens[] = {dtargets.screenFirst, dtargets.screenSecond};
    for (int index : screens) {
        const Texture* t = tex_get(index);
        EXPECT_EQ(t->flags, TEX_LINEAR);
        EXPECT_EQ(t->memory_bytes, 1024 * 512 * 3);
    }
    for (int n = 0; n < RTT_COUNT; n++) {
        const Texture* t = tex_get(dtargets.rtt[n]);
        EXPECT_EQ(t->width, 1024);
        EXPECT_EQ(t->height, 512);
        EXPECT_EQ(t->pixel_format, GL_RGB);
        EXPECT_EQ(t->flags, TEX_MODULATE);
        EXPECT_TRUE(t->is_buffer);
        EXPECT_NE(t->gl_name, -1);
    }
    // These two checks pin the table layout: the two screen textures are created back to back and
    // rtt[0] comes right after them.
    EXPECT_EQ(dtargets.screenSecond, dtargets.screenFirst + 1);
    EXPECT_EQ(dtargets.rtt[0], dtargets.screenSecond + 1);
}

// Runs in a death-test child, so openVideo starts a fresh window with fbo 0 configured as 100x70
// rgba. The expected output shows the configured sizes are only traced: fbo 0 still comes out
// 64x64.
TEST(RenderTargetStartup, ConfiguredSizesAreOnlyReported) {
    auto run = [] {
        setVideoDefaults();
        dvideo.fboWidth[0] = 100;
        dvideo.fboHeight[0] = 70;
        dvideo.fboFormat[0] = "rgba";
        dkernel.slave = 1;   // traces reach standard output
        testing::internal::CaptureStdout();
        openVideo();
        std::string out = testing::internal::GetCapturedStdout();
        const Fbo* f = fbo_get(dtargets.fbo[0]);
        // Captured trace and actual size both go to stderr, because EXPECT_EXIT matches the
        // child's stderr; the "|" marks where the trace ends and the size begins.
        fprintf(stderr, "%s|%dx%d\n", out.c_str(), f->width, f->height);
        fflush(stderr);
        // _exit ends the child right after the flush, without running atexit handlers or static
        // destructors.
        _exit(0);
    };
    // A fresh process: the window opens with these settings.
    EXPECT_EXIT(run(), testing::ExitedWithCode(0),
                "Trace: Fbo 0, width: 100, height: 70, format: rgba\n"
                "Trace: Fbo 1, width: 0, height: 0, format: \\(not set\\)\n"
                "(.|\n)*Trace: Fbo 9, width: 0, height: 0, format: \\(not set\\)\n\\|64x64\n");
}

// Render textures of other sizes keep their size where the driver takes any
// size; where it does not, they are scaled and screen copies come back
// misaligned, and the engine says so when it creates them (debug mode shows
// warnings). Either way the screen textures end up as large as asked or not
// warned about.
TEST(RenderTargetStartup, SizesThatAreNoPowersOfTwoAreWarnedAboutWhereTheDriverScalesThem) {
    // 800x600 and 1024x600 are not both powers of two and expect the warning; 1024x512 expects
    // none.
    struct Case {
        int width, height;
        bool warned;
    } cases[] = {{800, 600, true}, {1024, 600, true}, {1024, 512, false}};
    for (const Case& c : cases) {
        // The warning text is built from the same size string, so case and expectation cannot
        // drift apart.
        std::string size = "gl_rttWidth " + std::to_string(c.width) + " x gl_rttHeight " + std::to_string(c.height);
        std::string warning = size + ": not powers of two; screen-copy effects will be misaligned";
        auto run = [&] {
            setVideoDefaults();
            dvideo.rttWidth = c.width;
            dvideo.rttHeight = c.height;
            dkernel.debug = 1;
            testing::internal::CaptureStderr();
            openVideo();
            std::string err = testing::internal::GetCapturedStderr();
            // Where the driver accepts any size (OpenGL 2.0 or ARB_texture_non_power_of_two),
            // success needs no warning and a screen texture width equal to the asked width.
            // Otherwise the warning must appear exactly when the case expects it. For example,
            // 800x600 on such a driver must come back 800 wide with no warning.
            bool anySize = GLEW_VERSION_2_0 || GLEW_ARB_texture_non_power_of_two;
            GLint width = 0;
            // The screen texture is bound first so that glGetTexLevelParameteriv reads its level 0
            // width.
            tex_bind(dtargets.screenFirst);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
            bool warned = err.find(warning) != std::string::npos;
            bool ok = anySize ? !warned && width == c.width : warned == c.warned;
            // Only "outcome: ok" is matched; the warned flag and width ride along so a failure
            // shows why.
            fprintf(stderr, "outcome: %s (warned %d, width %d)\n", ok ? "ok" : "wrong", warned, width);
            fflush(stderr);
            _exit(0);
        };
        EXPECT_EXIT(run(), testing::ExitedWithCode(0), "outcome: ok") << size;
    }
}

// fbo_bind saves the current viewport and sets one covering the target. fbo_unbind binds
// framebuffer 0 and restores one saved viewport.
TEST_F(FramebufferObjects, UnbindAlwaysReturnsToTheWindow) {
    std::array<GLint, 4> window = viewport();
    int a = dtargets.fbo[0], b = dtargets.fbo[4];

    fbo_bind(a);
    fbo_bind(a);   // already bound: nothing saved, depth unchanged
    EXPECT_EQ(fbo_bind_depth(), 1);
    EXPECT_EQ(boundFramebuffer(), fbo_get(a)->framebuffer);
    // The viewport now covers fbo 0's 64x64.
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 64, 64}));
    fbo_unbind();
    EXPECT_EQ(fbo_bind_depth(), 0);
    EXPECT_EQ(boundFramebuffer(), 0);
    EXPECT_EQ(viewport(), window);

    // A second unbind only traces.
    glViewport(1, 2, 3, 4);
    // With nothing bound, unbind leaves the viewport untouched, so 1,2,3,4 survives.
    fbo_unbind();
    EXPECT_EQ(fbo_bind_depth(), 0);
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{1, 2, 3, 4}));
    // Restores the window viewport by hand, since no unbind will do it.
    glViewport(window[0], window[1], window[2], window[3]);

    // B over A: one unbind draws to the window with A's viewport, the next restores the window's.
    fbo_bind(a);
    // The viewport now covers b's 512x256.
    fbo_bind(b);
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 512, 256}));
    fbo_unbind();
    EXPECT_EQ(boundFramebuffer(), 0);
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 64, 64}));
    fbo_unbind();
    EXPECT_EQ(viewport(), window);
    EXPECT_EQ(fbo_bind_depth(), 0);
    // No OpenGL error may be left after the whole bind sequence.
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// fbo_bind_texture remembers the last framebuffer texture it bound, and tex_bind remembers the
// last table entry. Each call clears the other's record, so alternating between them always
// rebinds.
TEST_F(FramebufferObjects, FramebufferTextureAndTextureTableInvalidateEachOther) {
    int fbo = dtargets.fbo[1];
    int texture = dtargets.rtt[0];
    GLint colour = fbo_get(fbo)->color_texture;

    fbo_bind_texture(fbo);
    EXPECT_EQ(boundTexture2D(), colour);
    // Binding 0 directly goes around both caches, so a skipped fbo_bind_texture shows up as 0
    // still bound.
    glBindTexture(GL_TEXTURE_2D, 0);
    fbo_bind_texture(fbo);   // cached: skipped
    EXPECT_EQ(boundTexture2D(), 0);

    tex_bind(texture);
    EXPECT_EQ(boundTexture2D(), tex_get(texture)->gl_name);
    fbo_bind_texture(fbo);   // tex_bind dropped the cache
    EXPECT_EQ(boundTexture2D(), colour);
    tex_bind(texture);       // and fbo_bind_texture dropped the table's
    EXPECT_EQ(boundTexture2D(), tex_get(texture)->gl_name);
}

// Clears fbo 4 to green, then draws its colour texture over the window. GL_REPLACE keeps the
// current colour from mixing in. Because glTexEnvi changed the environment mode behind the table's
// cache, the cache is reset.
TEST_F(FramebufferObjects, DrawingIntoAFramebufferShowsInItsTexture) {
    int fbo = dtargets.fbo[4];
    fbo_bind(fbo);
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    fbo_unbind();

    beginFrame(true);
    glDisable(GL_DEPTH_TEST);
    unitProjection();
    fbo_bind_texture(fbo);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    tex_reset_bind_cache();
    drawViewportQuad();
    // A pixel near the middle of the window must show the framebuffer's green.
    EXPECT_EQ(pixelText(320, 240), "0,255,0");
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// Paints the left half of the window red and the right half blue, then copies the screen into
// screenFirst. The next frame is cleared and the texture is drawn back over the viewport.
TEST_F(FramebufferObjects, ScreenCopyRoundTrip) {
    beginFrame(true);
    unitProjection();
    glDisable(GL_DEPTH_TEST);
    fillRect(0, 0.5f, 1, 0, 0);
    fillRect(0.5f, 1, 0, 0, 1);
    tex_bind(dtargets.screenFirst);
    rtt_copy_screen();

    beginFrame(true);
    // The fresh frame is black here, so any red or blue found later came from the texture.
    EXPECT_EQ(pixelText(100, 240), "0,0,0");
    unitProjection();
    glDisable(GL_DEPTH_TEST);
    tex_bind(dtargets.screenFirst);
    drawViewportQuad();
    // The copy sits in the texture's lower-left corner; the coverage maps it back onto the viewport.
    EXPECT_EQ(pixelText(5, 45), "255,0,0");
    EXPECT_EQ(pixelText(300, 240), "255,0,0");
    EXPECT_EQ(pixelText(340, 240), "0,0,255");
    EXPECT_EQ(pixelText(634, 434), "0,0,255");
    EXPECT_EQ(pixelText(320, 20), "0,0,0");   // below the letterbox
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    // Shows the drawn frame.
    swapBuffers();
}

// Fills the table's remaining slots, then asks for one more; the extra fbo_init must exit with
// code 1 and the limit message. It runs in a child, so the parent's table stays unchanged.
TEST(RenderTargetTable, Holds256FramebufferObjects) {
    auto fill = [] {
        for (int i = fbo_count(); i < FBO_TABLE_SIZE; i++) fbo_init();
        fbo_init();
    };
    EXPECT_EXIT(fill(), testing::ExitedWithCode(1), "^Error: Too many fbo's \\(limited to 256\\)\n");
}
