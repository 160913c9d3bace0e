// The music in the running engine: the disk audio driver writes what the engine plays
// into a named pipe, read here one device session at a time (the restart control closes
// and reopens the device, which starts a new session).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "audio_fixtures.h"

using namespace audiotest;
using namespace testsupport;

namespace {

// Silence with a 5 ms click at the start of every second; the click of second n has the
// amplitude 1000 * (n + 1), so a click tells which second of the music is heard.
std::string numberedClicks(int seconds) {
    std::vector<short> s((size_t)seconds * RATE, 0);
    for (int n = 0; n < seconds; n++)
        for (int i = 0; i < RATE / 200; i++) s[(size_t)n * RATE + i] = (short)((i % 2 ? 1 : -1) * 1000 * (n + 1));
    return encodeWav16(RATE, 1, s);
}

// The clicks over a quiet background that is never exactly 0: silence is a pause.
std::string clicksOverBackground(int seconds) {
    std::vector<short> s((size_t)seconds * RATE);
    for (size_t i = 0; i < s.size(); i++) s[i] = (short)(i % 50 + 1);
    for (int n = 0; n < seconds; n++)
        for (int i = 0; i < RATE / 200; i++) s[(size_t)n * RATE + i] = (short)((i % 2 ? 1 : -1) * 1000 * (n + 1));
    return encodeWav16(RATE, 1, s);
}

struct Click {
    int second;        // which second of the music
    size_t position;   // sample index in the session
};

std::vector<Click> findClicks(const std::vector<short>& left) {
    std::vector<Click> clicks;
    for (size_t i = 0; i < left.size(); i++)
        if (std::abs(left[i]) >= 1000 && (i == 0 || std::abs(left[i - 1]) < 1000))
            clicks.push_back({std::abs(left[i]) / 1000 - 1, i});
    return clicks;
}

size_t longestSilence(const std::vector<short>& left) {
    size_t best = 0, run = 0;
    for (short v : left) {
        run = v == 0 ? run + 1 : 0;
        if (run > best) best = run;
    }
    return best;
}

// The engine as a child process that runs until stopped.
struct EngineProcess {
    pid_t pid = -1;
    std::string errPath;

    void start(const std::string& dir, const std::vector<std::string>& env) {
        errPath = makeTempDir("vorlant-engine-err") + "/err";
        std::string program = enginePath();
        pid = fork();
        if (pid == 0) {
            int out = open("/dev/null", O_WRONLY);
            int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            if (chdir(dir.c_str()) != 0) _exit(127);
            for (const std::string& kv : env) putenv(strdup(kv.c_str()));
            execl(program.c_str(), program.c_str(), dir.c_str(), (char*)nullptr);
            _exit(127);
        }
    }
    bool running() { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
    // Asks it to end, then ends it.
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        for (int i = 0; i < 500; i++) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return;
            }
            usleep(10000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    std::string err() { return readFile(errPath); }
    ~EngineProcess() { stop(); }
};

// Reads the pipe the disk driver writes. Every opening of the device (the restart
// control closes and opens it again) writes on; a close and a quick reopen may not show
// as an end of file, so the output is kept as one stream.
class PipeCapture {
public:
    PipeCapture() {
        path = makeTempDir("vorlant-pipe") + "/audio";
        mkfifo(path.c_str(), 0600);
        reader = std::thread([this] { readAll(); });
    }
    ~PipeCapture() { finish(); }
    // Ends the reader once the engine is gone and keeps the left channel.
    void finish() {
        if (!reader.joinable()) return;
        done = true;
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);   // wakes a reader waiting for a writer
        if (fd >= 0) close(fd);
        reader.join();
        left.resize(raw.size() / 4);
        const short* p = (const short*)raw.data();
        for (size_t i = 0; i < left.size(); i++) left[i] = p[i * 2];
    }
    // Waits until the engine has played something that is not silence.
    bool waitForSound(int seconds) {
        for (int i = 0; i < seconds * 100 && !heard; i++) usleep(10000);
        return heard;
    }
    std::vector<short> left;
    std::string path;

private:
    void readAll() {
        while (!done) {
            int fd = open(path.c_str(), O_RDONLY);
            if (fd < 0) return;
            char buf[65536];
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0) {
                raw.append(buf, (size_t)n);
                for (ssize_t i = 0; i + 1 < n && !heard; i += 2) heard = buf[i] || buf[i + 1];
            }
            close(fd);
        }
    }
    std::string raw;
    std::thread reader;
    std::atomic<bool> done{false};
    std::atomic<bool> heard{false};
};

