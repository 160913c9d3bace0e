// vorlant-export end to end: the video file it writes (streams, length, size,
// rate, pixels against the TGA recording of the same frame) and every way it
// can fail without leaving a half-written file under the output's name.
// Release stage only: the sanitizer build skips these (VORLANT_SANITIZED).

#include "export_fixture.h"

#include <sys/resource.h>
#include <sys/stat.h>

using namespace exporttest;

namespace {

class ExportTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef VORLANT_SANITIZED
        GTEST_SKIP() << "video export runs in the release stage only";
#endif
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        if (!hasFfmpeg()) GTEST_SKIP() << "needs ffmpeg";
        out = makeTempDir("vorlant-export-out");
    }
    void TearDown() override {
        for (const std::string& d : dirs) removeTree(d);
        if (!out.empty()) removeTree(out);
    }
    std::string demo(const std::string& end, const std::string& config = "") {
        dirs.push_back(exampleDemo(end, config));
        return dirs.back();
    }
    // Files in the output folder: nothing but what a test expects may be left there.
    std::vector<std::string> outFiles() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
        return names;
    }
    std::string out;
    std::vector<std::string> dirs;
};

RunResult exportVideo(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {toolPath("export")};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, "", env, 300);
}

}  // namespace

TEST_F(ExportTest, WritesBothStreamsAsLongAsTheDemoAtTheSizeAndRateAsked) {
    std::string dir = demo("1.5");
    std::string video = out + "/demo.mp4";
    // Without a display the tool starts its own Xvfb.
    RunResult r = exportVideo({"--fps", "10", "--size", "320x200", dir, video}, {"DISPLAY="});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("recording: frame 1 of "), std::string::npos) << r.err;
    EXPECT_EQ(outFiles(), std::vector<std::string>{"demo.mp4"}) << "no work files left";

    std::vector<Stream> streams = probe(video);
    ASSERT_EQ(streams.size(), 2u);
    const double length = 1.5, frame = 1.0 / 10;
    for (const Stream& s : streams) {
        SCOPED_TRACE(s.type);
        EXPECT_NEAR(s.duration, length, frame);
        if (s.type == "video") {
            EXPECT_EQ(s.codec, "h264");
            EXPECT_EQ(s.pixelFormat, "yuv420p");
            EXPECT_EQ(s.width, 320);
            EXPECT_EQ(s.height, 200);
            EXPECT_DOUBLE_EQ(s.rate, 10);
        } else {
            EXPECT_EQ(s.type, "audio");
            EXPECT_EQ(s.codec, "aac");
        }
    }
    EXPECT_NEAR(streams[0].duration, streams[1].duration, frame / 2) << "sound and picture end together";

    // The same frames recorded as TGA files by the engine: frame 12 (1.2 s) decoded
    // from the video matches within the loss of H.264 and yuv420p.
    RunResult tga = runProgram({enginePath(), dir, "--record", "--record-fps", "10", "--size", "320x200"}, dir,
                               {"SDL_AUDIODRIVER=dummy"}, 120);
    ASSERT_EQ(tga.exitCode, 0) << tga.err;
    Image recorded = readTga(dir + "/video/00000012.tga");
    Image decoded = decodeFrame(video, 12, 320, 200);
    ASSERT_TRUE(recorded.valid());
    ASSERT_TRUE(decoded.valid());
    EXPECT_LT(meanDifference(recorded, decoded), 4.0);
    // A neighbouring frame differs more: the comparison would catch a shifted frame.
    Image other = readTga(dir + "/video/00000006.tga");
    EXPECT_GT(meanDifference(other, decoded), meanDifference(recorded, decoded));
}

TEST_F(ExportTest, FailuresLeaveNoFileUnderTheOutputName) {
    std::string dir = demo("1");
    std::string video = out + "/demo.mp4";
    std::string fakes = makeTempDir("vorlant-fake-ffmpeg");
    dirs.push_back(fakes);
    // An ffmpeg that is killed a moment after it starts.
    writeFile(fakes + "/killed/ffmpeg", "#!/bin/sh\n/usr/bin/ffmpeg \"$@\" &\nsleep 1\nkill -9 $!\nkill -9 $$\n");
    chmod((fakes + "/killed/ffmpeg").c_str(), 0755);
    std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";

    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> env;
        int exitCode;
        const char* message;
    } cases[] = {
        {"missing folder", {dir, out + "/none/demo.mp4"}, {}, 1, "does not exist"},
        {"no demo", {out, video}, {}, 1, "not a demo"},
        {"no ffmpeg", {dir, video}, {"PATH=/nonexistent"}, 1, "install it with 'apt-get install ffmpeg'"},
        {"ffmpeg killed", {dir, video}, {"PATH=" + fakes + "/killed:" + path}, 1, "no video written"},
        {"bad size", {"--size", "320x", dir, video}, {}, 2, "--size"},
        {"odd size", {"--size", "321x200", dir, video}, {}, 2, "even"},
        {"one argument", {dir}, {}, 2, "usage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunResult r = exportVideo(c.args, c.env);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(outFiles().empty()) << "left in the output folder: " << (outFiles().empty() ? "" : outFiles()[0]);
    }

    // An existing output is kept without --force.
    writeFile(video, "keep");
    RunResult r = exportVideo({dir, video});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(video), "keep");
}

TEST_F(ExportTest, AFullDiskStopsTheExportCleanly) {
    // A file size limit stands in for a full disk: writes beyond 48 KB fail (the
    // sound of 1.5 s alone is 260 KB).
    std::string dir = demo("1.5");
    std::string video = out + "/demo.mp4";
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit limit = {48 * 1024, 48 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::string tool = toolPath("export");
        execl(tool.c_str(), tool.c_str(), "--size", "640x400", dir.c_str(), video.c_str(), (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_TRUE(outFiles().empty());
}

TEST_F(ExportTest, CtrlCMidExportStopsEverythingAndLeavesNoFile) {
    std::string dir = demo("20");
    std::string video = out + "/demo.mp4", log = out + "/../" + fs::path(out).filename().string() + ".log";
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        std::string tool = toolPath("export");
        execl(tool.c_str(), tool.c_str(), "--size", "320x200", dir.c_str(), video.c_str(), (char*)nullptr);
        _exit(127);
    }
    bool recording = false;
    for (int i = 0; i < 1200 && !recording; i++) {
        recording = readFile(log).find("recording: frame 1 of") != std::string::npos;
        if (!recording) usleep(50000);
    }
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    std::string err = readFile(log);
    unlink(log.c_str());
    ASSERT_TRUE(recording) << err;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << err;
    EXPECT_NE(err.find("interrupted"), std::string::npos) << err;
    EXPECT_TRUE(outFiles().empty());
}
