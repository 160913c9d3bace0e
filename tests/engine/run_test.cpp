// The engine program on small demos: playing and recording, the files it
// writes, and the failures it reports.
#include "../support/engine_run.h"

#include <gtest/gtest.h>
#include <cmath>
#include <regex>

using namespace testsupport;

namespace {

// A demo directory with a black image, a font and one script.
std::string makeDemo(const std::string& script, bool withFont = true) {
    std::string dir = makeTempDir("vorlant-loop");
    writeTga24(dir + "/data/black.tga", 8, 8, std::vector<unsigned char>(8 * 8 * 3, 0));
    if (withFont) writeTga24(dir + "/data/fonts/font.tga", 256, 256, std::vector<unsigned char>(256 * 256 * 3, 255));
    writeFile(dir + "/data/demo.spo", script);
    makeDirs(dir + "/video");
    return dir;
}

std::string frameName(const std::string& dir, int n) {
    char name[32];
    snprintf(name, sizeof name, "/video/%08d.tga", n);
    return dir + name;
}

const char* RECORDING =
    "sound 0\nrecord 1\nrecord_fps 25\ndemo_end 0.4\ngl_panoramic 0\nbench 1\n";

}  // namespace

// Frames 0.04 s apart from 00000000 on, the loading screen in the first (its
// section runs from 0 to 0.01), black where nothing draws, then a normal end.
TEST(EngineRun, RecordsFramesThenEndsAtTheDemoEnd) {
    Image firstFrame[2];
    for (int compress = 0; compress < 2; compress++) {
        SCOPED_TRACE(compress);
        std::string dir = makeDemo(std::string(RECORDING) + "compress_tga " + std::to_string(compress) + "\n" +
                                   loadingSection());
        RunResult r = runEngine(dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;

        // 0, 0.04, ... 0.4 (or just under, summed in floats): ten or eleven frames.
        int frames = 0;
        while (fileExists(frameName(dir, frames))) frames++;
        EXPECT_GE(frames, 10);
        EXPECT_LE(frames, 11);
        for (int n = 0; n < frames; n++) {
            std::string data = readFile(frameName(dir, n));
            ASSERT_GE(data.size(), 18u);
            const unsigned char* h = (const unsigned char*)data.data();
            EXPECT_EQ(h[2], compress ? 10 : 2);
            EXPECT_EQ(h[12] | (h[13] << 8), 640);
            EXPECT_EQ(h[14] | (h[15] << 8), 480);
            EXPECT_EQ(h[16], 24);
            EXPECT_EQ(h[17], 0);
            Image img = readTga(frameName(dir, n));
            ASSERT_TRUE(img.valid()) << n;
            if (n == 0) {
                firstFrame[compress] = img;
                continue;
            }
            size_t lit = 0;
            for (unsigned char c : img.rgb) lit += c != 0;
            EXPECT_EQ(lit, 0u) << "frame " << n;
        }
        // The loading section plays as the first frame: a full white bar on black.
        const Image& f = firstFrame[compress];
        const unsigned char* bar = f.at(320, 60);
        EXPECT_EQ(bar[0] + bar[1] + bar[2], 3 * 255);
        const unsigned char* above = f.at(320, 240);
        EXPECT_EQ(above[0] + above[1] + above[2], 0);

        // The score: frames per demo second x 166.66667, 11 frames over 0.44 s.
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Score: ([0-9]+\\.[0-9][0-9])\n"))) << r.out;
        double score = atof(m[1].str().c_str());
        EXPECT_TRUE(std::fabs(score - frames / (frames * 0.04) * 166.66667) < 1) << score;

        if (compress) {
            // ImageMagick reads the compressed frame as we do.
            std::string cmd = "convert '" + frameName(dir, 0) + "' -auto-orient ppm:- 2>/dev/null";
            FILE* p = popen(cmd.c_str(), "r");
            ASSERT_TRUE(p);
            int w = 0, hgt = 0, maxval = 0;
            ASSERT_EQ(fscanf(p, "P6 %d %d %d", &w, &hgt, &maxval), 3);
            fgetc(p);
            std::vector<unsigned char> ppm((size_t)640 * 480 * 3);
            size_t got = fread(ppm.data(), 1, ppm.size(), p);
            pclose(p);
            ASSERT_EQ(got, ppm.size());
            for (int y = 0; y < 480; y++)
                ASSERT_EQ(0, memcmp(&ppm[(size_t)(479 - y) * 640 * 3], f.at(0, y), 640 * 3)) << "row " << y;
        }
        std::string rm = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(rm.c_str()), 0);
    }
    EXPECT_EQ(firstFrame[0].rgb, firstFrame[1].rgb);
}

TEST(EngineRun, FailuresBeforeTheFirstFrame) {
    struct Case {
        const char* what;
        bool display, font;
        const char* error;
        const char* config = "";   // read after the recording settings
    } cases[] = {
        {"no display", false, true, "Error: Video initialization failed: "},
        {"no font", true, false, "data/fonts/font.tga"},
        {"no frame rate", true, true, "Error: Invalid record_fps 0: recording needs a frame rate greater than 0\n",
         "record_fps 0\n"},
        {"negative frame rate", true, true,
         "Error: Invalid record_fps -25: recording needs a frame rate greater than 0\n", "record_fps -25\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = makeDemo(std::string(RECORDING) + c.config + loadingSection(), c.font);
        std::vector<std::string> env;
        if (!c.display) {   // no X display, and no fallback to a console driver
            env.push_back("DISPLAY=");
            env.push_back("SDL_VIDEODRIVER=x11");
        }
        RunResult r = runEngine(dir, env);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_FALSE(fileExists(frameName(dir, 0)));
        std::string rm = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(rm.c_str()), 0);
    }
}

// "camera.cam" goes from the directory the engine was started in, before it
// changes into the demo directory named by its argument; that one's is kept.
TEST(EngineRun, CameraFileIsDeletedWhereTheEngineStarted) {
    std::string dir = makeDemo("sound 0\ndemo_end 0.1\ngl_panoramic 0\n" + loadingSection());
    std::string startDir = makeTempDir("vorlant-start");
    writeFile(startDir + "/camera.cam", "old\n");
    writeFile(dir + "/camera.cam", "kept\n");
    RunResult r = runProgram({enginePath(), dir}, startDir, {"SDL_AUDIODRIVER=dummy"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fileExists(startDir + "/camera.cam"));
    EXPECT_EQ(readFile(dir + "/camera.cam"), "kept\n");
    // Standalone and without debug, nothing reaches standard output.
    EXPECT_EQ(r.out, "");
    std::string rm = "rm -rf '" + dir + "' '" + startDir + "'";
    EXPECT_EQ(system(rm.c_str()), 0);
}
