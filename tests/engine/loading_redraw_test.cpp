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
    const float BAR_LEFT = 0.1f, BAR_RIGHT = 0.2f;   // 64 pixels of a 640-pixel viewport
    addLoadingScreen(loading::render, BAR_LEFT, BAR_RIGHT);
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
