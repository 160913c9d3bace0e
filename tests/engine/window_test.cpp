// The loading screen in a real window: after every loading step the bar has
// grown by one step and the foreground has faded in as far.
#include "kernel_fixture.h"
#include "../support/engine_run.h"

#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "kernel/loading.h"
#include "kernel/overlay.h"
#include "sections/types.h"

#include <GL/gl.h>
#include <cmath>
#include <cstdlib>

using namespace kerneltest;

namespace {

struct Seen {
    float expected;   // progress the last redraw showed
    int barEnd;       // one past the last bar pixel on the bar's middle row
    int fade;         // brightness of the faded foreground
};
std::vector<Seen> seen;

const int W = 640, H = 480;
const float BAR_LEFT = 0.1f, BAR_RIGHT = 0.9f;

// Reads the picture a loading redraw is about to show.
void lookAtTheScreen() {
    const Kernel& k = dkernel;
    std::vector<unsigned char> row(W * 3);
    unsigned char fade[3];
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, (int)(0.125f * H), W, 1, GL_RGB, GL_UNSIGNED_BYTE, row.data());
    glReadPixels(W / 2, H / 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, fade);
    int barEnd = (int)(BAR_LEFT * W);
    for (int x = barEnd; x < (int)(BAR_RIGHT * W) + 2; x++)
        if (row[x * 3] < 100 && row[x * 3 + 2] > 200) barEnd = x + 1;   // the bar is blue
    float total = (float)(k.preloadTotal + k.loadTotal);
    seen.push_back({k.stepsDone ? k.stepsDone / total : 0, barEnd, fade[0]});
}

void drawAndLook() {
    drawLoadingScreen();
    lookAtTheScreen();
    swapBuffers();
}

}  // namespace

TEST_F(FrameTest, LoadingScreenShowsEveryStep) {
    addLoadingScreen(drawAndLook, BAR_LEFT, BAR_RIGHT);
    for (const char* id : {"A", "B", "C"}) add(id, 0, 5);

    seen.clear();
    loadSections();

    ASSERT_EQ(seen.size(), 51u);   // at the start and after each of the 47 preloads and 3 loads
    for (size_t i = 0; i < seen.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(seen[i].expected, i / 50.0f);
        float edge = (BAR_LEFT + seen[i].expected * (BAR_RIGHT - BAR_LEFT)) * W;
        EXPECT_NEAR(seen[i].barEnd, edge, 1.5);
        EXPECT_NEAR(seen[i].fade, 255 * seen[i].expected, 3);
    }
}

