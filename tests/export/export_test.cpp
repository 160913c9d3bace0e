// vorlant-export end to end: the video file it writes (streams, length, size,
// rate, pixels against the TGA recording of the same frame) and every way it
// can fail without leaving a half-written file under the output's name.
// Release stage only: the sanitizer build skips these (VORLANT_SANITIZED).

#include "export_fixture.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <thread>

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
    // A file beside the output folder (not in it, where it would count as left over).
    std::string besideOut(const std::string& suffix) {
        return out + "/../" + fs::path(out).filename().string() + suffix;
    }
    // vorlant-export with `args` in a child process, its output thrown away and its
    // standard error into `errLog` (empty: thrown away too); `inChild` runs in the
    // child before the tool starts (limits, environment).
    static pid_t startExport(const std::vector<std::string>& args, const std::string& errLog = "",
                             void (*inChild)() = nullptr) {
        std::vector<std::string> words = {toolPath("export")};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            if (inChild) inChild();
            int null = open("/dev/null", O_WRONLY);
            int err = errLog.empty() ? null : open(errLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(null, 1);
            dup2(err, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }
    // Waits up to a minute for an export's standard error to say it records the first frame.
    static bool waitForRecording(const std::string& errLog) {
        bool recording = false;
        for (int i = 0; i < 1200 && !recording; i++) {
            recording = readFile(errLog).find("recording: frame 1 of") != std::string::npos;
            if (!recording) usleep(50000);
        }
        return recording;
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
    // Frames 0 to 15: the frame at demo_end (1.5 s) itself is the last one recorded.
    const double length = 1.6, frame = 1.0 / 10;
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
        {"fps 0", {"--fps", "0", dir, video}, {}, 2, "--fps needs a number above 0 and at most 1000"},
        {"fps 1001", {"--fps", "1001", dir, video}, {}, 2, "--fps needs a number above 0 and at most 1000"},
        {"unknown preset", {"--preset", "warp", dir, video}, {}, 2, "--preset warp: not one of ultrafast"},
        // Refused before anything is drawn: ffmpeg would fail only at the very end.
        {"gif", {dir, out + "/demo.gif"}, {}, 2, "cannot write 'demo.gif': give OUT the extension .mp4"},
        {"no extension", {dir, out + "/demo"}, {}, 2, "give OUT the extension"},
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
    pid_t pid = startExport({"--size", "640x400", dir, video}, "", [] {
        struct rlimit limit = {48 * 1024, 48 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN);
    });
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_TRUE(outFiles().empty());
}

TEST_F(ExportTest, CtrlCMidExportStopsEverythingAndLeavesNoFile) {
    std::string dir = demo("20");
    std::string video = out + "/demo.mp4", log = besideOut(".log");
    pid_t pid = startExport({"--size", "320x200", dir, video}, log);
    bool recording = waitForRecording(log);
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

namespace {

// A 16-bit mono WAV of `seconds` of silence with a 5 ms click from sample `at`.
std::string clickWav(double seconds, long at) {
    const int rate = 44100;
    std::vector<short> samples((size_t)(seconds * rate), 0);
    for (int i = 0; i < rate / 200; i++) samples[(size_t)at + i] = (short)(i % 2 ? 20000 : -20000);
    uint32_t dataBytes = (uint32_t)(samples.size() * 2), riff = 36 + dataBytes, fmtSize = 16, byteRate = rate * 2;
    uint16_t format = 1, channels = 1, align = 2, bits = 16;
    uint32_t sampleRate = rate;
    std::string w = "RIFF";
    auto put = [&](const void* p, size_t n) { w.append((const char*)p, n); };
    put(&riff, 4);
    w += "WAVEfmt ";
    put(&fmtSize, 4), put(&format, 2), put(&channels, 2), put(&sampleRate, 4), put(&byteRate, 4), put(&align, 2);
    put(&bits, 2);
    w += "data";
    put(&dataBytes, 4);
    put(samples.data(), dataBytes);
    return w;
}

// Process ids whose parent is `pid`, and theirs.
std::vector<pid_t> descendants(pid_t pid) {
    std::vector<pid_t> found, queue = {pid};
    while (!queue.empty()) {
        pid_t parent = queue.back();
        queue.pop_back();
        for (const auto& e : fs::directory_iterator("/proc")) {
            std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string stat = readFile("/proc/" + name + "/stat");
            size_t close = stat.rfind(')');
            if (close == std::string::npos) continue;
            int ppid = 0;
            char state = 0;
            if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) {
                found.push_back(atoi(name.c_str()));
                queue.push_back(atoi(name.c_str()));
            }
        }
    }
    return found;
}

// A process that still runs (a zombie waiting to be reaped has ended).
bool running(pid_t pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

}  // namespace

TEST_F(ExportTest, AFlashAndAClickAtTenSecondsStayTogetherAtEveryRate) {
    // The demo runs from 9.4 s to 10.4 s: a white image appears at exactly 10 s and the
    // music clicks at 10.000 s. Summed float steps showed the flash a frame late at 25
    // and 60 frames/s.
    std::string dir = makeTempDir("vorlant-avsync");
    dirs.push_back(dir);
    writeTga24(dir + "/data/black.tga", 4, 4, std::vector<unsigned char>(4 * 4 * 3, 0));
    writeTga24(dir + "/data/white.tga", 4, 4, std::vector<unsigned char>(4 * 4 * 3, 255));
    writeTga24(dir + "/data/fonts/font.tga", 16, 16, std::vector<unsigned char>(16 * 16 * 3, 0));
    writeFile(dir + "/data/music.wav", clickWav(11, 441000));
    writeFile(dir + "/data/demo.spo", "gl_width 96\ngl_height 64\nsound 1\ndemo_start 9.4\ndemo_end 10.4\n" +
                                          loadingSection() +
                                          "\n[sound]\nstart 0\nend 30\nlayer 1\nsMusic data/music.wav\n"
                                          "\n[image2]\nstart 10\nend 30\nlayer 2\nstring data/white.tga\n"
                                          "string tx=0;ty=0;tz=0;rx=0;ry=0;rz=0;\nstring sx=1;sy=1;sz=1;\n"
                                          "string w=2;\nstring h=2;\n");
    for (int fps : {25, 30, 60}) {
        SCOPED_TRACE(std::to_string(fps) + " frames/s");
        std::string video = out + "/sync" + std::to_string(fps) + ".mp4";
        RunResult r = exportVideo({"--fps", std::to_string(fps), "--size", "96x64", dir, video});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::string frames = capture("ffmpeg -v error -i '" + video + "' -f rawvideo -pix_fmt gray -");
        const size_t frameBytes = 96 * 64;
        int flash = -1;
        for (size_t n = 0; n * frameBytes < frames.size() && flash < 0; n++)
            if ((unsigned char)frames[n * frameBytes + 32 * 96 + 48] > 128) flash = (int)n;
        std::string pcm = capture("ffmpeg -v error -i '" + video + "' -map 0:a -ac 1 -ar 44100 -f s16le -");
        long click = -1;
        for (size_t i = 0; i + 1 < pcm.size() && click < 0; i += 2) {
            short v;
            memcpy(&v, pcm.data() + i, 2);
            if (std::abs((int)v) > 8000) click = (long)(i / 2);
        }
        ASSERT_GE(flash, 0);
        ASSERT_GE(click, 0);
        double flashAt = (double)flash / fps, clickAt = click / 44100.0;
        EXPECT_NEAR(flashAt, 0.6, 0.5 / fps) << "the flash is 10 s - 9.4 s into the video";
        EXPECT_NEAR(flashAt, clickAt, 0.5 / fps) << "frame " << flash << " against sample " << click;
    }
}

TEST_F(ExportTest, AFullHdExportHasNoBlackQuarter) {
    // 1920 x 1080 is beyond the render textures' 1024 x 512: the frames used to hold the
    // picture in their lower-left 1024 x 512 only. At 5 s the sky fills the frame.
    std::string dir = demo("5.12", "demo_start 5");
    std::string video = out + "/hd.mp4";
    RunResult r = exportVideo({"--fps", "25", "--size", "1920x1080", "--preset", "ultrafast", dir, video});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("raised from 1024x512 to 2048x2048"), std::string::npos) << r.err;
    Image frame = decodeFrame(video, 2, 1920, 1080);
    ASSERT_TRUE(frame.valid());
    for (int quarter = 0; quarter < 4; quarter++) {
        SCOPED_TRACE("quarter " + std::to_string(quarter));
        int x0 = quarter % 2 * 960, y0 = quarter / 2 * 540, lit = 0;
        for (int y = y0; y < y0 + 540; y += 10)
            for (int x = x0; x < x0 + 960; x += 10) lit += frame.at(x, y)[0] + frame.at(x, y)[1] + frame.at(x, y)[2] > 12;
        EXPECT_GT(lit, 54 * 96 / 2) << "half of the quarter at least";
    }
}

TEST_F(ExportTest, WebmGetsVp9AndOpusAtTheSpeedAsked) {
    std::string dir = demo("0.4");
    std::string video = out + "/demo.webm";
    RunResult r = exportVideo({"--fps", "10", "--size", "160x100", "--preset", "ultrafast", dir, video});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<Stream> streams = probe(video);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].codec, "vp9");
    EXPECT_EQ(streams[1].codec, "opus");
}

