// Image, camera and repeat sections drawn by the real program: recorded
// frames are read back and their pixels checked.

#include "../support/engine_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;

namespace {

enum { WIDTH = 160, HEIGHT = 120 };

struct Rgb {
    int r, g, b;
};

const Rgb RED = {255, 0, 0}, GREEN = {0, 255, 0}, BLUE = {0, 0, 255}, WHITE = {255, 255, 255},
          BLACK = {0, 0, 0};

// A size x size image of four quadrants, rows written bottom to top.
std::vector<unsigned char> quadrants(int size, Rgb topLeft, Rgb topRight, Rgb bottomLeft, Rgb bottomRight) {
    std::vector<unsigned char> rgb;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            bool top = y >= size / 2, left = x < size / 2;
            Rgb c = top ? (left ? topLeft : topRight) : (left ? bottomLeft : bottomRight);
            rgb.push_back((unsigned char)c.r);
            rgb.push_back((unsigned char)c.g);
            rgb.push_back((unsigned char)c.b);
        }
    return rgb;
}

std::vector<unsigned char> solid(int w, int h, Rgb c) {
    std::vector<unsigned char> rgb;
    for (int i = 0; i < w * h; i++) {
        rgb.push_back((unsigned char)c.r);
        rgb.push_back((unsigned char)c.g);
        rgb.push_back((unsigned char)c.b);
    }
    return rgb;
}

// Vertical stripes, one colour per quarter of the width.
std::vector<unsigned char> stripes(int size, const Rgb colours[4]) {
    std::vector<unsigned char> rgb;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            Rgb c = colours[x * 4 / size];
            rgb.push_back((unsigned char)c.r);
            rgb.push_back((unsigned char)c.g);
            rgb.push_back((unsigned char)c.b);
        }
    return rgb;
}

// A 32-bit TGA of one colour and one alpha, bottom-left origin.
void writeTga32(const std::string& path, int w, int h, Rgb c, int alpha) {
    std::vector<unsigned char> rgba;
    for (int i = 0; i < w * h; i++) {
        rgba.push_back((unsigned char)c.r);
        rgba.push_back((unsigned char)c.g);
        rgba.push_back((unsigned char)c.b);
        rgba.push_back((unsigned char)alpha);
    }
    writeTgaFile(path, w, h, 32, rgba);
}

// The camera2 expression of a camera at (0, 0, distance) looking at the origin
// with a 90 degree field of view, as its six strings.
std::string fixedCamera(float distance, int layer) {
    return "[camera2]\nstart 0\nend 100\nlayer " + std::to_string(layer) +
           "\nstring posX=0;posY=0;posZ=" + std::to_string(distance) +
           ";\nstring lookX=0;lookY=0;lookZ=0;\nstring angX=0;angY=0;angZ=0;\nstring fov=90;roll=0;\n"
           "string zNear=1;\nstring zFar=1000;\n";
}

struct Demo {
    std::string dir;

    explicit Demo(float end, float start = 0, float fps = 10) {
        dir = makeTempDir("vorlant-sections");
        writeTga24(dir + "/data/black.tga", 4, 4, solid(4, 4, BLACK));
        writeTga24(dir + "/data/fonts/font.tga", 32, 32, solid(32, 32, BLACK));
        makeDirs(dir + "/video");
        script = "demo_name sections\nsound 0\nrecord 1\nrecord_fps " + std::to_string(fps) + "\ndemo_start " +
                 std::to_string(start) + "\ndemo_end " + std::to_string(end) + "\ngl_width " +
                 std::to_string(WIDTH) + "\ngl_height " + std::to_string(HEIGHT) + "\ngl_panoramic 0\n" +
                 loadingSection();
    }
    ~Demo() {
        if (!dir.empty()) runProgram({"/bin/rm", "-rf", dir});
    }

    void add(const std::string& text) { script += text; }

    // Runs the demo; false (with the output reported) when it fails.
    bool run() {
        RunResult r = runExpectingExit(0);
        return r.exitCode == 0;
    }

