// The keys of image2D and imageMatrix: real sections of the registry, real key
// events through the event handler, whole frames through the render pass, and
// the recorded frames and standard output checked.

#include "kernel/events.h"
#include "section_frames.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace testsupport;
using namespace sectionframes;

namespace {

void sendKey(Uint8 type, SDLKey key) {
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = type;
    e.key.keysym.sym = key;
    handleEvent(&e);
}
void press(SDLKey key) { sendKey(SDL_KEYDOWN, key); }
void release(SDLKey key) { sendKey(SDL_KEYUP, key); }

std::vector<unsigned char> white(int w, int h) { return std::vector<unsigned char>((size_t)w * h * 3, 255); }

class ImageKeys : public SectionFrames {
protected:
    void SetUp() override {
        SectionFrames::SetUp();
        if (!IsSkipped() && !HasFatalFailure()) writeTga24("data/white.tga", 32, 32, white(32, 32));
    }

    // Frames while the keys are held, then the keys released.
    void hold(std::vector<SDLKey> keys, int frames) {
        for (SDLKey k : keys) press(k);
        for (int i = 0; i < frames; i++) frame();
        for (SDLKey k : keys) release(k);
    }

    // Standard output of a key press held for `frames` frames.
    std::string printedBy(std::vector<SDLKey> keys, int frames = 1) {
        testing::internal::CaptureStdout();
        hold(keys, frames);
        return testing::internal::GetCapturedStdout();
    }
};

bool lit(const Image& img, double fx, double fy) {
    const unsigned char* p = img.at((int)(fx * (img.width - 1)), (int)(fy * (img.height - 1)));
    return p[0] > 200 && p[1] > 200 && p[2] > 200;
}

// image2D's view: x from -4/3 to 4/3, y from -1 to 1.
double fx2(double x) { return (x + 4.0 / 3) / (8.0 / 3); }
double fy2(double y) { return (y + 1) / 2; }

std::vector<double> numbers(const std::string& line) {
    std::vector<double> out;
    const char* p = line.c_str();
    char* end = nullptr;
    for (double v = strtod(p, &end); end != p; v = strtod(p, &end)) {
        out.push_back(v);
        p = end;
    }
    return out;
}

}  // namespace

TEST_F(ImageKeys, Image2DKeysMovePrintAndReset) {
    add("image2D", 1, {}, {"data/white.tga"});
    // A square image: a unit square in the middle.
    Image still = frame();
    ASSERT_TRUE(still.valid());
    EXPECT_TRUE(lit(still, fx2(0.45), fy2(0.45)));
    EXPECT_FALSE(lit(still, fx2(0.55), fy2(0)));

    // Each case starts from r and ends with c, which prints what the keys did:
    // scale x, scale y, rotation, x, y.
    struct Case {
        std::vector<SDLKey> keys;
        int frames;
        double expected[5];
    } cases[] = {
        {{SDLK_h}, 3, {1, 1, 0, 0, 3 * 5.0 / HEIGHT}},
        {{SDLK_n}, 3, {1, 1, 0, 0, -3 * 5.0 / HEIGHT}},
        {{SDLK_b}, 4, {1, 1, 0, -4 * 5.0 / WIDTH, 0}},
        {{SDLK_m}, 4, {1, 1, 0, 4 * 5.0 / WIDTH, 0}},
        {{SDLK_i}, 5, {1, 1, 5, 0, 0}},
        {{SDLK_k}, 5, {1, 1, -5, 0, 0}},
        {{SDLK_u}, 10, {1.1, 1.1, 0, 0, 0}},
        {{SDLK_j}, 10, {0.9, 0.9, 0, 0, 0}},
        {{SDLK_m, SDLK_h, SDLK_i}, 2, {1, 1, 2, 2 * 5.0 / WIDTH, 2 * 5.0 / HEIGHT}},
        // Steps shrink as the image grows: the scale of the frame before counts.
        {{SDLK_u, SDLK_m}, 2, {1.02, 1.02, 0, 5.0 / WIDTH + 5.0 / (WIDTH * 1.01), 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.keys));
        hold({SDLK_r}, 1);
        hold(c.keys, c.frames);
        std::string out = printedBy({SDLK_c});
        std::vector<double> got = numbers(out);
        ASSERT_EQ(got.size(), 5u) << out;
        for (int i = 0; i < 5; i++) EXPECT_NEAR(got[i], c.expected[i], 1e-4) << i << ": " << out;
    }

    // The exact line; c held over several frames prints once, again per press;
    // r in the same frame as c resets first.
    hold({SDLK_r}, 1);
    EXPECT_EQ(printedBy({SDLK_c}, 4), "1.000000 1.000000 0.000000 0.000000 0.000000\n");
    hold({SDLK_m}, 8);
    EXPECT_EQ(printedBy({SDLK_c}), "1.000000 1.000000 0.000000 0.250000 0.000000\n");
    EXPECT_EQ(printedBy({SDLK_r, SDLK_c}), "1.000000 1.000000 0.000000 0.000000 0.000000\n");
}

