// Keys, the window close and the mouse.
#include "kernel_fixture.h"

#include "graphics/video_settings.h"
#include "kernel/events.h"
#include "kernel/timeline.h"

#include <SDL/SDL.h>

using namespace kerneltest;

namespace {
void send(Uint8 type, int key) {
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = type;
    e.key.keysym.sym = (SDLKey)key;
    handleEvent(&e);
}
void press(int key) { send(SDL_KEYDOWN, key); }
void release(int key) { send(SDL_KEYUP, key); }
}  // namespace

class EventsTest : public KernelTest {
protected:
    VideoSettings savedVideo;
    void SetUp() override {
        KernelTest::SetUp();
        savedVideo = dvideo;
        dvideo.width = 641;
        dvideo.height = 480;
        add("A", 0, 100);
        dkernel.demoTime = 5;
    }
    void TearDown() override {
        dvideo = savedVideo;
        KernelTest::TearDown();
    }
};

TEST_F(EventsTest, WithoutDebugOnlyQuitScreenshotAndTheKeyTable) {
    for (int key : {SDLK_SPACE, SDLK_f, SDLK_t, SDLK_RETURN, SDLK_F1, SDLK_F2, SDLK_F3}) {
        ::testing::internal::CaptureStdout();
        press(key);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << key;
        EXPECT_EQ(dkernel.keyState[key], 1) << key;
        release(key);
        EXPECT_EQ(dkernel.keyState[key], 0) << key;
    }
    EXPECT_EQ(dkernel.playState, PLAY_PLAYING);
    EXPECT_EQ(dkernel.fps, 0);
    EXPECT_EQ(dkernel.timing, 0);
    EXPECT_EQ(dkernel.demoTime, 5);
    EXPECT_EQ(calls.size(), 0u);   // nothing rebuilt the queues

    press(SDLK_s);
    EXPECT_EQ(dkernel.keyState[SDLK_s], 0);
    EXPECT_TRUE(fileExists("screen00.tga"));
    press(SDLK_s);
    EXPECT_TRUE(fileExists("screen01.tga"));
    EXPECT_FALSE(dkernel.quitRequested);
    press(SDLK_ESCAPE);
    EXPECT_TRUE(dkernel.quitRequested);
    EXPECT_EQ(dkernel.keyState[SDLK_ESCAPE], 0);

    dkernel.quitRequested = false;
    SDL_Event close;
    memset(&close, 0, sizeof close);
    close.type = SDL_QUIT;
    handleEvent(&close);
    EXPECT_TRUE(dkernel.quitRequested);

    press(400);   // beyond the key table: ignored
    release(400);
}

TEST_F(EventsTest, DebugControls) {
    dkernel.debug = 1;
    ::testing::internal::CaptureStdout();
    press(SDLK_RETURN);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "5.000000\n");

    press(SDLK_f);
    EXPECT_EQ(dkernel.fps, 1);
    press(SDLK_f);
    EXPECT_EQ(dkernel.fps, 0);
    press(SDLK_f);
    press(SDLK_t);   // timing replaces the counter
    EXPECT_EQ(dkernel.fps, 0);
    EXPECT_EQ(dkernel.timing, 1);
    press(SDLK_f);
    EXPECT_EQ(dkernel.fps, 1);
    EXPECT_EQ(dkernel.timing, 0);

    struct Step {
        Uint8 type;
        int key;
        int stateAfter;
    } steps[] = {
        {SDL_KEYDOWN, SDLK_SPACE, PLAY_PAUSED},
        {SDL_KEYDOWN, SDLK_F3, PLAY_PAUSED | PLAY_FORWARD},
        {SDL_KEYUP, SDLK_F3, PLAY_PAUSED},
        {SDL_KEYDOWN, SDLK_F2, PLAY_PAUSED | PLAY_REWIND},
        {SDL_KEYUP, SDLK_F2, PLAY_PAUSED},
        {SDL_KEYDOWN, SDLK_SPACE, PLAY_PLAYING},
        {SDL_KEYDOWN, SDLK_F3, PLAY_FORWARD},
        {SDL_KEYUP, SDLK_F3, PLAY_PLAYING},
        {SDL_KEYDOWN, SDLK_F2, PLAY_REWIND},
        {SDL_KEYUP, SDLK_F2, PLAY_PLAYING},
    };
    for (const Step& s : steps) {
        send(s.type, s.key);
        EXPECT_EQ(dkernel.playState, s.stateAfter) << s.key;
    }
    dkernel.demoStart = 1;
    dkernel.demoTime = 9;
    dkernel.frameCount = 7;
    press(SDLK_F1);
    EXPECT_EQ(dkernel.demoTime, 1);
    EXPECT_EQ(dkernel.frameCount, 0u);
    EXPECT_EQ(readyOrder(), (Names{"A"}));
}

TEST_F(EventsTest, MouseDeltasFromTheWindowCentre) {
    readMouse();
    EXPECT_EQ(dkernel.mouseDx, 320 - dkernel.mouseX);   // integer half of 641
    EXPECT_EQ(dkernel.mouseDy, 240 - dkernel.mouseY);
}