    RunResult runExpectingExit(int code) {
        writeFile(dir + "/data/demo.spo", script);
        RunResult r = runEngine(dir);
        EXPECT_EQ(r.exitCode, code) << r.err;
        return r;
    }

    Image frame(int n) const {
        char name[32];
        snprintf(name, sizeof name, "/video/%08d.tga", n);
        return readTga(dir + name);
    }

    std::string script;
};

// The pixel at a fraction of the frame, (0,0) bottom-left.
Rgb at(const Image& img, double fx, double fy) {
    const unsigned char* p = img.at((int)(fx * (img.width - 1)), (int)(fy * (img.height - 1)));
    return {p[0], p[1], p[2]};
}

bool near(Rgb a, Rgb b, int tolerance = 8) {
    return abs(a.r - b.r) <= tolerance && abs(a.g - b.g) <= tolerance && abs(a.b - b.b) <= tolerance;
}

std::string str(Rgb c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

#define EXPECT_PIXEL(img, fx, fy, colour) \
    EXPECT_TRUE(near(at(img, fx, fy), colour)) << "at " << fx << "," << fy << ": " << str(at(img, fx, fy))

bool allBlack(const Image& img) {
    for (unsigned char c : img.rgb)
        if (c > 8) return false;
    return true;
}

}  // namespace

TEST(ImageSections, BackgroundFillsTheViewportUpright) {
    Demo demo(0.5f);
    writeTga24(demo.dir + "/data/quads.tga", 64, 64, quadrants(64, RED, GREEN, BLUE, WHITE));
    demo.add("[background]\nstart 0\nend 10\nlayer 1\nstring data/quads.tga\n");
    ASSERT_TRUE(demo.run());
    Image img = demo.frame(2);
    ASSERT_TRUE(img.valid());
    EXPECT_PIXEL(img, 0.02, 0.98, RED);
    EXPECT_PIXEL(img, 0.98, 0.98, GREEN);
    EXPECT_PIXEL(img, 0.02, 0.02, BLUE);
    EXPECT_PIXEL(img, 0.98, 0.02, WHITE);
}

TEST(ImageSections, BlendAndAlphaTestFollowTheSectionSettings) {
    Demo demo(1.0f);
    writeTga24(demo.dir + "/data/red.tga", 8, 8, solid(8, 8, {128, 0, 0}));
    writeTga24(demo.dir + "/data/blue.tga", 8, 8, solid(8, 8, {0, 0, 128}));
    writeTga32(demo.dir + "/data/half.tga", 8, 8, GREEN, 128);
    // Left: red under blue added on top. The half-transparent green then passes
    // the alpha test while the reference ramps from 0 to 1 below 0.5 only.
    demo.add("[background]\nstart 0\nend 10\nlayer 1\nstring data/red.tga\n");
    demo.add("[background]\nstart 0\nend 10\nlayer 2\nblend ONE ONE\nstring data/blue.tga\n");
    demo.add("[background]\nstart 0\nend 1\nlayer 3\nalpha GREATER 0 1\nstring data/half.tga\n");
    ASSERT_TRUE(demo.run());
    Image early = demo.frame(2), late = demo.frame(8);
    ASSERT_TRUE(early.valid());
    ASSERT_TRUE(late.valid());
    EXPECT_PIXEL(early, 0.5, 0.5, GREEN);             // reference 0.2 < alpha 0.5: drawn, no blend
    EXPECT_PIXEL(late, 0.5, 0.5, Rgb({128, 0, 128}));  // reference 0.8: discarded; ONE ONE added
}