// A font whose glyph cells are coloured by their column (red) and row
// (green), in steps coarse enough to survive texture compression: the centre
// of every drawn glyph tells which cell was used.
TEST_F(FrameTest, OverlayTextUsesTheCharacterMap) {
    std::vector<unsigned char> cells(256 * 256 * 3);
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++) {
            int cell = (15 - y / 16) * 16 + x / 16;   // rows bottom-up in the file, cell 0 at the top
            unsigned char* p = &cells[((size_t)y * 256 + x) * 3];
            p[0] = (unsigned char)(cell % 16 * 16 + 8);
            p[1] = (unsigned char)(cell / 16 * 16 + 8);
            p[2] = 200;
        }
    testsupport::writeTga24("data/fonts/font.tga", 256, 256, cells);
    loadOverlayFont();
    EXPECT_EQ(overlayFont.size, 16.0f);

    struct Case {
        const char* text;
        std::vector<int> cellsAlongTheTop;   // -1: nothing drawn there
        std::vector<int> cellsOnTheSecondLine;
    } cases[] = {
        {"fps 60", {70, 80, 83, 0, 22, 16, -1}, {-1}},
        {"a_b\tc", {65, -1, 66, -1, 67, -1}, {-1}},
        {"ab\ncd", {65, 66, -1}, {67, 68, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        drawText(&overlayFont, "%s", c.text);
        std::vector<unsigned char> line(W * 3);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        for (int row = 0; row < 2; row++) {
            const std::vector<int>& expected = row == 0 ? c.cellsAlongTheTop : c.cellsOnTheSecondLine;
            glReadPixels(0, H - 8 - 16 * row, W, 1, GL_RGB, GL_UNSIGNED_BYTE, line.data());
            for (size_t i = 0; i < expected.size(); i++) {
                const unsigned char* p = &line[(8 + 16 * i) * 3];
                if (expected[i] < 0) {
                    EXPECT_EQ(p[0] + p[1] + p[2], 0) << "glyph " << i << " row " << row;
                } else {
                    int cell = (int)lround((p[1] - 8) / 16.0) * 16 + (int)lround((p[0] - 8) / 16.0);
                    EXPECT_EQ(cell, expected[i]) << "glyph " << i << " row " << row;
                    EXPECT_GT(p[2], 150) << "glyph " << i << " row " << row;
                }
            }
        }
    }
    drawText(&overlayFont, nullptr);   // no format: nothing
}

// The engine program in full screen: it opens, draws every frame as it does in
// a window, and ends normally.
TEST(FullScreen, EngineDrawsAsInAWindowAndExitsCleanly) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    using namespace testsupport;
    std::vector<unsigned char> quads;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            bool top = y >= 4, left = x < 4;
            unsigned char r = top && left ? 255 : 0, g = top && !left ? 255 : 0, b = !top ? 255 : 0;
            quads.insert(quads.end(), {r, g, b});
        }
    std::vector<Image> frames[2];
    for (int fullscreen : {0, 1}) {
        SCOPED_TRACE(fullscreen);
        std::string dir = makeTempDir("vorlant-fullscreen");
        writeTga24(dir + "/data/black.tga", 4, 4, std::vector<unsigned char>(4 * 4 * 3, 0));
        writeTga24(dir + "/data/fonts/font.tga", 32, 32, std::vector<unsigned char>(32 * 32 * 3, 0));
        writeTga24(dir + "/data/quads.tga", 8, 8, quads);
        makeDirs(dir + "/video");
        writeFile(dir + "/data/demo.spo", "demo_name fullscreen\nsound 0\nrecord 1\nrecord_fps 10\ndemo_end 0.3\n"
                                          "gl_width 800\ngl_height 600\ngl_fullscreen " +
                                              std::to_string(fullscreen) + "\n" + loadingSection() +
                                              "[background]\nstart 0\nend 10\nlayer 1\nstring data/quads.tga\n");
        RunResult r = runEngine(dir, {}, 30);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Nothing on standard error but the recording's progress lines and, once, the
        // warning that 800 x 600 does not fit the 1024 x 512 render textures.
        const std::string lowQuality = "Warning: the window 800x600 is larger than the render textures "
                                       "gl_rttWidth x gl_rttHeight 1024x512: low-quality mode is on";
        std::istringstream lines(r.err);
        int warnings = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(lowQuality, 0) == 0) warnings++;
            else EXPECT_EQ(line.rfind("recording: ", 0), 0u) << line;
        }
        EXPECT_EQ(warnings, 1) << r.err;
        for (int n = 0; n < 3; n++) {
            char name[32];
            snprintf(name, sizeof name, "/video/%08d.tga", n);
            frames[fullscreen].push_back(readTga(dir + name));
            ASSERT_EQ(frames[fullscreen].back().width, 800) << n;
        }
        runProgram({"/bin/rm", "-rf", dir});
    }
    for (int n = 0; n < 3; n++) {
        SCOPED_TRACE(n);
        EXPECT_EQ(frames[1][n].rgb, frames[0][n].rgb);
        // Inside the letterbox band: the image's top-left quadrant is red, its bottom blue.
        const unsigned char* topLeft = frames[1][n].at(200, 400);
        const unsigned char* bottom = frames[1][n].at(600, 200);
        EXPECT_GT(topLeft[0], 200);
        EXPECT_LT(topLeft[2], 50);
        EXPECT_GT(bottom[2], 200);
    }
}
