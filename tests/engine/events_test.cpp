// Keys, the window close and the mouse.
#include "kernel_fixture.h"

#include "graphics/video_settings.h"
#include "kernel/events.h"
#include "kernel/overlay.h"
#include "kernel/timeline.h"

#include <SDL/SDL.h>

using namespace kerneltest;

namespace {
// The event is zeroed first, so every field but the type and the key symbol is zero. It goes
// straight to handleEvent, with no SDL event queue involved.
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

// The fixture changes the global video settings and restores them afterwards. Section A, spanning
// 0 to 100 at time 5, gives the restart and time keys something to act on.
class EventsTest : public KernelTest {
protected:
    VideoSettings savedVideo;
    void SetUp() override {
        KernelTest::SetUp();
        savedVideo = dvideo;
        // An odd width tests integer halving: the centre is 641 / 2 = 320.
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

// Without debug, the control keys print nothing and change no play state, fps counter, timing or
// time. Each key is still recorded down on press and up on release.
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

    // The screenshot and Escape keys act at once and are not left down in keyState. Each further
    // press takes the next free screenshot name.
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
    // Return prints the demo time with six decimals.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "5.000000\n");

    // The fps counter and the timing text exclude each other. Turning either one on turns the
    // other off, and pressing f again while it is on turns it off.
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

    // Space toggles the pause bit. F3 and F2 add the forward or rewind bit only while they are
    // held, both when paused and when playing. Their release drops back to whichever of paused or
    // playing was set.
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
    // F1 restarts the demo: the time returns to demoStart (1, not 0), the frame count goes to
    // zero, and the queues are rebuilt, so A is ready again.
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
    // Each delta is the centre minus the position, with the centre as integer halves of the size:
    // 641 gives 320, and 480 gives 240.
    EXPECT_EQ(dkernel.mouseDx, 320 - dkernel.mouseX);   // integer half of 641
    EXPECT_EQ(dkernel.mouseDy, 240 - dkernel.mouseY);
}

// The map has 167 cells. The first 95 cells follow ASCII from 32, except cell 63, which would hold
// '_' (32 + 63) but holds '-' instead. The last 72 cells must equal the table byte for byte.
TEST(OverlayFont, CharacterMapAndTimingText) {
    static const unsigned char lower[] = {
        0x20, 0x43, 0xAA, 0x3C, 0xBA, 0x2B, 0x27, 0xBA, 0x27, 0x3E, 0xBF, 0xC0, 0xC1, 0xC2, 0x41, 0x41, 0x41, 0x41,
        0xC7, 0xC8, 0xC9, 0x45, 0x45, 0xCC, 0xCD, 0x49, 0x49, 0xD1, 0xD2, 0xD3, 0x4F, 0x4F, 0x4F, 0x30, 0xD9, 0xDA,
        0x55, 0x55, 0xDD, 0x70, 0x62, 0xE0, 0xE1, 0x61, 0x61, 0x61, 0x61, 0x61, 0xE7, 0xE8, 0xE9, 0x65, 0x65, 0xEC,
        0xED, 0x69, 0x69, 0xF1, 0xF2, 0xF3, 0x6F, 0x6F, 0x6F, 0x6F, 0xF9, 0xFA, 0x75, 0x75, 0xFD, 0x79, 0x79, 0x20};
    ASSERT_EQ(strlen(overlayCharMap), 167u);
    for (int cell = 0; cell < 95; cell++) EXPECT_EQ((unsigned char)overlayCharMap[cell], cell == 63 ? '-' : 32 + cell);
    for (int cell = 95; cell < 167; cell++) EXPECT_EQ((unsigned char)overlayCharMap[cell], lower[cell - 95]) << cell;

    Font font;
    setFontCharMap(&font, overlayCharMap);
    // glyphCell gives the first cell holding a character. '-' is in cells 13 and 63 and gives 13.
    // '_' and the tab are in no cell and give -1.
    EXPECT_EQ(glyphCell(&font, '-'), 13);
    EXPECT_EQ(glyphCell(&font, '_'), -1);
    EXPECT_EQ(glyphCell(&font, '\t'), -1);
    EXPECT_EQ(glyphCell(&font, 'A'), 33);     // not the later repeats
    EXPECT_EQ(glyphCell(&font, 0xC0), 106);
    EXPECT_EQ(glyphCell(&font, 0xBA), 99);

    // This plain TEST has no fixture to reset the kernel, so the whole kernel is saved here and
    // restored at the end.
    Kernel saved = dkernel;
    dkernel.framesPerSecond = 60.6f;
    dkernel.frameCount = 42;
    dkernel.demoTime = 3.46f;
    dkernel.demoEnd = 20;
    dkernel.playState = PLAY_PAUSED | PLAY_FORWARD;
    char text[256];
    formatTimingOverlay(text, sizeof text);
    std::string s = text;
    // 60.6 fps is rounded to 61, and 3.46 s is shown with one decimal against the end of 20. The
    // first 27 characters run through "sound ". The sound and texture figures depend on the
    // machine, so only their labels are checked.
    EXPECT_EQ(s.substr(0, 27), "fps 61\n42 - 3.5/20.0\nsound ");
    EXPECT_NE(s.find("% chan "), std::string::npos) << s;
    EXPECT_NE(s.find("\ntexmem "), std::string::npos) << s;
    // The paused and forward bits are shown together as words on the last line, right after the
    // texture memory figure's M.
    EXPECT_EQ(s.substr(s.size() - 13), "M\npaused - FF");
    dkernel = saved;
}
