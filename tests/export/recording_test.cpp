// Safe recording: settings that would overflow the disk or never move the
// clock are refused before the first frame; a recording without end runs with
// a warning and stops, keeping what it wrote, before the disk fills; frames
// are drawn at the size asked for; progress goes to standard error.

#include "export_fixture.h"

#include <sys/statvfs.h>

using namespace exporttest;

namespace {

RunResult record(const std::string& dir, const std::vector<std::string>& options = {}, double timeout = 120) {
    std::vector<std::string> argv = {enginePath(), dir, "--size", "160x100"};
    argv.insert(argv.end(), options.begin(), options.end());
    return runProgram(argv, dir, {"SDL_AUDIODRIVER=dummy"}, timeout);
}

std::string frameName(const std::string& dir, int n) {
    char name[32];
    snprintf(name, sizeof name, "/video/%08d.tga", n);
    return dir + name;
}

class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    }
};

}  // namespace

TEST_F(RecordingTest, SettingsThatCouldNotEndAreRefusedBeforeTheFirstFrame) {
    struct Case {
        const char* config;
        const char* error;
    } cases[] = {
        {"record 1\ndemo_end nan", "demo_end nan cannot be recorded"},
        {"record 1\ndemo_start nan", "demo_start nan cannot be recorded"},
        {"record 1\ndemo_end inf", "demo_end inf cannot be recorded"},
        {"record 1\nrecord_fps 1e30", "record_fps 1e+30 cannot be recorded"},
        {"record 1\nrecord_fps nan", "Invalid record_fps nan"},
        // 1.8 TB of frames: more than any test machine has free.
        {"record 1\ndemo_end 20000\nrecord_fps 100\ngl_width 640\ngl_height 480", "but only"},
    };
    std::string dir = exampleDemo("1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        writeFile(dir + "/data/zz_settings.spo", std::string(c.config) + "\n");
        RunResult r = runProgram({enginePath(), dir}, dir, {"SDL_AUDIODRIVER=dummy"}, 60);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_FALSE(fileExists(frameName(dir, 0)));
    }
    removeTree(dir);
}

TEST_F(RecordingTest, ARecordingWithoutEndStopsAtTheDiskMarginKeepingWhatItWrote) {
    // The margin kept free is set just below the free space: after about 3 MB of frames
    // and sound the recording must stop by itself.
    struct Case {
        const char* demoEnd;
        const char* warning;
    } cases[] = {
        {"0", "Warning: record 1 with demo_end 0: the demo has no end, so the recording runs until Escape"},
        {"-1", "Warning: record 1 with demo_end -1: the demo has no end"},
    };
    const size_t frameBytes = 18 + 160 * 100 * 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("demo_end ") + c.demoEnd);
        std::string dir = exampleDemo(c.demoEnd, "record 1\ncompress_tga 0\nsound 1");
        struct statvfs fs;
        ASSERT_EQ(statvfs(dir.c_str(), &fs), 0);
        double margin = (double)fs.f_bavail * fs.f_frsize - 3e6;
        RunResult r = runProgram({enginePath(), dir, "--size", "160x100"}, dir,
                                 {"SDL_AUDIODRIVER=dummy", "VORLANT_RECORD_MIN_FREE=" + std::to_string((long long)margin)},
                                 120);
        ASSERT_FALSE(r.timedOut) << "the recording did not stop";
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Error: recording stopped: only "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("frames recorded so far and their sound are kept"), std::string::npos) << r.err;
        int frames = 0;
        while (fileExists(frameName(dir, frames))) frames++;
        EXPECT_GE(frames, 2);
        for (int n : {0, frames - 1}) EXPECT_EQ(readFile(frameName(dir, n)).size(), frameBytes) << "frame " << n;
        std::string wav = readFile(dir + "/video/audio.wav");
        ASSERT_GT(wav.size(), 44u);
        unsigned dataBytes = 0;
        memcpy(&dataBytes, wav.data() + 40, 4);
        EXPECT_EQ(dataBytes, wav.size() - 44) << "the sound's header counts all of it";
        EXPECT_NEAR(dataBytes / (44100.0 * 4), frames / 25.0, 0.1) << "the sound of every frame";
        removeTree(dir);
    }
    // Already below the margin: nothing is recorded.
    std::string dir = exampleDemo("1", "record 1");
    RunResult r = runProgram({enginePath(), dir, "--size", "160x100"}, dir,
                             {"SDL_AUDIODRIVER=dummy", "VORLANT_RECORD_MIN_FREE=1e18"}, 60);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Error: recording: only "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("make room first"), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(frameName(dir, 0)));
    removeTree(dir);
}