class EngineMusic : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        dir = makeTempDir("vorlant-music");
        writeTga24(dir + "/data/black.tga", 4, 4, std::vector<unsigned char>(4 * 4 * 3, 0));
        writeTga24(dir + "/data/fonts/font.tga", 16, 16, std::vector<unsigned char>(16 * 16 * 3, 0));
        writeFile(dir + "/data/clicks.wav", numberedClicks(12));
    }
    RunResult run(const std::string& config, PipeCapture& capture, double seconds) {
        writeDemo(config);
        RunResult r = runEngine(dir,
                                {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + capture.path,
                                 "SDL_DISKAUDIODELAY=23"},
                                seconds);
        capture.finish();
        return r;
    }
    void writeDemo(const std::string& config) {
        writeFile(dir + "/data/demo.spo", config + "gl_width 160\ngl_height 120\n\n" + loadingSection() +
                                              "\n[sound]\nstart 2\nend 30\nlayer 1\nsMusic data/clicks.wav\n");
    }
    // Starts the engine on the demo, its output going into the capture's pipe.
    void start(EngineProcess& engine, PipeCapture& capture, const std::string& config,
               const std::vector<std::string>& env = {}) {
        writeDemo(config);
        std::vector<std::string> e = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + capture.path,
                                      "SDL_DISKAUDIODELAY=23"};
        e.insert(e.end(), env.begin(), env.end());
        engine.start(dir, e);
    }
    std::string dir;
};

}  // namespace

TEST_F(EngineMusic, ASectionStartedBeforeTheDemoStartPlaysFromItsRunTime) {
    // The section starts at 2 s and the demo at 5 s: the music is heard from 3 s on.
    PipeCapture capture;
    RunResult r = run("demo_start 5\ndemo_end 7.2\nsound 1\n", capture, 30);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<Click> clicks = findClicks(capture.left);
    ASSERT_GE(clicks.size(), 2u);
    EXPECT_EQ(clicks[0].second, 3);
    EXPECT_EQ(clicks[1].second, 4);
    EXPECT_EQ(clicks[1].position - clicks[0].position, (size_t)RATE) << "plays on at its own pace";
}

TEST_F(EngineMusic, TheDebugEndPausesTheMusic) {
    // With debug on the demo stops paused at its end: the music stops with it.
    PipeCapture capture;
    EngineProcess engine;
    start(engine, capture, "demo_start 5\ndemo_end 6.5\nsound 1\ndebug 1\n");
    ASSERT_TRUE(capture.waitForSound(120)) << engine.err();
    usleep(3500 * 1000);   // 1.5 s of music, then at least 2 s paused
    EXPECT_TRUE(engine.running()) << "stays open, paused";
    engine.stop();
    capture.finish();
    std::vector<Click> clicks = findClicks(capture.left);
    ASSERT_EQ(clicks.size(), 2u) << "seconds 3 and 4, then nothing more";
    EXPECT_EQ(clicks[0].second, 3);
    EXPECT_EQ(clicks[1].second, 4);
    EXPECT_GT(capture.left.size() - clicks[1].position, (size_t)RATE) << "silence after the end";
}

TEST_F(EngineMusic, EveryRestartPlaysTheMusicAgainFromTheRunTime) {
    // With loop on, every end restarts the demo: the device is closed and opened again
    // and the stream opened at load plays from 3 s once more.
    PipeCapture capture;
    EngineProcess engine;
    start(engine, capture, "demo_start 5\ndemo_end 5.5\nsound 1\nloop 1\n");
    ASSERT_TRUE(capture.waitForSound(120)) << engine.err();
    usleep(3000 * 1000);
    EXPECT_TRUE(engine.running()) << "loops until stopped\n" << engine.err();
    engine.stop();
    capture.finish();
    // Half a second of demo per round: only the click of second 3, round after round.
    std::vector<Click> clicks = findClicks(capture.left);
    ASSERT_GE(clicks.size(), 2u);
    for (const Click& c : clicks) EXPECT_EQ(c.second, 3) << "at sample " << c.position;
}