TEST(ImageSections, Image2SizedByItsExpression) {
    // Texture 64 x 64 seen from 64 units with a 90 degree field: 64 units are
    // half the viewport's height.
    for (const char* size : {"w=w0;h=h0;", "w=32.9;h=h0;"}) {
        SCOPED_TRACE(size);
        Demo demo(0.5f);
        writeTga24(demo.dir + "/data/white.tga", 64, 64, solid(64, 64, WHITE));
        demo.add(fixedCamera(64, 1));
        demo.add("[image2]\nstart 0\nend 10\nlayer 2\nstring data/white.tga\n"
                 "string tx=0;ty=0;tz=0;\nstring rx=0;ry=0;rz=0;\nstring sx=1;sy=1;sz=1;\nstring " +
                 std::string(size) + "\n");
        ASSERT_TRUE(demo.run());
        Image img = demo.frame(2);
        ASSERT_TRUE(img.valid());
        // Height: 64 units over 128 visible, centred.
        EXPECT_PIXEL(img, 0.5, 0.5 + 0.22, WHITE);
        EXPECT_PIXEL(img, 0.5, 0.5 + 0.28, BLACK);
        // Width: the visible width is 128 * 4/3 units; 64 units are 0.375 of it, 32 units 0.1875.
        bool full = std::string(size) == "w=w0;h=h0;";
        double half = full ? 0.1875 : 0.09375;
        EXPECT_PIXEL(img, 0.5 + half - 0.03, 0.5, WHITE);
        EXPECT_PIXEL(img, 0.5 + half + 0.03, 0.5, BLACK);
    }
}

TEST(ImageSections, Image2DFollowsItsSpline) {
    Demo demo(2.0f);
    writeTga24(demo.dir + "/data/white.tga", 32, 32, solid(32, 32, WHITE));
    // Half size, from the upper right to the lower left over one second.
    writeFile(demo.dir + "/data/path.spl", "0.5 0.5 0 0.5 0.5\n0.5 0.5 0 -0.5 -0.5\n");
    demo.add("[image2D]\nstart 0\nend 10\nlayer 1\nstring data/white.tga\nspline data/path.spl 1\n");
    ASSERT_TRUE(demo.run());
    // A section's run time is stored after its render: frame n shows run time (n - 1) / 10.
    Image first = demo.frame(1), last = demo.frame(12);
    ASSERT_TRUE(first.valid());
    ASSERT_TRUE(last.valid());
    // x: -4/3 .. 4/3 across the frame, y: -1 .. 1; the quad is 0.5 x 0.5 units.
    auto fx = [](double x) { return (x + 4.0 / 3) / (8.0 / 3); };
    auto fy = [](double y) { return (y + 1) / 2; };
    EXPECT_PIXEL(first, fx(0.5), fy(0.5), WHITE);
    EXPECT_PIXEL(first, fx(0.5 + 0.2), fy(0.5 + 0.2), WHITE);
    EXPECT_PIXEL(first, fx(0.5 + 0.3), fy(0.5), BLACK);   // scaled to half: edge at 0.75
    EXPECT_PIXEL(first, fx(-0.5), fy(-0.5), BLACK);
    EXPECT_PIXEL(last, fx(-0.5), fy(-0.5), WHITE);
    EXPECT_PIXEL(last, fx(0.5), fy(0.5), BLACK);
}

TEST(ImageSections, ImagePartRevealsFromTheLeft) {
    Demo demo(1.0f);
    const Rgb colours[4] = {RED, GREEN, BLUE, WHITE};
    writeTga24(demo.dir + "/data/stripes.tga", 64, 64, stripes(64, colours));
    writeFile(demo.dir + "/data/still.spl", "1 1 1 0 0 0 0 0 0\n");
    demo.add(fixedCamera(64, 1));
    demo.add("[imagePart]\nstart 0\nend 1\nlayer 2\nparam 0 1\nstring data/stripes.tga\nspline data/still.spl 1\n");
    ASSERT_TRUE(demo.run());
    // The quad spans 0.3125 .. 0.6875 of the width (64 of 170.7 units).
    auto fx = [](double u) { return 0.3125 + u * 0.375; };
    // A section's run time is stored after its render: frame n shows run time (n - 1) / 10.
    Image start = demo.frame(0), middle = demo.frame(7);
    ASSERT_TRUE(start.valid());
    ASSERT_TRUE(middle.valid());
    // At the start only the first column shows, stretched across.
    Rgb left = at(start, fx(0.1), 0.5), right = at(start, fx(0.9), 0.5);
    EXPECT_TRUE(near(left, right)) << str(left) << " " << str(right);
    EXPECT_FALSE(near(left, BLACK));
    // Revealed to 0.6: the stripes up to there as they are, then column 0.6
    // (blue) stretched over the rest, where the image itself turns white.
    EXPECT_PIXEL(middle, fx(0.12), 0.5, RED);
    EXPECT_PIXEL(middle, fx(0.38), 0.5, GREEN);
    EXPECT_PIXEL(middle, fx(0.55), 0.5, BLUE);
    EXPECT_PIXEL(middle, fx(0.7), 0.5, BLUE);
    EXPECT_PIXEL(middle, fx(0.95), 0.5, BLUE);
}

