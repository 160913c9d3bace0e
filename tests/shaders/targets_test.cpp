// saveBuffer, renderBuffer, fbobind, fbounbind and renderFbo in the running
// engine, compared frame by frame with the painter drawn straight to the window.

#include "demo.h"

using namespace shadertest;

TEST(Targets, SavedFrameComesBackUnchanged) {
    const Image& reference = paintedReference();
    ASSERT_TRUE(reference.valid());
    Demo demo;
    // The copy clears colour and depth behind it, so only the redraw can bring the picture back.
    RunResult r = demo.run(painter(1) + section("saveBuffer", 4, {"param 2 1 1"}) +
                           section("renderBuffer", 5, {"param 2 0 0 1"}));
    Image frame = lastFrame(demo, r);
    EXPECT_LE(maxDifference(frame, reference), 1);
}

TEST(Targets, ClearAfterSaveLeavesTheWindowBlack) {
    Demo demo;
    RunResult r = demo.run(painter(1) + section("saveBuffer", 4, {"param 3 1 1"}));
    Image frame = lastFrame(demo, r);
    ASSERT_TRUE(frame.valid());
    for (int y = 0; y < HEIGHT; y += 7)
        for (int x = 0; x < WIDTH; x += 7) ASSERT_TRUE(isBlack(frame.at(x, y))) << x << "," << y;
}

// Drawing between fbobind and fbounbind lands in the fbo, not in the window;
// a second bind while one is bound, and an unbind too many, change nothing.
TEST(Targets, FboBindingsNestAndUnbindReturnsToTheWindow) {
    const Image& reference = paintedReference();
    ASSERT_TRUE(reference.valid());
    struct Case {
        const char* what;
        std::string sections;
        bool painted;   // the frame shows the painter, else it stays black
    } cases[] = {
        {"into fbo 8, never drawn back",
         section("fbobind", 1, {"param 8 1 1"}) + painter(2) + section("fbounbind", 5, {"param 0 0"}), false},
        {"drawn back with renderFbo",
         section("fbobind", 1, {"param 8 1 1"}) + painter(2) + section("fbounbind", 5, {"param 0 0"}) +
             section("renderFbo", 6, {"param 8 0 0 1"}),
         true},
        {"bound twice, unbound three times, drawn back",
         section("fbobind", 1, {"param 9 1 1"}) + section("fbobind", 2, {"param 9 0 0"}) + painter(3) +
             section("fbounbind", 6, {"param 0 0"}) + section("fbounbind", 7, {"param 0 0"}) +
             section("fbounbind", 8, {"param 0 0"}) + section("renderFbo", 9, {"param 9 0 0 1"}),
         true},
        {"9 bound inside 8: one unbind returns to the window",
         section("fbobind", 1, {"param 8 1 1"}) + section("fbobind", 2, {"param 9 1 1"}) +
             section("fbounbind", 3, {"param 0 0"}) + painter(4),
         true},
        {"unbind without a bind still clears",
         painter(1) + section("fbounbind", 4, {"param 1 1"}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Demo demo;
        RunResult r = demo.run(c.sections);
        Image frame = lastFrame(demo, r);
        ASSERT_TRUE(frame.valid());
        if (c.painted) {
            EXPECT_LE(maxDifference(frame, reference), 1);
        } else {
            EXPECT_TRUE(isBlack(frame.at(5, 5)));
            EXPECT_TRUE(isBlack(frame.at(WIDTH / 2, HEIGHT / 2)));
            EXPECT_TRUE(isBlack(frame.at(WIDTH - 3, HEIGHT - 3)));
        }
    }
}

// efxColor leaves its colour for the layers after it: an rtt texture drawn back
// (modulated, flags 8) takes the tint, and a fourth param becomes the alpha the
// section blend of the redraw uses.
TEST(Targets, ColourTintsTheLayersAfterIt) {
    const Image& reference = paintedReference();
    ASSERT_TRUE(reference.valid());
    struct Case {
        const char* colour;
        const char* blend;   // of the redraw
        float expected[3];   // factor per channel of the painter's pixel
    } cases[] = {
        {"param 1 0 0.5", nullptr, {1, 0, 0.5f}},
        {"param 0.5 1 0 0.5", "blend SRC_ALPHA ONE_MINUS_SRC_ALPHA", {0.25f, 0.5f, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        Demo demo;
        std::vector<std::string> redraw = {"param 2 0 0 1"};
        if (c.blend) redraw.push_back(c.blend);
        RunResult r = demo.run(painter(1) + section("saveBuffer", 4, {"param 2 1 1"}) +
                               section("efxColor", 5, {c.colour}) + section("renderBuffer", 6, redraw));
        Image frame = lastFrame(demo, r);
        ASSERT_TRUE(frame.valid());
        int worst = 0;
        for (int y = 0; y < HEIGHT; y += 3)
            for (int x = 0; x < WIDTH; x += 3)
                for (int k = 0; k < 3; k++) {
                    int expected = (int)(reference.at(x, y)[k] * c.expected[k] + 0.5f);
                    worst = std::max(worst, std::abs(frame.at(x, y)[k] - expected));
                }
        EXPECT_LE(worst, 2);
    }
}
