// The object sections and render layers end to end: the real program draws
// each case in its own second and records it; the frames are read back.

#include "../support/engine_run.h"
#include "object_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// Each section lasts one second, from start to start + 1, so slot n shows in the frames recorded
// during second n.
std::string block(const std::string& type, int start, int layer, const std::string& lines) {
    return "[" + type + "]\nstart " + std::to_string(start) + "\nend " + std::to_string(start + 1) + "\nlayer " +
           std::to_string(layer) + "\n" + lines + "\n";
}

// A camera at (0, 0, distance) looking at the origin, 90 degrees of field of
// view: in the 160 x 120 frame (a 160 x 100 letterboxed viewport) a point
// (x, y, 0) lands at (80 + 50 x / distance, 60 + 50 y / distance).
std::string camera(int slot, int distance = 3) {
    // With distance 3, the unit half-size square's edge at x = 1 lands at 80 + 50 / 3 = 96.7, the
    // bound used throughout the checks below.
    return block("camera2", slot, 1,
                 "sA posX=0;posY=0;posZ=" + std::to_string(distance) +
                     ";\nsB angX=0;angY=0;angZ=0;\nsC lookX=0;lookY=0;lookZ=0;\n"
                     "sD fov=90;\nsE zNear=0.1;zFar=100;\nsF roll=0;");
}

const char* kIdentity = "sP tx=0;ty=0;tz=0;\nsQ rx=0;ry=0;rz=0;\nsR sx=1;sy=1;sz=1;\n";
// Half a turn about y: a square at the origin keeps its place on screen and shows its back.
const char* kTurned = "sP tx=0;ty=0;tz=0;\nsQ rx=0;ry=180;rz=0;\nsR sx=1;sy=1;sz=1;\n";

// A camera and an objectShader: p0 = clear depth, the model in data/, a layer
// file, the positions object, placement A.
std::string shader(int slot, const std::string& model, const std::string& layers, const std::string& positions,
                   int clearDepth = 0, int layer = 2, const char* placement = kIdentity, int distance = 3) {
    // The camera shares the object's slot and sits on layer 1, below the object section's default
    // layer 2.
    return camera(slot, distance) +
           block("objectShader", slot, layer,
                 "fClear " + std::to_string(clearDepth) + "\nsDir data/\nsObj " + model + "\nsLay data/" + layers +
                     "\nsPos " + positions + "\n" + placement + kIdentity);
}

// objectShader2 takes per-vertex expressions instead of a positions object: sA builds positions
// from x0, y0, z0 and sB builds texture coordinates from u0, v0.
std::string shader2(int slot, const std::string& model, const std::string& layers, const std::string& vertex,
                    const std::string& texture) {
    return camera(slot) + block("objectShader2", slot, 2,
                                "fClear 0\nsDir data/\nsObj " + model + "\nsLay data/" + layers + "\nsA " + vertex +
                                    "\nsB " + texture + "\nsC w=0;\n" + kIdentity);
}

struct Frames {
    std::string dir;
    // At record_fps 4, each second yields four frames, so slot s, quarter q is file 4 * s + q; the
    // default quarter 2 falls mid-second.
    Image frame(int slot, int quarter = 2) const {
        char name[64];
        snprintf(name, sizeof name, "/video/%08d.tga", 4 * slot + quarter);
        return readTga(dir + name);
    }
};

// Thresholds leave room for filtering and blending: below 8 in every channel counts as black,
// above 230 in every channel as white.
bool black(const unsigned char* p) { return p[0] < 8 && p[1] < 8 && p[2] < 8; }
bool white(const unsigned char* p) { return p[0] > 230 && p[1] > 230 && p[2] > 230; }

// Runs of non-black pixels along a row.
int runs(const Image& img, int y) {
    // Counts dark-to-lit transitions, so each separate lit span along the row counts once.
    int count = 0;
    bool inside = false;
    for (int x = 0; x < img.width; x++) {
        bool lit = !black(img.at(x, y));
        if (lit && !inside) count++;
        inside = lit;
    }
    return count;
}