TEST(RepeatSection, DrawsItsInnerSectionOncePerPeriod) {
    Demo demo(14, 9.5f, 4);
    writeTga24(demo.dir + "/data/white.tga", 8, 8, solid(8, 8, WHITE));
    demo.add("[efxRepeat]\nstart 10\nend 20\nlayer 1\nparam 2 1 0\nstring background\nstring data/white.tga\n");
    ASSERT_TRUE(demo.run());
    // Frame n shows demo time 9.5 + n / 4.
    struct {
        int frame;
        bool drawn;
    } expected[] = {{1, false}, {3, true}, {5, true}, {7, false}, {9, false}, {11, true}, {13, true}, {15, false}};
    for (auto e : expected) {
        Image img = demo.frame(e.frame);
        ASSERT_TRUE(img.valid()) << e.frame;
        EXPECT_EQ(!allBlack(img), e.drawn) << "frame " << e.frame;
    }
}

TEST(CameraSections, SectionsBeforeAnyCameraSeeNoCamera) {
    // image2 covers the frame only while cam_target_z is 100, the value with no
    // camera; the camera of the previous frame, if it were still active, says 0.
    for (int imageLayer : {0, 2}) {
        SCOPED_TRACE(imageLayer);
        Demo demo(0.5f);
        writeTga24(demo.dir + "/data/white.tga", 8, 8, solid(8, 8, WHITE));
        demo.add(fixedCamera(2, 1));
        demo.add("[image2]\nstart 0\nend 10\nlayer " + std::to_string(imageLayer) +
                 "\nstring data/white.tga\nstring tx=0;ty=0;tz=0;rx=0;ry=0;rz=0;\nstring sx=1;sy=1;sz=1;\n"
                 "string w=4*equal(cam_target_z,100);\nstring h=w;\n");
        ASSERT_TRUE(demo.run());
        Image img = demo.frame(3);
        ASSERT_TRUE(img.valid());
        EXPECT_EQ(allBlack(img), imageLayer == 2);
    }
}

TEST(ImageSections, ImageMatrixStepsEachCopyFromThePrevious) {
    Demo demo(0.5f);
    writeTga24(demo.dir + "/data/white.tga", 16, 16, solid(16, 16, WHITE));
    writeFile(demo.dir + "/data/first.spl", "1 1 1 0 0 0 -40 0 0\n");
    writeFile(demo.dir + "/data/step.spl", "1 1 1 0 0 0 40 0 0\n");
    demo.add(fixedCamera(64, 1));
    demo.add("[imageMatrix]\nstart 0\nend 10\nlayer 2\nparam 3 0 0 1 0\nstring data/white.tga\n"
             "spline data/first.spl 1\nspline data/step.spl 1\n");
    ASSERT_TRUE(demo.run());
    Image img = demo.frame(2);
    ASSERT_TRUE(img.valid());
    // 16-unit copies at x = -40, 0 and 40 of a view 170.7 units wide.
    auto fx = [](double x) { return 0.5 + x / (128.0 * 4 / 3); };
    for (double x : {-40.0, 0.0, 40.0}) EXPECT_PIXEL(img, fx(x), 0.5, WHITE);
    for (double x : {-80.0, -20.0, 20.0, 80.0}) EXPECT_PIXEL(img, fx(x), 0.5, BLACK);
}