TEST_F(ExportTest, KilledOutrightItsChildrenEndAndItsWorkFilesGoNextTime) {
    // SIGKILL cannot be caught: the engine, ffmpeg and the tool's own Xvfb must end by
    // themselves, and the next export into the folder clears what was left.
    std::string dir = demo("20");
    std::string video = out + "/demo.mp4", log = besideOut(".kill.log");
    pid_t pid = startExport({"--size", "320x200", dir, video}, log, [] {
        setenv("DISPLAY", "", 1);   // its own Xvfb as well
    });
    bool recording = waitForRecording(log);
    std::vector<pid_t> children = descendants(pid);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::string err = readFile(log);
    unlink(log.c_str());
    ASSERT_TRUE(recording) << err;
    EXPECT_GE(children.size(), 3u) << "Xvfb, ffmpeg and the engine";
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (pid_t child : children) {
        EXPECT_FALSE(running(child)) << readFile("/proc/" + std::to_string(child) + "/cmdline");
        if (running(child)) kill(child, SIGKILL);
    }
    std::vector<std::string> left = outFiles();
    EXPECT_FALSE(left.empty()) << "the killed export's work files";
    RunResult next = exportVideo({out, out + "/other.mp4"});   // fails at once (not a demo), after the clean-up
    EXPECT_EQ(next.exitCode, 1) << next.err;
    EXPECT_NE(next.err.find("left by an export that was killed"), std::string::npos) << next.err;
    EXPECT_TRUE(outFiles().empty()) << "left: " << (outFiles().empty() ? "" : outFiles()[0]);
}