void writeCommonFiles(const std::string& dir) {
    // Writes 4 x 4 images: black, white, and red (the first byte of each pixel set to 255). It
    // also writes the font image and creates the video directory for the recorded frames.
    std::vector<unsigned char> blackPixels(4 * 4 * 3, 0), whitePixels(4 * 4 * 3, 255), red(4 * 4 * 3, 0);
    for (size_t i = 0; i < red.size(); i += 3) red[i] = 255;
    writeTga24(dir + "/data/black.tga", 4, 4, blackPixels);
    writeTga24(dir + "/data/white.tga", 4, 4, whitePixels);
    writeTga24(dir + "/data/red.tga", 4, 4, red);
    writeTga24(dir + "/data/fonts/font.tga", 4, 4, blackPixels);
    makeDirs(dir + "/video");
}

std::string demoHeader(int end) {
    // A 160 x 120 frame recorded at 4 frames per second, ending at second end, followed by the
    // loading section.
    return "gl_width 160\ngl_height 120\nrecord 1\nrecord_fps 4\ndemo_end " + std::to_string(end) + "\n" +
           loadingSection();
}

}  // namespace

class ObjectPixels : public testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    }
};

TEST_F(ObjectPixels, LayersModesAndObjectSections) {
    using namespace objfix;
    std::string dir = makeTempDir("vorlant-objects");
    writeCommonFiles(dir);
    writeFile(dir + "/data/square.3ds", file3ds(square("sq", 0, 0, 1)));
    writeFile(dir + "/data/small.3ds", file3ds(square("sq", 0, 0, 0.2f)));
    writeFile(dir + "/data/two.3ds", file3ds(transparentMaterial("glass", 50) + square("left", -1.2f, 0, 0.8f) +
                                             square("right", 1.2f, 0, 0.8f, "glass")));
    writeFile(dir + "/data/tex.3ds", file3ds(material3ds("plain") + texturedMaterial("red", "red.tga") +
                                             square("left", -1.2f, 0, 0.8f, "plain") +
                                             square("right", 1.2f, 0, 0.8f, "red")));
    writeFile(dir + "/data/points.3ds", points({{-2, 0, 0}, {0, 0, 0}, {2, 0, 0}}));
    writeFile(dir + "/data/litwire.lay",
              "; lit, then white outlines over it\n{\nmode shaded\ncolor 1 0 0 1\n}\n{\nmode wireframe\n"
              "blend ONE ONE\ncolor 1 1 1 1\n}\n");
    writeFile(dir + "/data/color.lay", "{\nmode color\ncolor 1 1 1 1\n}\n");
    writeFile(dir + "/data/flat.lay", "{\nmode flat\ncolor 1 1 1 1\n}\n");
    writeFile(dir + "/data/tex.lay", "{\nmode texture\ncolor 1 1 1 1\n}\n");
    writeFile(dir + "/data/left.3ds", file3ds(square("sq", -1.2f, 0, 0.8f)));
    writeFile(dir + "/data/right.3ds", file3ds(square("sq", 1.2f, 0, 0.8f)));
    writeFile(dir + "/data/cell.lay", "{\nmode cell\ncolor 1 1 1 1\ntexture data/red.tga\n}\n");
    writeFile(dir + "/data/env.lay", "{\nmode environment\ncolor 1 1 1 1\ntexture data/red.tga\n}\n");
    writeFile(dir + "/data/bump.lay", "{\nmode bump\ncolor 1 1 1 1\ntexture data/white.tga\n}\n");
    writeFile(dir + "/data/ray0.spl", "-1 0.02 0 1 0.02 0 5 1 1 3\n-1 0.02 0 1 0.02 0 5 1 1 3\n");
    writeFile(dir + "/data/ray1.spl", "1 1 1\n1 1 1\n");

    std::string script = demoHeader(15);
    // Slot 1 uses clear depth 1 with a two-layer file: shaded red first, then a white wireframe
    // added over it.
    script += shader(1, "square.3ds", "litwire.lay", "default", 1);
    script += shader(2, "two.3ds", "color.lay", "default");
    script += shader(3, "two.3ds", "flat.lay", "default");
    script += shader(4, "tex.3ds", "tex.lay", "default");
    // Slot 5 has no camera section, unlike the others.
    script += block("macroBox", 5, 2, "blend ONE ONE\nfP 3 1 1 0 1 0\nsImage data/white.tga");
    // The small square is drawn once at each of the three points of points.3ds rather than at the
    // origin.
    script += shader(6, "small.3ds", "color.lay", "data/points.3ds");
    // Slot 7 copies the reference positions and texture coordinates unchanged; slot 8 adds 1 to x.
    script += shader2(7, "tex.3ds", "tex.lay", "x=x0;y=y0;z=z0;", "u=u0;v=v0;");
    script += shader2(8, "tex.3ds", "tex.lay", "x=x0+1;y=y0;z=z0;", "u=u0;v=v0;");
    script += camera(9) + block("ray", 9, 2, "fP 1 1\ncA data/ray0.spl\ncB data/ray1.spl");
    script += shader(10, "square.3ds", "cell.lay", "default");
    script += shader(11, "square.3ds", "env.lay", "default");
    script += shader(12, "square.3ds", "bump.lay", "default");
    script += camera(13) + block("objectMorph", 13, 2, "fP 0 0\nsA data/left.3ds\nsB data/right.3ds\n"
                                                     "sC data/color.lay\nsD data/");
    writeFile(dir + "/data/demo.spo", script);

    RunResult r = runEngine(dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Frames frames{dir};
    // The centre of the 160 x 120 frame, where the origin lands.
    const int cx = 80, cy = 60;

    {
        SCOPED_TRACE("shaded, then a white wireframe added with clear depth 1");
        Image img = frames.frame(1);
        ASSERT_TRUE(img.valid());
        bool outline = false;   // the diagonal edge of the two triangles crosses the centre
        // The square faces the camera, so its diagonal edge passes through (80, 60). Any white
        // pixel within two steps along the diagonal shows the wireframe drawn over the shading.
        for (int d = -2; d <= 2; d++) outline = outline || white(img.at(cx + d, cy + d));
        EXPECT_TRUE(outline);
        // (90, 55) lies inside the square spanning 63.3 to 96.7 and is lit by the red shaded
        // layer; (120, 60) lies outside it.
        const unsigned char* lit = img.at(cx + 10, cy - 5);
        EXPECT_GT(lit[0], 100);
        EXPECT_LT(lit[1], 80);
        EXPECT_TRUE(black(img.at(cx + 40, cy)));
    }
    {
        SCOPED_TRACE("transparent faces: not in the color mode, drawn in the flat mode");
        Image color = frames.frame(2), flat = frames.frame(3);
        ASSERT_TRUE(color.valid() && flat.valid());
        // The left square's centre x of -1.2 maps to 80 - 20 = 60, and its half size of 0.8 is
        // 13.3 px, so it spans 46.7 to 73.3 and holds x = 58. The right, transparent square spans
        // 86.7 to 113.3 and holds x = 102.
        EXPECT_TRUE(white(color.at(cx - 22, cy)));
        EXPECT_TRUE(black(color.at(cx + 22, cy)));
        EXPECT_FALSE(black(flat.at(cx - 22, cy)));
        EXPECT_GT(flat.at(cx + 22, cy)[0], 30);
    }
    Image textured = frames.frame(4);
    {
        SCOPED_TRACE("texture mode: the untextured material hides its faces");
        ASSERT_TRUE(textured.valid());
        // The plain material has no map, so its faces are not drawn in texture mode.
        EXPECT_TRUE(black(textured.at(cx - 22, cy)));
        const unsigned char* red = textured.at(cx + 22, cy);
        EXPECT_GT(red[0], 200);
        EXPECT_LT(red[1], 40);
    }
    {
        SCOPED_TRACE("macroBox without a camera draws nothing");
        Image img = frames.frame(5);
        ASSERT_TRUE(img.valid());
        // Samples every seventh pixel in both directions.
        for (int y = 0; y < img.height; y += 7)
            for (int x = 0; x < img.width; x += 7) ASSERT_TRUE(black(img.at(x, y))) << x << ", " << y;
    }
    {
        SCOPED_TRACE("objectShader on a positions object of three vertices");
        Image img = frames.frame(6);
        ASSERT_TRUE(img.valid());
        // Points at x = -2, 0 and 2 map to 46.7, 80 and 113.3. Squares of half size 0.2 cover
        // about 3.3 px on each side, leaving three separate lit spans on the middle row.
        EXPECT_EQ(runs(img, cy), 3);
        EXPECT_TRUE(white(img.at(cx, cy)));
    }
    {
        SCOPED_TRACE("objectShader2 copying the reference draws the object unchanged; moving it does not");
        Image same = frames.frame(7), moved = frames.frame(8);
        ASSERT_TRUE(same.valid() && moved.valid());
        // Identity expressions must give the same bytes as slot 4's objectShader frame.
        EXPECT_EQ(same.rgb, textured.rgb);
        EXPECT_NE(moved.rgb, textured.rgb);
        // Adding 1 to x moves the red square 16.7 px right, so its left edge goes from 86.7 to
        // 103.3 and (90, 60) turns black.
        EXPECT_TRUE(black(moved.at(cx + 10, cy)));   // the red square's left part moved away
    }
    {
        SCOPED_TRACE("ray, one segment, anchored: straight from start to end whatever the jitter");
        // Checks three frames of the same second, so a line that wandered between frames would
        // fail.
        for (int quarter : {1, 2, 3}) {
            Image img = frames.frame(9, quarter);
            ASSERT_TRUE(img.valid());
            int litRows = 0;
            for (int y = 0; y < img.height; y++) {
                bool any = false;
                for (int x = 0; x < img.width; x++) any = any || !black(img.at(x, y));
                if (!any) continue;
                litRows++;
                // Every lit row must lie within 2 px of the middle row, there may be only one or
                // two such rows, and each must be lit across 80 ± 12.
                EXPECT_NEAR(y, cy, 2);
                for (int x = cx - 12; x <= cx + 12; x++) EXPECT_FALSE(black(img.at(x, y))) << x;
            }
            EXPECT_GE(litRows, 1);
            EXPECT_LE(litRows, 2);
        }
    }
    {
        SCOPED_TRACE("cell and environment modes show their texture; bump draws");
        for (int slot : {10, 11}) {
            Image img = frames.frame(slot);
            ASSERT_TRUE(img.valid()) << slot;
            // (85, 57) lies inside the square and must show red.tga: a high first channel and a
            // low second.
            EXPECT_GT(img.at(cx + 5, cy - 3)[0], 100) << slot;
            EXPECT_LT(img.at(cx + 5, cy - 3)[1], 40) << slot;
            EXPECT_TRUE(black(img.at(cx + 40, cy))) << slot;
        }
        // Bump mode only has to produce a valid frame.
        EXPECT_TRUE(frames.frame(12).valid());
    }
    {
        SCOPED_TRACE("objectMorph in mode 0 shows the end object from the first frame");
        // Quarter 0 is the first frame of the second. right.3ds at x = 1.2 is drawn white there,
        // and left.3ds at -1.2 is not drawn at all.
        Image img = frames.frame(13, 0);
        ASSERT_TRUE(img.valid());
        EXPECT_TRUE(white(img.at(cx + 22, cy)));
        EXPECT_TRUE(black(img.at(cx - 22, cy)));
    }
}

TEST_F(ObjectPixels, RaysRepeatFromOneRunToTheNext) {
    // Two runs of one script in separate directories. Each of the four frames must match byte for
    // byte between the runs, while frames within one run must differ.
    std::string script = demoHeader(2) + camera(1) + block("ray", 1, 2, "fP 0 8\ncA data/ray0.spl\ncB data/ray1.spl");
    std::vector<std::vector<Image>> runsFrames;
    for (int run = 0; run < 2; run++) {
        std::string dir = makeTempDir("vorlant-rays");
        writeCommonFiles(dir);
        writeFile(dir + "/data/ray0.spl", "-1.5 0 0 1.5 0 0 0.3 2.5 0.5 2\n-1.5 0 0 1.5 0 0 0.3 2.5 0.5 2\n");
        writeFile(dir + "/data/ray1.spl", "1 0.5 0.2\n1 0.5 0.2\n");
        writeFile(dir + "/data/demo.spo", script);
        RunResult r = runEngine(dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        runsFrames.emplace_back();
        for (int quarter = 0; quarter < 4; quarter++) runsFrames.back().push_back(Frames{dir}.frame(1, quarter));
    }
    bool changes = false, drawn = false;
    for (int quarter = 0; quarter < 4; quarter++) {
        const Image& a = runsFrames[0][quarter];
        ASSERT_TRUE(a.valid() && runsFrames[1][quarter].valid()) << quarter;
        EXPECT_EQ(a.rgb, runsFrames[1][quarter].rgb) << "frame " << quarter;
        // Compares each frame of the first run with that run's previous frame.
        if (quarter > 0) changes = changes || a.rgb != runsFrames[0][quarter - 1].rgb;
        // Any byte above 8 counts as drawn.
        for (size_t i = 0; i < a.rgb.size(); i++) drawn = drawn || a.rgb[i] > 8;
    }
    EXPECT_TRUE(drawn);
    EXPECT_TRUE(changes);   // the offsets wander from frame to frame
}

// A glow wider than any line the driver draws (here a width too large for a
// float, which reads as infinite) is drawn as wide as the driver allows: the
// run ends, and its frames are those of any other width beyond that limit.
TEST_F(ObjectPixels, RayWiderThanTheDriverDrawsStopsAtItsWidestLine) {
    std::string script = demoHeader(2) + camera(1) + block("ray", 1, 2, "fP 0 4\ncA data/ray0.spl\ncB data/ray1.spl");
    // "1" followed by 45 zeros is 1e45, larger than the largest float, which is about 3.4e38.
    const std::string beyondFloat = "1" + std::string(45, '0');
    std::vector<std::vector<Image>> runsFrames;
    for (const std::string& width : {beyondFloat, std::string("100000")}) {
        SCOPED_TRACE("line width " + width);
        std::string dir = makeTempDir("vorlant-rays");
        writeCommonFiles(dir);
        // One key: the spline holds it (two would interpolate the width to no number).
        writeFile(dir + "/data/ray0.spl", "-1.5 0 0 1.5 0 0 0.3 " + width + " 0.5 2\n");
        writeFile(dir + "/data/ray1.spl", "0.02 0.01 0.005\n");
        writeFile(dir + "/data/demo.spo", script);
        // runEngine is given a limit of 30; ASSERT_FALSE(r.timedOut) fails the case if a run
        // reaches it.
        RunResult r = runEngine(dir, {}, 30);
        ASSERT_FALSE(r.timedOut);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        runsFrames.emplace_back();
        for (int quarter = 0; quarter < 4; quarter++) runsFrames.back().push_back(Frames{dir}.frame(1, quarter));
    }
    bool drawn = false;
    for (int quarter = 0; quarter < 4; quarter++) {
        const Image& a = runsFrames[0][quarter];
        ASSERT_TRUE(a.valid() && runsFrames[1][quarter].valid()) << quarter;
        // Frame for frame, the width beyond float range must draw exactly what width 100000 draws.
        EXPECT_EQ(a.rgb, runsFrames[1][quarter].rgb) << "frame " << quarter;
        for (unsigned char c : a.rgb) drawn = drawn || c > 8;
    }
    EXPECT_TRUE(drawn);
}

namespace {

struct Pixel {
    int x, y;
};
struct Box {
    // Both corners are inside the box.
    int x0, y0, x1, y1;   // inclusive
    bool holds(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

}  // namespace

// The modes that draw lines or points: each case lists pixels that must be lit,
// and boxes outside which nothing may be lit.
TEST_F(ObjectPixels, PointLineAndOutlineModesDrawOnlyTheirFigure) {
    using namespace objfix;
    std::string dir = makeTempDir("vorlant-objects");
    writeCommonFiles(dir);
    writeFile(dir + "/data/square.3ds", file3ds(square("sq", 0, 0, 1)));
    writeFile(dir + "/data/fold.3ds", fold());
    writeFile(dir + "/data/points.3ds", points({{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}}));
    // Layer files for white points and lines, 5 or 4 px wide.
    writeFile(dir + "/data/vertexes.lay", "{\nmode vertexes\ncolor 1 1 1 1\nlinewidth 5\n}\n");
    writeFile(dir + "/data/normals.lay", "{\nmode normals\ncolor 1 1 1 1\nlinewidth 4\n}\n");
    writeFile(dir + "/data/outline.lay", "{\nmode outline\ncolor 1 1 1 1\nlinewidth 5\n}\n");

    struct Case {
        const char* what;
        std::string sections;
        std::vector<Pixel> lit;
        std::vector<Box> allowed;
    };
    // The square spans (63.3, 43.3) to (96.7, 76.7). Points and lines 4 or 5
    // pixels wide light the two pixels on either side of their centre.
    std::vector<Case> cases = {
        {"vertexes: a 5-pixel point on each corner of the square, nothing between",
         shader(1, "square.3ds", "vertexes.lay", "default"),
         {{62, 42}, {64, 44}, {95, 42}, {97, 44}, {95, 75}, {97, 77}, {62, 75}, {64, 77}},
         {{58, 38, 68, 48}, {92, 38, 101, 48}, {92, 72, 101, 81}, {58, 72, 68, 81}}},
        {"normals: one line of length 10 from each face's centroid along the face normal",
         // side: (80, 60) to (100, 60); floor: (90, 40) down to (90, 20). Vertex
         // normals, or lines from the corners, would leave these boxes.
         shader(2, "fold.3ds", "normals.lay", "default", 0, 2, kIdentity, 25),
         {{82, 59}, {82, 60}, {97, 59}, {97, 60}, {89, 38}, {90, 38}, {89, 22}, {90, 22}},
         {{78, 56, 102, 63}, {86, 18, 93, 42}}},
        {"vertexes: also the vertices of a mesh without faces",
         shader(3, "points.3ds", "vertexes.lay", "default"),
         {{62, 59}, {64, 61}, {79, 59}, {81, 61}, {95, 59}, {97, 61}},
         {{58, 55, 68, 65}, {75, 55, 85, 65}, {92, 55, 101, 65}}},
        {"outline of a square facing the camera: its front faces are culled, nothing shows",
         shader(4, "square.3ds", "outline.lay", "default"), {}, {}},
        {"outline of a square showing its back: its edges, thick",
         shader(5, "square.3ds", "outline.lay", "default", 0, 2, kTurned),
         {{61, 60}, {65, 60}, {94, 60}, {98, 60}, {80, 41}, {80, 45}, {80, 74}, {80, 78}},
         // the four edges (and the diagonal shared by the two triangles, below)
         {{58, 38, 68, 82}, {92, 38, 101, 82}, {58, 38, 101, 48}, {58, 72, 101, 82}}},
    };
    // Five cases take slots 1 to 5; the demo ends at 7, after slot 5's second (5 to 6) has been
    // recorded.
    std::string script = demoHeader((int)cases.size() + 2);
    for (const Case& c : cases) script += c.sections;
    writeFile(dir + "/data/demo.spo", script);

    RunResult r = runEngine(dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Frames frames{dir};
    for (size_t k = 0; k < cases.size(); k++) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.what);
        // Frame k + 1 is used because slots start at 1.
        Image img = frames.frame((int)k + 1);
        ASSERT_TRUE(img.valid());
        for (const Pixel& p : c.lit) EXPECT_TRUE(white(img.at(p.x, p.y))) << p.x << ", " << p.y;
        // Counts every lit pixel outside all allowed boxes. Only the first five are reported one
        // by one, and the total must be zero.
        int stray = 0;
        for (int y = 0; y < img.height; y++) {
            for (int x = 0; x < img.width; x++) {
                if (black(img.at(x, y))) continue;
                bool inside = false;
                for (const Box& b : c.allowed) inside = inside || b.holds(x, y);
                // the diagonal of the turned square, mirrored by the turn: x + y = 140
                if (k == 4 && std::abs(x + y - 140) <= 6) inside = true;
                if (!inside && stray++ < 5) ADD_FAILURE() << "lit pixel at " << x << ", " << y;
            }
        }
        EXPECT_EQ(stray, 0);
    }
}

// glsl and binormal hand the program its per-vertex inputs. Each program shows
// one input as a colour (0.5 + 0.5 * vector, or (s, t, 0) for the texture
// coordinate); each reads a single input, so their attribute locations need
// not match from one program to the next. The square faces away from the
// camera, so that its normal, -z, is not OpenGL's default normal; its texture
// runs along x and y, so its tangent is +x and its binormal -y (the file's v
// is flipped).
TEST_F(ObjectPixels, ShaderModesFeedTheProgramItsVertexInputs) {
    using namespace objfix;
    std::string dir = makeTempDir("vorlant-objects");
    writeCommonFiles(dir);
    // reversed is set, so the square faces -z, away from the camera.
    writeFile(dir + "/data/square.3ds", file3ds(square("sq", 0, 0, 1, "", true)));
    writeFile(dir + "/data/glsl.lay", "{\nmode glsl\ncolor 1 1 1 1\n}\n");
    writeFile(dir + "/data/binormal.lay", "{\nmode binormal\ncolor 1 1 1 1\n}\n");
    // The fragment program paints the varying shown as the pixel colour.
    writeFile(dir + "/data/show.frag", "varying vec3 shown;\nvoid main() { gl_FragColor = vec4(shown, 1.0); }\n");
    // Shared start of each vertex program: it declares rm_Tangent and rm_Binormal and transforms
    // the position with ftransform.
    const char* vertexHead = "attribute vec3 rm_Tangent;\nattribute vec3 rm_Binormal;\nvarying vec3 shown;\n"
                             "void main() {\n    gl_Position = ftransform();\n";
    struct Input {
        const char* name;
        const char* expression;
    } inputs[] = {
        {"tangent", "0.5 + 0.5 * rm_Tangent"},
        {"binormal", "0.5 + 0.5 * rm_Binormal"},
        {"normal", "0.5 + 0.5 * gl_Normal"},
        {"uv", "vec3(gl_MultiTexCoord0.st, 0.0)"},
    };
    // Writes tangent.vert, binormal.vert, normal.vert and uv.vert, each assigning its one
    // expression to shown.
    for (const Input& in : inputs)
        writeFile(dir + "/data/" + in.name + ".vert",
                  std::string(vertexHead) + "    shown = " + in.expression + ";\n}\n");

    using Colour = std::vector<float>;
    // Expected colours follow 0.5 + 0.5 * vector. Tangent +x gives (1, 0.5, 0.5), binormal -y
    // gives (0.5, 0, 0.5) and normal -z gives (0.5, 0.5, 0). Glsl mode is checked only for the
    // normal and the texture coordinate.
    struct Case {
        const char* layers;
        const char* input;
        Colour (*expected)(float s, float t);
    } cases[] = {
        {"binormal", "tangent", [](float, float) { return Colour{1, 0.5f, 0.5f}; }},
        {"binormal", "binormal", [](float, float) { return Colour{0.5f, 0, 0.5f}; }},
        {"binormal", "normal", [](float, float) { return Colour{0.5f, 0.5f, 0}; }},
        {"binormal", "uv", [](float s, float t) { return Colour{s, t, 0}; }},
        {"glsl", "normal", [](float, float) { return Colour{0.5f, 0.5f, 0}; }},
        {"glsl", "uv", [](float s, float t) { return Colour{s, t, 0}; }},
    };
    // Six cases take slots 1 to 6, and the demo ends at 8.
    std::string script = demoHeader((int)(sizeof cases / sizeof cases[0]) + 2);
    int slot = 1;
    for (const Case& c : cases) {
        // Within one slot, bind goes on layer 2, the object on layer 3 and unbind on layer 4, so
        // the program is active only while this object is drawn.
        script += block("glslshaderbind", slot, 2,
                        std::string("string data/") + c.input + ".vert\nstring data/show.frag");
        script += shader(slot, "square.3ds", std::string(c.layers) + ".lay", "default", 0, 3);
        script += block("glslshaderunbind", slot, 4, "");
        slot++;
    }
    writeFile(dir + "/data/demo.spo", script);

    RunResult r = runEngine(dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Frames frames{dir};
    slot = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layers) + " mode showing the " + c.input);
        Image img = frames.frame(slot++);
        ASSERT_TRUE(img.valid());
        // Pixels inside the square (63.3, 43.3) - (96.7, 76.7): s runs left to
        // right, t top to bottom.
        for (Pixel p : std::vector<Pixel>{{67, 47}, {93, 47}, {80, 60}, {67, 73}, {93, 73}}) {
            // The square spans 2 units, which is 2 * 50 / 3 = 33.3 px, starting at 63.3 in x and
            // 43.3 in y. At pixel (80, 60), s = (80.5 - 63.3) / 33.3 ≈ 0.515 and t ≈ 0.485.
            const float side = 100.0f / 3, left = 80 - side / 2, bottom = 60 - side / 2;
            float s = (p.x + 0.5f - left) / side, t = 1 - (p.y + 0.5f - bottom) / side;
            Colour want = c.expected(s, t);
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(img.at(p.x, p.y)[k], want[k] * 255, 8) << "channel " << k << " at " << p.x << ", " << p.y;
        }
        // (110, 60) lies right of the square's edge at 96.7.
        EXPECT_TRUE(black(img.at(110, 60)));
    }
}