TEST_F(EngineMusic, NoDeviceEndsTheStartWithItsMessageUnlessSoundIsOff) {
    writeFile(dir + "/data/demo.spo", "demo_end 0.5\nsound 1\n\n" + loadingSection());
    RunResult r = runEngine(dir, {"SDL_AUDIODRIVER=no-such-driver"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Error: FMod: Error initializing output device."), std::string::npos) << r.err;

    writeFile(dir + "/data/demo.spo", "demo_end 0.5\nsound 0\n\n" + loadingSection() +
                                          "\n[sound]\nstart 0\nend 30\nlayer 1\nsMusic data/clicks.wav\n");
    r = runEngine(dir, {"SDL_AUDIODRIVER=no-such-driver"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST_F(EngineMusic, RemotePauseSeekAndRestartMoveTheMusic) {
    // Slave mode: the editing tool pauses, plays, moves the clock while playing and restarts.
    writeFile(dir + "/data/clicks.wav", clicksOverBackground(12));
    int port = freeLoopbackPort();
    ASSERT_GT(port, 0);
    std::string remote = std::string(VORLANT_BINARY_DIR) + "/vorlant-remote";
    if (!fileExists(remote)) GTEST_SKIP() << "vorlant-remote is not built";
    auto command = [&](std::vector<std::string> words) {
        std::vector<std::string> argv = {remote, "--port", std::to_string(port), "command"};
        argv.insert(argv.end(), words.begin(), words.end());
        return runProgram(argv, "", {}, 15).exitCode;
    };
    PipeCapture capture;
    EngineProcess engine;
    start(engine, capture, "demo_start 5\ndemo_end 0\nsound 1\nslave 1\n",
          {"VORLANT_TEST_SLAVE_PORT=" + std::to_string(port)});
    auto wait = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    bool up = false;
    for (int i = 0; i < 300 && !up && engine.running(); i++) {
        up = command({"ping"}) == 0;
        if (!up) wait(100);
    }
    if (up) {
        wait(1300);   // music seconds 3 and 4
        EXPECT_EQ(command({"pause"}), 0);
        wait(800);
        EXPECT_EQ(command({"play"}), 0);
        wait(300);
        // Run time 9.5 while playing: the music is repositioned at the next frame, whose
        // clock has moved on a little, so the seek lands between clicks and the click of
        // second 10 tells that it happened.
        EXPECT_EQ(command({"currentTime", "11.5"}), 0);
        wait(1100);
        EXPECT_EQ(command({"restart"}), 0);
        wait(1500);   // run time 3 again: the click of second 4 at the latest
        EXPECT_TRUE(engine.running());
    }
    engine.stop();
    capture.finish();
    ASSERT_TRUE(up) << engine.err();

    std::vector<Click> clicks = findClicks(capture.left);
    ASSERT_GE(clicks.size(), 4u);
    EXPECT_EQ(clicks[0].second, 3);
    size_t i = 1;
    while (i < clicks.size() && clicks[i].second == clicks[i - 1].second + 1) i++;
    ASSERT_LT(i, clicks.size()) << "the seek shows as a jump";
    EXPECT_GE(clicks[i - 1].second, 4) << "second 4 was heard before the pause";
    EXPECT_LT(clicks[i - 1].second, 9);
    EXPECT_EQ(clicks[i].second, 10) << "after the seek the music is at run time 9.5";
    EXPECT_GT(longestSilence(capture.left), (size_t)RATE / 2) << "the pause silences the music";
    size_t j = i + 1;
    while (j < clicks.size() && clicks[j].second == clicks[j - 1].second + 1) j++;
    ASSERT_LT(j, clicks.size()) << "the restart shows as a second jump";
    EXPECT_LE(clicks[j].second, 4) << "after the restart the music is at run time 3 again";
    for (size_t k = j + 1; k < clicks.size(); k++)
        EXPECT_EQ(clicks[k].second, clicks[k - 1].second + 1) << "then it plays on without jumps";
}
