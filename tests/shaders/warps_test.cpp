// The screen warps and efxViewport in the running engine, over the painter.

#include "demo.h"

using namespace shadertest;

// Warps that are set up to move nothing give back the frame they copied; the
// same warps set up to move something must change it, or the check proves nothing.
TEST(Warps, NeutralSettingsLeaveTheFrameUnchanged) {
    const Image& reference = paintedReference();
    ASSERT_TRUE(reference.valid());
    struct Case {
        const char* what;
        std::string warp;
        // When set, the spline text is written to data/warp.spl before the run; the cases without
        // one run the warp with no spline file.
        const char* spline;   // written to data/warp.spl when set
        // True for the cases that must move pixels, so each neutral case has a moving partner that
        // proves the warp does something.
        bool changes;
    } cases[] = {
        {"mesh 2 mapping x, y to (x+1)/2, (y+1)/2",
         section("efxRenderMesh2", 4, {"string u=(x+1)/2;v=(y+1)/2;", "string red=1;green=1;blue=1;alpha=1;"}),
         nullptr, false},
        {"mesh 2 mapping with a twist",
         section("efxRenderMesh2", 4, {"string u=(x+1)/2+0.05*sin(r*9);v=(y+1)/2;", "string red=1;"}), nullptr,
         true},
        {"swirl of radius 0", section("efxSwirl", 4, {"param 0 1 1", "spline data/warp.spl"}), "0.5 0.5 0 4\n",
         false},
        {"swirl of radius 0.4", section("efxSwirl", 4, {"param 0 1 1", "spline data/warp.spl"}), "0.5 0.5 0.4 4\n",
         true},
        {"deform without splines", section("efxDeform", 4, {"param 4 16 16"}), nullptr, false},
        {"deform with a bulge", section("efxDeform", 4, {"param 4 16 16", "spline data/warp.spl"}),
         "1 2 0 0 50\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Demo demo;
        // The file has to exist before run() so the section can read it when the demo loads.
        if (c.spline) demo.file("data/warp.spl", c.spline);
        RunResult r = demo.run(painter(1) + c.warp);
        Image frame = lastFrame(demo, r);
        ASSERT_TRUE(frame.valid());
        // A changed frame must differ somewhere by more than 40 in a channel, while a neutral one
        // may differ by at most 2 to allow rounding in the copy.
        if (c.changes) EXPECT_GT(maxDifference(frame, reference), 40);
        else EXPECT_LE(maxDifference(frame, reference), 2);
    }
}

// Spline (0, 0, 0.5, 0.5): the painter drawn after it fills the lower-left
// quarter, one pixel short in each direction, and nothing else.
TEST(Warps, ViewportConfinesLaterSectionsToItsArea) {
    const Image& reference = paintedReference();
    ASSERT_TRUE(reference.valid());
    Demo demo;
    demo.file("data/viewport.spl", "0 0 0.5 0.5\n");
    RunResult r = demo.run(section("efxViewport", 1, {"spline data/viewport.spl"}) + painter(2));
    Image frame = lastFrame(demo, r);
    ASSERT_TRUE(frame.valid());
    // The area stops one pixel short of the half on each axis; for a width of 160, w is 79, so
    // columns 0 to 78 must match and column 79 onward must be black.
    const int w = WIDTH / 2 - 1, h = HEIGHT / 2 - 1;
    for (int y = 0; y < HEIGHT; y++) {
        for (int x = 0; x < WIDTH; x++) {
            if (x < w && y < h) {
                // Exact equality, with no tolerance, because inside the viewport the painter is
                // drawn exactly as in the reference.
                for (int k = 0; k < 3; k++) ASSERT_EQ(frame.at(x, y)[k], reference.at(x, y)[k]) << x << "," << y;
            } else {
                ASSERT_TRUE(isBlack(frame.at(x, y))) << x << "," << y;
            }
        }
    }
}

TEST(Warps, ViewportFillColourCoversOnlyItsArea) {
    Demo demo;
    // The area starts at the window's middle and spans half of each axis, so it covers the
    // upper-right quarter in these coordinates.
    demo.file("data/viewport.spl", "0.5 0.5 0.5 0.5\n");
    demo.file("data/colour.spl", "0 0 1 1\n");
    RunResult r = demo.run(section("efxViewport", 1, {"spline data/viewport.spl", "spline data/colour.spl"}));
    Image frame = lastFrame(demo, r);
    ASSERT_TRUE(frame.valid());
    // Three quarters across and up lies inside that area, while a quarter across and up lies
    // outside it.
    const unsigned char* inside = frame.at(WIDTH * 3 / 4, HEIGHT * 3 / 4);
    EXPECT_EQ(inside[0], 0);
    EXPECT_EQ(inside[1], 0);
    EXPECT_EQ(inside[2], 255);
    EXPECT_TRUE(isBlack(frame.at(WIDTH / 4, HEIGHT / 4)));
    EXPECT_TRUE(isBlack(frame.at(WIDTH - 1, HEIGHT - 1)));   // the pixel the area stops short of
}

TEST(Warps, DeformRejectsPointsOutsideItsGridAndOrdersTheDriverCannotEvaluate) {
    struct Case {
        const char* params;
        const char* spline;
        const char* message;
    } cases[] = {
        {"param 4 8 8", "0 0 0 0 0\n-1 2 0 0 0\n", "efxDeform: spline 0 key 1 names point (-1, 2) outside the 4x4 grid"},
        {"param 1 8 8", nullptr, "efxDeform: grid size 1 outside 2 to 255"},
        {"param 200 8 8", nullptr, "efxDeform: grid size 200 is above this driver's evaluator order limit"},
    };
    // Each bad setting must stop the engine with exit code 1 and the expected text somewhere in
    // stderr.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Demo demo;
        std::vector<std::string> lines = {c.params};
        // Only the first case has a spline, whose second key uses point (-1, 2); the other two
        // cases fail on the grid size param alone.
        if (c.spline) {
            demo.file("data/warp.spl", c.spline);
            lines.push_back("spline data/warp.spl");
        }
        RunResult r = demo.run(section("efxDeform", 1, lines));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST(Warps, RenderMesh2ExpressionErrorsNameTheirStep) {
    struct Case {
        const char* deformation;
        const char* colour;
        const char* message;
    } cases[] = {
        {"u=1/(x-x);", "red=1;", "efxRenderMesh2: Expression Evaluation Error for deformation (20)"},
        {"u=x;", "red=1/(t-t);", "efxRenderMesh2: Expression Evaluation Error for RGBA (20)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Demo demo;
        // Both expressions get the "string " prefix the section reads; the first divides by zero
        // in the deformation and the second in the colour, so the message must name that step.
        RunResult r = demo.run(section("efxRenderMesh2", 1,
                                       {std::string("string ") + c.deformation, std::string("string ") + c.colour}));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// Modes outside 0 to 8 keep the plain grid: only the border cells, whose
// vertices sit 0.05 outside the screen, stretch. Mode 0 moves everything.
TEST(Warps, RenderMeshUnknownModesLeaveTheInteriorInPlace) {
    const Image& reference = paintedReference();
    ASSERT_TRUE(reference.valid());
    struct Case {
        const char* mode;
        bool changes;
    } cases[] = {{"9", false}, {"-1", false}, {"0", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Demo demo;
        RunResult r = demo.run(painter(1) + section("efxRenderMesh", 4, {std::string("param ") + c.mode + " 1 1"}));
        Image frame = lastFrame(demo, r);
        ASSERT_TRUE(frame.valid());
        int worst = 0;
        // The bounds drop a twentieth of the window plus one pixel on each side, where the
        // stretched border cells fall; for a width of 160, x runs from 9 to 150.
        for (int y = HEIGHT / 20 + 1; y < HEIGHT * 19 / 20 - 1; y++)
            for (int x = WIDTH / 20 + 1; x < WIDTH * 19 / 20 - 1; x++)
                for (int k = 0; k < 3; k++) worst = std::max(worst, std::abs(frame.at(x, y)[k] - reference.at(x, y)[k]));
        // Modes 9 and -1 must stay within 2 of the reference across the interior, while mode 0
        // must move some channel by more than 40.
        if (c.changes) EXPECT_GT(worst, 40);
        else EXPECT_LE(worst, 2);
    }
}