TEST_F(ImageKeys, Image2DPictureFollowsTheKeysInAnyMode) {
    dkernel.debug = 0;   // the placement keys are not development keys
    add("image2D", 1, {}, {"data/white.tga"});
    hold({SDLK_m}, 8);   // x = 0.25
    hold({SDLK_h}, 6);   // y = 0.25
    Image moved = frame();
    ASSERT_TRUE(moved.valid());
    EXPECT_TRUE(lit(moved, fx2(0.7), fy2(0.7)));
    EXPECT_FALSE(lit(moved, fx2(-0.35), fy2(0)));
    EXPECT_FALSE(lit(moved, fx2(0), fy2(-0.35)));

    // A quarter of a right angle turns the square into a diamond.
    hold({SDLK_r}, 1);
    hold({SDLK_i}, 45);
    Image turned = frame();
    EXPECT_TRUE(lit(turned, fx2(0.62), fy2(0)));
    EXPECT_FALSE(lit(turned, fx2(0.4), fy2(0.4)));

    // Twice the size.
    hold({SDLK_r}, 1);
    hold({SDLK_u}, 100);
    Image grown = frame();
    EXPECT_TRUE(lit(grown, fx2(0.95), fy2(0.95)));
    EXPECT_FALSE(lit(grown, fx2(1.05), fy2(0)));
}

TEST_F(ImageKeys, Image2DWithASplineIgnoresTheKeys) {
    add("image2D", 1, {}, {"data/white.tga"}, {"1 1 0 0 0\n"});
    Image before = frame();
    EXPECT_EQ(printedBy({SDLK_m, SDLK_u, SDLK_i, SDLK_c}, 10), "");
    Image after = frame();
    ASSERT_TRUE(after.valid());
    EXPECT_EQ(before.rgb, after.rgb);
}

// Two copies of a 32-unit image seen by a camera 64 units away: the first
// placement puts the first at x = -40, the step puts the second 40 further.
class ImageMatrixKeys : public ImageKeys {
protected:
    void addScene(int interactive) {
        add("camera2", 1, {},
            {"posX=0;posY=0;posZ=64;", "lookX=0;lookY=0;lookZ=0;", "angX=0;angY=0;angZ=0;", "fov=90;roll=0;",
             "zNear=1;", "zFar=1000;"});
        add("imageMatrix", 2, {2, 0, 0, 1, (float)interactive}, {"data/white.tga"},
            {"1 1 1 0 0 0 -40 0 0\n", "1 1 1 0 0 0 40 0 0\n"});
    }
};

// The copy at scene x, as a fraction of the 170.7 units the view spans.
double fxm(double x) { return 0.5 + x / (128.0 * 4 / 3); }

const char HEADER[] = ";ScaleX ScaleY ScaleZ RotateX RotateY RotateZ TranslateX TranslateY TranslateZ\n";

TEST_F(ImageMatrixKeys, DigitAndQOrAStepTheOffsetsAndDPrintsThem) {
    addScene(1);
    Image start = frame();
    ASSERT_TRUE(start.valid());
    EXPECT_TRUE(lit(start, fxm(-40), 0.5));
    EXPECT_TRUE(lit(start, fxm(0), 0.5));
    EXPECT_FALSE(lit(start, fxm(40), 0.5));

    EXPECT_EQ(printedBy({SDLK_d}, 3),
              std::string(HEADER) + "1.000000 1.000000 1.000000 0.000000 0.000000 0.000000 40.000000 0.000000 0.000000\n");

    // One press of q or a is one step, however long it is held.
    press(SDLK_7);
    hold({SDLK_q}, 3);
    hold({SDLK_q}, 1);
    release(SDLK_7);
    press(SDLK_1);
    hold({SDLK_a}, 2);
    release(SDLK_1);
    press(SDLK_5);
    hold({SDLK_q}, 1);
    release(SDLK_5);
    EXPECT_EQ(printedBy({SDLK_d}),
              std::string(HEADER) + "0.900000 1.000000 1.000000 0.000000 0.500000 0.000000 41.000000 0.000000 0.000000\n");

    // With the left Alt held every placement step of every frame steps again:
    // one for the first copy and one after each of the two copies.
    press(SDLK_LALT);
    press(SDLK_9);
    hold({SDLK_q}, 2);
    release(SDLK_9);
    release(SDLK_LALT);
    std::vector<double> got = numbers(printedBy({SDLK_d}).substr(sizeof HEADER - 1));
    ASSERT_EQ(got.size(), 9u);
    EXPECT_NEAR(got[8], 6 * 0.5, 1e-5);

    // r clears all nine.
    hold({SDLK_r}, 1);
    EXPECT_EQ(printedBy({SDLK_d}),
              std::string(HEADER) + "1.000000 1.000000 1.000000 0.000000 0.000000 0.000000 40.000000 0.000000 0.000000\n");

    // The offsets move the copies: translation x 30 more puts the second at 30.
    press(SDLK_LALT);
    press(SDLK_7);
    hold({SDLK_q}, 20);   // three steps of 0.5 per frame
    release(SDLK_7);
    release(SDLK_LALT);
    Image moved = frame();
    EXPECT_TRUE(lit(moved, fxm(-40), 0.5));
    EXPECT_FALSE(lit(moved, fxm(0), 0.5));
    EXPECT_TRUE(lit(moved, fxm(30), 0.5));
}

TEST_F(ImageMatrixKeys, KeysNeedTheInteractiveFlagAndDebugMode) {
    for (int interactive : {0, 1}) {
        SCOPED_TRACE(interactive);
        dkernel.debug = interactive ? 0 : 1;
        addScene(interactive);
        Image before = frame();
        press(SDLK_7);
        EXPECT_EQ(printedBy({SDLK_q, SDLK_d}, 3), "");
        release(SDLK_7);
        Image after = frame();
        ASSERT_TRUE(after.valid());
        EXPECT_EQ(before.rgb, after.rgb);
        removeSections();
    }
}