TEST(ImageSections, ImageShowsWhatSaveBufferCopied) {
    // The frame so far (four quadrants) goes into rtt texture 3 and is cleared;
    // image then draws the whole 1024 x 512 texture, the copy in its corner at
    // s 0 .. 160/1024 and t 0 .. 120/512. With t = 0.01 at the quad's top edge
    // the copy covers x -512 .. -359.4 and y 256 .. 139; the camera frames it.
    Demo demo(0.5f);
    writeTga24(demo.dir + "/data/quads.tga", 64, 64, quadrants(64, RED, GREEN, BLUE, WHITE));
    writeFile(demo.dir + "/data/still.spl", "1 1 1 0 0 0 0 0 0\n");
    demo.add("[background]\nstart 0\nend 10\nlayer 1\nstring data/quads.tga\n");
    demo.add("[saveBuffer]\nstart 0\nend 10\nlayer 2\nparam 3 1 1\n");
    demo.add("[camera2]\nstart 0\nend 10\nlayer 3\nstring posX=-435.7;posY=197.5;posZ=60;\n"
             "string lookX=-435.7;lookY=197.5;lookZ=0;\nstring angX=0;angY=0;angZ=0;\nstring fov=90;roll=0;\n"
             "string zNear=1;\nstring zFar=1000;\n");
    demo.add("[image]\nstart 0\nend 10\nlayer 4\nparam 1 3\nstring data/unused.tga\nspline data/still.spl 1\n");
    ASSERT_TRUE(demo.run());
    Image img = demo.frame(2);
    ASSERT_TRUE(img.valid());
    // The copy's first row is the frame's bottom row, so it shows upside down.
    EXPECT_PIXEL(img, 0.25, 0.75, BLUE);
    EXPECT_PIXEL(img, 0.75, 0.75, WHITE);
    EXPECT_PIXEL(img, 0.25, 0.25, RED);
    EXPECT_PIXEL(img, 0.75, 0.25, GREEN);
}

