// Safe recording: a recording always ends, settings that would make it run
// forever or overflow the disk are refused before the first frame, and it
// reports its progress on standard error.

#include "export_fixture.h"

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
        {"record 1\ndemo_end 0", "record 1 with demo_end 0 would record forever"},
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
