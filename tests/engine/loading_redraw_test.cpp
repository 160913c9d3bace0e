// The real loading screen is drawn again only when its picture changes: the
// bar by a pixel or the fade by a colour step (and at most once per display
// refresh), and always after the last step, which shows the full bar.
#include "kernel_fixture.h"
#include "../support/engine_run.h"

#include "graphics/video.h"
#include "kernel/loading.h"
#include "sections/types.h"

#include <GL/gl.h>
#include <cstdlib>

using namespace kerneltest;

TEST_F(FrameTest, LoadingScreenRedrawsOnlyVisibleChangesAndTheEnd) {
    std::vector<unsigned char> white(4 * 4 * 3, 255), black(4 * 4 * 3, 0);
    testsupport::writeTga24("data/black.tga", 4, 4, black);
    testsupport::writeTga24("data/white.tga", 4, 4, white);
    sectionTypes[0] = {"loading", loading::preload, loading::load, loading::init, loading::render, loading::end};
    Section* screen = add("screen", 50, 60, 0, 0);
    const float BAR_LEFT = 0.1f, BAR_RIGHT = 0.2f;   // 64 pixels of a 640-pixel viewport
    const float params[17] = {0, 0, 1, 1,   BAR_LEFT, 0.1f, BAR_RIGHT, 0.15f,   1, 0, 0, 1,
                              0.05f, 0.05f, 0.95f, 0.2f,   0.002f};
    screen->paramCount = 17;
    for (int i = 0; i < 17; i++) screen->params[i] = params[i];
    screen->stringCount = 2;
    screen->strings[0] = strdup("data/black.tga");
    screen->strings[1] = strdup("data/white.tga");
    const int sections = 1000;
    for (int i = 0; i < sections; i++) add(("S" + std::to_string(i)).c_str(), 0, 5);

    loadSections();

    int steps = dkernel.stepsDone;
    EXPECT_EQ(steps, 47 + sections);
    // The bar has at most 65 right edges and the fade 256 steps: every
    // redraw shows a change of one of them.
    EXPECT_LE(loadingRedraws(), 65 + 256 + 1);
    EXPECT_GE(loadingRedraws(), 1);

    // The last picture drawn (still in the back buffer after the swap on
    // this driver): the full bar (blue) up to its right end.
    std::vector<unsigned char> row(dviewport.viewportWidth * 3);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    int y = dviewport.viewportY + (int)(0.125f * dviewport.viewportHeight);
    glReadPixels(dviewport.viewportX, y, dviewport.viewportWidth, 1, GL_RGB, GL_UNSIGNED_BYTE, row.data());
    int barEnd = 0;
    for (int x = 0; x < dviewport.viewportWidth; x++)
        if (row[x * 3] < 100 && row[x * 3 + 2] > 200) barEnd = x + 1;
    EXPECT_NEAR(barEnd, BAR_RIGHT * dviewport.viewportWidth, 2);
}
