// What expressions read is taken again for every render pass: a toggle or a
// screenshot draws a pass between two frames without a new frame number, and
// a camera2 that moves itself from its own cam_eye_x in that pass must read
// where that pass left it in the next one, paused or playing.

#include "kernel/timeline.h"
#include "remote/sectionops.h"
#include "section_frames.h"
#include "sections/camera.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace sectionframes;

namespace {

void noCapture() {}

TEST_F(SectionFrames, EveryRenderPassReadsTheCameraAsThePassBeforeLeftIt) {
    struct Case {
        const char* what;
        int playState;
        std::function<void()> extraPass;
    };
    std::vector<Case> cases = {
        {"toggle while paused", PLAY_PAUSED, [] { toggleSections("other"); }},
        {"screenshot while paused", PLAY_PAUSED, [] { renderPassCapturing(noCapture); }},
        {"toggle while playing", PLAY_PLAYING, [] { toggleSections("other"); }},
        {"screenshot while playing", PLAY_PLAYING, [] { renderPassCapturing(noCapture); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        removeSections();
        add("camera2", 0, {}, {"posX=cam_eye_x+1;", "", "", "", "", ""});
        Section* other = add("efxColor", 1, {1, 1, 1}, {});
        snprintf(other->id, sizeof other->id, "other");
        dkernel.playState = c.playState;

        // Every pass steps the camera by one, from where the pass before put it.
        frame();
        ASSERT_NE(activeCamera, nullptr);
        float x = activeCamera->position[0];
        c.extraPass();
        EXPECT_FLOAT_EQ(activeCamera->position[0], x + 1) << "the extra pass did not move the camera";
        frame();
        EXPECT_FLOAT_EQ(activeCamera->position[0], x + 2) << "the frame after it read a stale cam_eye_x";
        c.extraPass();
        c.extraPass();
        frame();
        EXPECT_FLOAT_EQ(activeCamera->position[0], x + 5);
    }
    dkernel.playState = PLAY_PLAYING;
}

}  // namespace