TEST_F(RecordingTest, RawFramesGoToAFileMadeInTheStartingFolder) {
    std::string dir = exampleDemo("1"), here = makeTempDir("vorlant-raw");
    RunResult r = runProgram({enginePath(), dir, "--record", "--frames", "2", "--size", "160x100", "--raw-frames",
                              "frames.raw"},
                             here, {"SDL_AUDIODRIVER=dummy"}, 60);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(here + "/frames.raw").size(), 2u * 160 * 100 * 3);
    EXPECT_FALSE(fileExists(dir + "/frames.raw"));
    removeTree(dir);
    removeTree(here);
}

TEST_F(RecordingTest, FramesFillTheSizeAskedForAndLowQualityIsAnnounced) {
    // --size beyond the render textures (1024 x 512) used to give frames filled only in
    // their lower-left 1024 x 512; a script that asks for such a window itself gets the
    // small picture, as low-quality mode draws it, and a warning without debug. At 5 s
    // the sky fills the whole frame.
    struct Case {
        const char* what;
        std::string config;
        std::vector<std::string> options;
        const char* message;
        bool fullFrame;
    } cases[] = {
        {"--size", "record 1\ndemo_start 5", {"--size", "1280x720"},
         "Note: --size 1280x720: gl_rttWidth x gl_rttHeight raised from 1024x512 to 2048x1024", true},
        {"script", "record 1\ndemo_start 5\ngl_width 1280\ngl_height 720", {},
         "Warning: the window 1280x720 is larger than the render textures gl_rttWidth x gl_rttHeight 1024x512: "
         "low-quality mode is on",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = exampleDemo("6", c.config);
        std::vector<std::string> argv = {enginePath(), dir, "--frames", "1"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        RunResult r = runProgram(argv, dir, {"SDL_AUDIODRIVER=dummy"}, 60);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        Image frame = readTga(frameName(dir, 0));
        ASSERT_EQ(frame.width, 1280);
        ASSERT_EQ(frame.height, 720);
        int lit = 0;   // above and right of 1024 x 512
        for (int y = 520; y < 720; y += 4)
            for (int x = 1030; x < 1280; x += 4) lit += frame.at(x, y)[0] + frame.at(x, y)[1] + frame.at(x, y)[2] > 6;
        if (c.fullFrame) EXPECT_GT(lit, 100);
        else EXPECT_EQ(lit, 0);
        removeTree(dir);
    }
}

TEST_F(RecordingTest, AFrameLimitEndsARecordingWithoutEnd) {
    std::string dir = exampleDemo("0", "record 1");
    RunResult r = record(dir, {"--frames", "3"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fileExists(frameName(dir, 2)));
    EXPECT_FALSE(fileExists(frameName(dir, 3)));
    removeTree(dir);
}

TEST_F(RecordingTest, DebugModeRecordingEndsAtDemoEndAndShowsProgress) {
    // debug 1 pauses at the end for interactive use; a recording finishes there.
    std::string dir = exampleDemo("0.4", "record 1\nrecord_fps 25\ndebug 1");
    RunResult r = record(dir, {}, 120);
    EXPECT_FALSE(r.timedOut) << "the recording did not end";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fileExists(frameName(dir, 10)));   // 0, 0.04, ... 0.4 s
    EXPECT_FALSE(fileExists(frameName(dir, 11)));
    // Not a terminal: plain lines, the first frame's and the last.
    EXPECT_NE(r.err.find("recording: frame 1 of 11, 0.00 s, "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("recording: 11 frames in "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    removeTree(dir);
}