TEST(ImageSections, RenderTargetTexturesInsteadOfFiles) {
    struct {
        const char* section;
        int exitCode;
        const char* error;   // expected on standard error
    } cases[] = {
        // p0 = 1 with two params: rtt texture p1; the file is never opened.
        {"[image]\nparam 1 3\nstring data/missing.tga\nspline data/still.spl 1\n", 0, ""},
        {"[image]\nparam 0 3\nstring data/missing.tga\nspline data/still.spl 1\n", 1, "data/missing.tga"},
        {"[image]\nparam 1 10\nstring data/missing.tga\nspline data/still.spl 1\n", 1,
         "image (1, 0.000000 -> 1.000000): image: Invalid texture buffer number: 10"},
        {"[image2]\nparam 1 -1\nstring x.tga\nstring w=w0;\nstring h=h0;\nstring sx=1;\nstring sy=1;\n", 1,
         "image2: Invalid texture buffer number: -1"},
        {"[imageMatrix]\nparam 1 1 12 0 0\nstring x.tga\nspline data/still.spl 1\nspline data/still.spl 1\n", 1,
         "imageMatrix: Invalid texture buffer number: 12"},
        // imageMatrix's source selector p1 is exactly 0 or 1: nothing is rounded to either.
        {"[imageMatrix]\nparam 1 1.7 3 0 0\nstring x.tga\nspline data/still.spl 1\nspline data/still.spl 1\n", 1,
         "imageMatrix: Invalid value for texture or buffer usage selection: 1.7"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.section);
        Demo demo(0.3f);
        writeFile(demo.dir + "/data/still.spl", "1 1 1 0 0 0 0 0 0\n");
        demo.add(fixedCamera(64, 0));
        demo.add(std::string(c.section) + "start 0\nend 1\nlayer 1\n");
        RunResult r = demo.runExpectingExit(c.exitCode);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
}

// What each image type draws for the selectors and counts its scripts may
// give: image and image2 take rtt texture p1 only for exactly two params with
// p0 exactly 1 and load s0 for any other p0; only imageMatrix refuses a
// selector, and it draws as many copies as p0 asks for.
TEST(ImageSections, SelectorsAndCountsTheScriptsMayGive) {
    const std::string image2Text = "string w=w0;\nstring h=h0;\nstring sx=1;\nstring sy=1;\n";
    struct {
        const char* name;
        std::string section;
        int exitCode;
        const char* error;   // on standard error when the exit code is 1
        double whiteX;       // scene x of a pixel that must be white (exit 0 only)
        double blackX;       // and of one that must stay black
    } cases[] = {
        {"image p0 0.5 loads s0", "[image]\nparam 0.5 3\nstring data/white.tga\nspline data/still.spl 1\n", 0, "", 0, 20},
        {"image p0 1.7 loads s0", "[image]\nparam 1.7 3\nstring data/white.tga\nspline data/still.spl 1\n", 0, "", 0, 20},
        {"image p0 2 loads s0", "[image]\nparam 2 3\nstring data/white.tga\nspline data/still.spl 1\n", 0, "", 0, 20},
        {"image2 p0 0.5 loads s0", "[image2]\nparam 0.5 3\nstring data/white.tga\n" + image2Text,
         0, "", 0, 20},
        {"image2 p0 1.7 loads s0", "[image2]\nparam 1.7 3\nstring data/white.tga\n" + image2Text, 0, "", 0, 20},
        // p0 1 with two params never opens s0.
        {"image p0 1 takes rtt 3", "[image]\nparam 1 3\nstring data/missing.tga\nspline data/still.spl 1\n", 0, "",
         -1000, -1000},
        {"image2 p0 1.0 takes rtt 3", "[image2]\nparam 1.0 3\nstring data/missing.tga\n" + image2Text, 0, "",
         -1000, -1000},
        // Only imageMatrix has a selector that can be wrong.
        {"imageMatrix p1 0.5", "[imageMatrix]\nparam 1 0.5 3 0 0\nstring data/white.tga\nspline data/still.spl 1\n"
                               "spline data/still.spl 1\n",
         1, "imageMatrix (1, 0.000000 -> 1.000000): imageMatrix: Invalid value for texture or buffer usage selection",
         0, 0},
        // 1200 copies stepping 0.1 to the right from x = -60: only the last
        // forty reach x = 64 (16 units wide, centred at up to 59.9).
        {"imageMatrix with 1200 copies", "[imageMatrix]\nparam 1200 0 0 1 0\nstring data/white.tga\n"
                                         "spline data/first.spl 1\nspline data/step.spl 1\n",
         0, "", 64, 72},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Demo demo(0.3f);
        writeTga24(demo.dir + "/data/white.tga", 16, 16, solid(16, 16, WHITE));
        writeFile(demo.dir + "/data/still.spl", "1 1 1 0 0 0 0 0 0\n");
        writeFile(demo.dir + "/data/first.spl", "1 1 1 0 0 0 -60 0 0\n");
        writeFile(demo.dir + "/data/step.spl", "1 1 1 0 0 0 0.1 0 0\n");
        demo.add(fixedCamera(64, 0));
        demo.add(c.section + "start 0\nend 1\nlayer 1\n");
        RunResult r = demo.runExpectingExit(c.exitCode);
        if (c.exitCode != 0) {
            EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
            continue;
        }
        if (c.whiteX <= -1000) continue;   // the rtt texture's content is not known
        Image img = demo.frame(1);
        if (!img.valid()) {
            ADD_FAILURE() << "no frame recorded";
            continue;
        }
        auto fx = [](double x) { return 0.5 + x / (128.0 * 4 / 3); };
        EXPECT_PIXEL(img, fx(c.whiteX), 0.5, WHITE);
        EXPECT_PIXEL(img, fx(c.blackX), 0.5, BLACK);
    }
}
