// The real engine in slave mode, driven over loopback TCP as the editing tool
// drives it. Each test starts its own engine on a free port.
#include "../platform/tcp_client.h"
#include "../support/engine_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;

namespace {

// One reply of the engine split into its fields; valid stays false, and the numbers keep these
// defaults, unless parseReply finds all five separators, a known status and a decimal frame rate.
struct Reply {
    bool valid = false;
    std::string tag, status, detail;
    float fps = 0, time = 0;
    int state = -1;
};

// The five fields come before the fifth "::" and everything after it is the detail, which may
// itself contain "::"; for "ed::OK::59.9::2::3.25::" the fields are ed, OK, 59.9, 2 and 3.25, and
// the detail is empty.
Reply parseReply(const std::string& text) {
    Reply r;
    size_t pos = 0;
    std::string f[5];
    for (int i = 0; i < 5; i++) {
        size_t sep = text.find("::", pos);
        // Fewer than five separators, as in "<no connection>" or an empty reply, return the
        // default invalid Reply.
        if (sep == std::string::npos) return r;
        f[i] = text.substr(pos, sep - pos);
        pos = sep + 2;
    }
    r.tag = f[0];
    r.status = f[1];
    r.detail = text.substr(pos);
    char* end = nullptr;
    r.fps = strtof(f[2].c_str(), &end);
    r.state = atoi(f[3].c_str());
    r.time = strtof(f[4].c_str(), nullptr);
    // The '.' check rejects a reply whose frame-rate field is not written as a decimal number, so
    // a garbled answer that happens to say OK still fails valid.
    r.valid = (r.status == "OK" || r.status == "NOK") && f[2].find('.') != std::string::npos;
    return r;
}

// A 320x240 window with two sections spanning the same time: red on layer 1 and green on layer 2,
// so green shows wherever both play.
std::string demoScript() {
    return "slave 1\nsound 0\ndemo_end 0\ngl_width 320\ngl_height 240\n" + loadingSection() +
           "[efxFader]\nid red\nstart 0\nend 1000\nlayer 1\nfParams 1 0 0 1 1 0 0 1\n"
           "[efxFader]\nid green\nstart 0\nend 1000\nlayer 2\nfParams 0 1 0 1 0 1 0 1\n";
}

// The colour at (x, y) of an X screen (the engine's window sits at 0,0) as
// "red", "green", "blue", "white", "black" or the raw text.
std::string screenColour(const std::string& display, int x, int y) {
    char command[160];
    // A 1x1 crop at (x, y) of the root window at 8 bits per channel yields one pixel written as
    // six hex digits.
    snprintf(command, sizeof command, "DISPLAY=%s import -window root -crop 1x1+%d+%d -depth 8 txt:- 2>/dev/null",
             display.c_str(), x, y);
    FILE* p = popen(command, "r");
    if (!p) return "?";
    std::string text;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, p)) text += buffer;
    pclose(p);
    size_t hash = text.rfind('#');
    // The last '#' must be followed by at least six characters; otherwise the whole output is
    // returned, so a failing expectation prints it.
    if (hash == std::string::npos || text.size() < hash + 7) return text;
    std::string hex = text.substr(hash + 1, 6);
    if (hex == "FF0000") return "red";
    if (hex == "00FF00") return "green";
    if (hex == "0000FF") return "blue";
    if (hex == "FFFFFF") return "white";
    if (hex == "000000") return "black";
    // Any other colour comes back as its six hex digits.
    return hex;
}

// Fixture: a private X display, a temporary demo folder and one engine process per test; pid is -1
// whenever there is no engine left to stop.
class Engine : public ::testing::Test {
protected:
    std::string dir;
    int port = 0;
    pid_t pid = -1;
    // The engine's window alone on its screen, read by waitForColour.
    testsupport::PrivateXServer screen;

    void SetUp() override {
        ASSERT_FALSE(screen.display.empty()) << "Xvfb did not start";
        dir = makeTempDir("vorlant-slave");
        // The 48 zero bytes are 4x4 pixels of three bytes each, an all-black picture.
        writeTga24(dir + "/data/black.tga", 4, 4, std::vector<unsigned char>(48, 0));
        writeTga24(dir + "/data/fonts/font.tga", 4, 4, std::vector<unsigned char>(48, 0));
        writeFile(dir + "/data/demo.spo", demoScript());
        port = freeLoopbackPort();
        // The window is placed at 0,0 on the private display, so screen coordinates equal window
        // coordinates; the port reaches the engine through the environment.
        pid = startEngine(dir, {"SDL_VIDEODRIVER=", "SDL_VIDEO_WINDOW_POS=0,0", "DISPLAY=" + screen.display,
                                "VORLANT_TEST_SLAVE_PORT=" + std::to_string(port)});
        ASSERT_GT(pid, 0);
        // Requests are answered from the moment the port listens; wait until
        // loading is over, the demo plays and the frame rate has been measured.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            Reply r = ask("up::command::ping");
            // State 2 is the playing state the tests expect, and a positive frame rate shows that
            // frames have been measured.
            if (r.valid && r.state == 2 && r.fps > 0) return;
            int status;
            // An engine that exited during startup is reaped here; clearing pid keeps TearDown
            // from signalling a process that no longer exists.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                // FAIL in SetUp returns from it, so the test body is not run; the engine's stderr
                // capture explains the exit.
                FAIL() << "the engine ended: " << readFile(dir + "/stderr.txt");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        FAIL() << "the engine never answered";
    }

    void TearDown() override {
        if (pid > 0) stopEngine();
    }

    // SIGTERM becomes a quit event: the engine shuts down normally.
    int stopEngine() {
        kill(pid, SIGTERM);
        int status = 0;
        // Up to 1000 checks 10 ms apart, about ten seconds, before SIGKILL; the exit code is
        // returned only for a normal exit, and -1 after a signal.
        for (int i = 0; i < 1000; i++) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
        return -1;
    }

    // The window's centre once it shows `wanted` (frames follow each other fast,
    // but the screen is read from outside), or the last colour seen.
    std::string waitForColour(const std::string& wanted) {
        std::string seen;
        for (int i = 0; i < 50; i++) {
            // (160, 120) is the centre of the 320x240 window; 50 reads 50 ms apart give the engine
            // roughly 2.5 s, plus the time each import takes.
            seen = screenColour(screen.display, 160, 120);
            if (seen == wanted) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return seen;
    }

    // Every request ends with a NUL byte; tcp::request then reads until the engine closes the
    // connection.
    std::string raw(const std::string& request) { return tcp::request(port, request + '\0'); }
    Reply ask(const std::string& request) { return parseReply(raw(request)); }
};

}  // namespace

TEST_F(Engine, PlayControlsAndSectionOperations) {
    Reply r = ask("ed::command::ping");
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.tag, "ed");
    EXPECT_EQ(r.status, "OK");
    EXPECT_EQ(r.state, 2);
    EXPECT_GT(r.fps, 0);
    // A ping carries no detail, so the reply ends right after the fifth separator.
    EXPECT_EQ(r.detail, "");
    std::string text = raw("ed::command::ping");
    char expectedEnd[] = "::2::";
    EXPECT_NE(text.find(expectedEnd), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 2), "::") << "an empty detail ends the reply";

    r = ask("p::command::pause");
    EXPECT_EQ(r.state, 4);
    float frozen = r.time;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Exact float equality holds because, while paused, the engine reports the same time in both
    // replies.
    EXPECT_EQ(ask("p::command::ping").time, frozen);

    // A seek while paused keeps state 4 and sets the clock to exactly 5.
    r = ask("p::command::currentTime::5");
    EXPECT_EQ(r.state, 4);
    EXPECT_FLOAT_EQ(r.time, 5);

    r = ask("p:command:play");
    EXPECT_EQ(r.state, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GT(ask("p::command::ping").time, 5.1f) << "the clock runs again";

    r = ask("p::command::restart");
    EXPECT_EQ(r.state, 2);
    // Restart puts the clock back near zero and plays.
    EXPECT_LT(r.time, 0.5f);

    r = ask("x::command::jump");
    EXPECT_EQ(r.status, "NOK");
    EXPECT_EQ(r.detail, "Unknown command (x::command::jump)");
    // An unknown command word and an unknown message kind get different details, and both echo the
    // whole request.
    EXPECT_EQ(ask("x::foo::bar").detail, "Unknown message (x::foo::bar)");

    r = ask("n::section::new::[efxFader]\nid blue\nstart 0\nend 1000\nlayer 3\nfParams 0 0 1 1 0 0 1 1\n");
    EXPECT_EQ(r.status, "OK") << r.detail;
    r = ask("n::section::new::[efxFader]\nstart oops\n");
    EXPECT_EQ(r.status, "NOK");
    EXPECT_EQ(r.detail, "Invalid start (file '', line 2)");
    // Each operation, including deleting an id that does not exist, is expected to answer OK; the
    // id arguments are comma-separated lists of section ids.
    for (const char* op : {"n::section::toggle::red,green", "n::section::setLayer::9::red",
                           "n::section::setStartTime::1::blue", "n::section::setEndTime::500::red,blue",
                           "n::section::update::green::[efxFader]\nid green\nstart 0\nend 900\nfParams 0 1 0 1 0 1 0 1\n",
                           "n::section::delete::blue", "n::section::delete::nosuch"})
        EXPECT_EQ(ask(op).status, "OK") << op;

    EXPECT_EQ(ask("z::command::ping").status, "OK") << "still alive after the refused texts";
    EXPECT_EQ(stopEngine(), 0);
    // A normal shutdown after SIGTERM leaves this trace in the engine's stdout.txt.
    EXPECT_NE(readFile(dir + "/stdout.txt").find("Trace: Network closed."), std::string::npos);
}

TEST_F(Engine, ManyRequestsOneAfterAnother) {
    // 2000 connections opened one after another, each request with its own tag.
    const int count = 2000;
    int wrong = 0;
    auto start = std::chrono::steady_clock::now();
    float firstTime = ask("s::command::ping").time;
    for (int i = 0; i < count; i++) {
        std::string tag = "s" + std::to_string(i);
        Reply r = ask(tag + "::command::ping");
        // The echoed tag shows that each reply belongs to its own request and not to an earlier
        // connection.
        if (!r.valid || r.tag != tag || r.status != "OK" || r.state != 2) wrong++;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Reply last = ask("s::command::ping");
    EXPECT_EQ(wrong, 0);
    // A later time than the first ping shows that the clock kept running across the 2000 requests.
    EXPECT_GT(last.time, firstTime) << "frames went on between the requests";
    printf("[ robustness ] %d sequential requests in %.2f s (%.0f per second), %d wrong\n", count, seconds,
           count / seconds, wrong);
}

TEST_F(Engine, ManyClientsAtOnceAndBadClientsBesideThem) {
    // 50 threads of 20 requests each, 1000 in all; answered counts those that got any reply.
    const int clients = 50, each = 20;
    // These are atomic because every client thread updates them.
    std::atomic<int> wrong{0}, answered{0};
    std::vector<std::thread> threads;
    auto start = std::chrono::steady_clock::now();
    // A silent client and a slow one hold connections while the others work.
    int silent = tcp::connectTo(port);
    int slow = tcp::connectTo(port);
    // An incomplete request with no NUL: the engine must neither answer it nor hold it open for
    // good, and both held connections are checked at the end.
    tcp::sendAll(slow, "slow::command::pi");
    for (int c = 0; c < clients; c++) {
        threads.emplace_back([&, c] {
            for (int i = 0; i < each; i++) {
                std::string tag = "c" + std::to_string(c) + "x" + std::to_string(i);
                std::string request = tag + "::command::ping";
                std::string text;
                // Requests alternate by i % 4: 1 is split over two writes, 2 is ended by shutting
                // down the write side, and 0 and 3 are sent whole with a NUL.
                if (i % 4 == 1) {
                    // Split across writes.
                    int fd = tcp::connectTo(port);
                    // For "c0x1::command::ping" the first write is "c0x1:" and the second is
                    // "::command::ping" plus the NUL, so even the separator is cut in two.
                    tcp::sendAll(fd, request.substr(0, 5));
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    tcp::sendAll(fd, request.substr(5) + '\0');
                    text = tcp::readAll(fd, 20000);
                    close(fd);
                } else if (i % 4 == 2) {
                    // Ended by the end of the data instead of a NUL.
                    int fd = tcp::connectTo(port);
                    tcp::sendAll(fd, request);
                    // SHUT_WR sends end-of-data while the socket can still read the reply.
                    shutdown(fd, SHUT_WR);
                    text = tcp::readAll(fd, 20000);
                    close(fd);
                } else {
                    text = tcp::request(port, request + '\0', 20000);
                }
                Reply r = parseReply(text);
                if (!r.valid || r.tag != tag || r.status != "OK") wrong++;
                answered++;
            }
        });
    }
    // Meanwhile: noise, a client gone mid-request, and a huge request.
    std::mt19937 random(7);
    int noiseAnswers = 0;
    for (int i = 0; i < 20; i++) {
        // Each noise request is between 1 and 3000 bytes of random values.
        std::string noise(1 + random() % 3000, 0);
        for (char& ch : noise) ch = (char)random();
        Reply r = parseReply(tcp::request(port, noise + '\0'));
        // The bool adds 0 or 1, so only a parseable NOK reply counts as refused.
        noiseAnswers += r.valid && r.status == "NOK";
        int fd = tcp::connectTo(port);
        tcp::sendAll(fd, "gone::section::tog");
        // Closing after a partial request leaves the engine a connection that ends in the middle
        // of a message.
        close(fd);
    }
    // Over 100 KiB with no NUL, so only the end of the data ends it; the tag must still come back,
    // with NOK.
    Reply huge = parseReply(tcp::request(port, "big::command::ping::" + std::string(100 * 1024, 'b')));
    for (std::thread& t : threads) t.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(answered.load(), clients * each);
    EXPECT_EQ(noiseAnswers, 20);
    EXPECT_EQ(huge.tag, "big");
    EXPECT_EQ(huge.status, "NOK");
    bool silentClosed = false, slowClosed = false;
    // Both connections must get no reply at all and be closed by the engine within ten seconds.
    EXPECT_EQ(tcp::readAll(silent, 10000, &silentClosed), "");
    EXPECT_EQ(tcp::readAll(slow, 10000, &slowClosed), "");
    EXPECT_TRUE(silentClosed);
    EXPECT_TRUE(slowClosed);
    close(silent);
    close(slow);
    // Two pings 200 ms apart: a later time in the second shows that rendering went on after the
    // load.
    Reply a = ask("after::command::ping");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Reply b = ask("after::command::ping");
    EXPECT_EQ(b.status, "OK");
    EXPECT_GT(b.time, a.time) << "the engine still draws frames";
    printf("[ robustness ] %d clients x %d requests in %.2f s, %d wrong; 20 noise requests refused: %d\n", clients,
           each, seconds, wrong.load(), noiseAnswers);
}

TEST_F(Engine, RemoteToolExitsByTheReply) {
    std::string tool = std::string(VORLANT_BINARY_DIR) + "/vorlant-remote";
    std::string p = std::to_string(port);
    writeFile(dir + "/blue.txt", "[efxFader]\nid blue\nstart 0\nend 100\nlayer 5\nfParams 0 0 1 1 0 0 1 1\n");
    writeFile(dir + "/bad.txt", "[efxFader]\nstart never\n");
    // Each case gives the tool's arguments after the port, the expected exit code, and text that
    // must appear on its standard output.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* shown;
    } cases[] = {
        {{"--tag", "me", "command", "ping"}, 0, "tag:     me\nstatus:  OK\n"},
        {{"command", "pause"}, 0, "state:   4 (paused)"},
        {{"command", "currentTime", "7.5"}, 0, "time:    7.500000"},
        {{"command", "jump"}, 1, "detail:  Unknown command (remote::command::jump)"},
        {{"section", "new", dir + "/blue.txt"}, 0, "status:  OK"},
        {{"section", "new", dir + "/bad.txt"}, 1, "detail:  Invalid start"},
        {{"section", "update", "blue", dir + "/blue.txt"}, 0, "status:  OK"},
        {{"section", "toggle", "red,blue"}, 0, "status:  OK"},
        {{"section", "setLayer", "4", "red"}, 0, "status:  OK"},
        {{"section", "delete", "blue"}, 0, "status:  OK"},
        // A file that cannot be read fails (1); a wrong command line is a usage error (2).
        {{"section", "new", dir + "/missing.txt"}, 1, ""},
        {{"command", "ping", "a:b"}, 2, ""},
        {{"command"}, 2, ""},
        {{"--bogus", "command", "ping"}, 2, ""},
        // The section text from standard input.
        {{"/bin/sh", "-c", tool + " --port " + p + " section new - < " + dir + "/blue.txt"}, 0, "status:  OK"},
        {{"/bin/sh", "-c", tool + " --port " + p + " section new - < " + dir + "/bad.txt"}, 1, "detail:  Invalid start"},
        // The reply as JSON.
        {{"--json", "--tag", "j", "command", "currentTime", "2.5"}, 0,
         "{\"tag\": \"j\", \"status\": \"OK\", \"fps\": "},
        {{"--json", "command", "currentTime", "soon"}, 1, "\"status\": \"NOK\""},
        {{"--json", "command", "jump"}, 1,
         "\"detail\": \"Unknown command (remote::command::jump)\"}\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {tool, "--port", p};
        // The shell cases already carry the tool and the port in their command line, so the
        // default prefix is dropped.
        if (c.args[0] == "/bin/sh") argv.clear();
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = runProgram(argv);
        // args.back() names the case in a failure message.
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.back() << "\n" << r.out << r.err;
        // An empty expected text is found at position 0, so those cases check only the exit code.
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.args.back() << "\n" << r.out;
    }
    // The JSON reply carries the state and time as numbers.
    RunResult j = runProgram({tool, "--port", p, "--json", "command", "pause"});
    EXPECT_NE(j.out.find("\"state\": 4, \"state_name\": \"paused\", \"time\": "), std::string::npos) << j.out;
    // "null" here would mean the time did not come back as a number.
    EXPECT_EQ(j.out.find("\"time\": null"), std::string::npos) << j.out;
    stopEngine();
    // Once the engine has stopped, the tool must fail with exit code 1 and report on stderr that
    // it can't reach the engine.
    RunResult r = runProgram({tool, "--port", p, "command", "ping"});
    EXPECT_EQ(r.exitCode, 1) << "nothing listens any more";
    EXPECT_NE(r.err.find("can't reach the engine"), std::string::npos) << r.err;
    r = runProgram({tool, "--host", "", "--port", p, "command", "ping"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "vorlant-remote: can't resolve \n");
}

// Each operation acts on the right section, seen on the screen: red on layer
// 1 and green on layer 2 cover the whole window.
TEST_F(Engine, SectionOperationsShowOnScreen) {
    // Traced: hiding green shows red; setLayer 5 lifts red above green; blue on layer 9 covers
    // both until update turns it white; ending top at 0.001 and starting red at 999 leave green;
    // deleting green leaves black; while paused, red restarted at 0 shows at once; at 999.5 red
    // still shows, until its end moves to 999.25.
    struct Step {
        const char* request;
        const char* colour;
    } steps[] = {
        {"s::command::ping", "green"},
        {"s::section::toggle::green", "red"},
        {"s::section::toggle::green", "green"},
        {"s::section::toggle::red,green", "black"},
        {"s::section::toggle::green,red", "green"},
        {"s::section::setLayer::5::red", "red"},
        {"s::section::new::[efxFader]\nid top\nstart 0\nend 1000\nlayer 9\nfParams 0 0 1 1 0 0 1 1\n", "blue"},
        {"s::section::update::top::[efxFader]\nid top\nstart 0\nend 1000\nlayer 9\nfParams 1 1 1 1 1 1 1 1\n", "white"},
        {"s::section::setEndTime::0.001::top", "red"},
        {"s::section::setStartTime::999::red", "green"},
        {"s::section::delete::green", "black"},
        {"s::command::pause", "black"},
        {"s::section::setStartTime::0::red", "red"},
        {"s::section::toggle::red", "black"},
        {"s::section::toggle::red", "red"},
        {"s::command::currentTime::999.5", "red"},
        {"s::section::setEndTime::999.25::red", "black"},
    };
    // Each step must answer OK, and then the window centre must show the colour, read from the
    // screen rather than from the reply.
    for (const Step& step : steps) {
        Reply r = ask(step.request);
        ASSERT_EQ(r.status, "OK") << step.request << ": " << r.detail;
        EXPECT_EQ(waitForColour(step.colour), step.colour) << step.request;
    }
    // The pause step keeps the engine paused through all the later steps.
    EXPECT_EQ(ask("s::command::ping").state, 4);
}

// The frame preview: the picture as drawn, saved as an uncompressed 24-bit
// bottom-up TGA at a path the engine chose itself, replaced by each request
// and removed with its directory when the engine ends.
TEST_F(Engine, ScreenshotSavesTheCurrentFrameInAPrivateFile) {
    Reply first = ask("v::command::screenshot");
    ASSERT_EQ(first.status, "OK") << first.detail;
    // The reply's detail is the path the engine chose.
    const std::string path = first.detail;
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path[0], '/') << path;
    // The path must lie outside the demo folder.
    EXPECT_EQ(path.find(dir), std::string::npos) << "not in the demo folder: " << path;
    std::string data = readFile(path);
    // An 18-byte header plus 320x240 pixels of 3 bytes each makes 230418 bytes.
    ASSERT_EQ(data.size(), 18u + 320 * 240 * 3);
    const unsigned char* h = (const unsigned char*)data.data();
    // Byte 2 is the image type, byte 16 the bits per pixel, and bit 0x20 of byte 17 the
    // top-to-bottom flag, which must stay clear here.
    EXPECT_EQ(h[2], 2) << "uncompressed true colour";
    EXPECT_EQ(h[16], 24);
    EXPECT_EQ(h[17] & 0x20, 0) << "bottom-up rows";
    Image img = readTga(path);
    ASSERT_TRUE(img.valid());
    EXPECT_EQ(img.at(160, 120)[1], 255) << "green covers red";

    // A path in the request is not a path: the preview stays where it was.
    std::string elsewhere = dir + "/mine.tga";
    // Hiding green makes the next frame red, so the second screenshot can be told apart from the
    // first.
    Reply second = ask("v::section::toggle::green");
    ASSERT_EQ(second.status, "OK");
    // The extra path is ignored: the detail is still the first path, and nothing appears at
    // elsewhere.
    second = ask("v::command::screenshot::" + elsewhere);
    ASSERT_EQ(second.status, "OK") << second.detail;
    EXPECT_EQ(second.detail, path);
    EXPECT_FALSE(fileExists(elsewhere));
    img = readTga(path);
    ASSERT_TRUE(img.valid());
    EXPECT_EQ(img.at(160, 120)[0], 255) << "the new frame replaced the old: red";
    EXPECT_EQ(img.at(160, 120)[1], 0);

    EXPECT_EQ(ask("v::command::ping").detail, "") << "other replies keep their empty detail";
    EXPECT_EQ(stopEngine(), 0);
    // Stopping the engine removes both the file and its directory.
    EXPECT_FALSE(fileExists(path));
    EXPECT_FALSE(fileExists(path.substr(0, path.rfind('/'))));
}

// A seek while playing shows the sections of the new time at once, also a
// section that had already ended before the jump back.
TEST_F(Engine, SeekWhilePlayingShowsTheNewTimeAtOnce) {
    // Green now ends at 30, while red still plays to 1000.
    ASSERT_EQ(ask("s::section::setEndTime::30::green").status, "OK");
    struct Step {
        const char* request;
        const char* colour;
    } steps[] = {
        {"s::command::currentTime::40", "red"},
        {"s::command::currentTime::10", "green"},
        {"s::command::currentTime::500", "red"},
        {"s::command::currentTime::1", "green"},
    };
    // At 40 and 500 green has ended and red shows; jumping back to 10 or 1 must show green again,
    // while the state stays playing.
    for (const Step& step : steps) {
        Reply r = ask(step.request);
        ASSERT_EQ(r.status, "OK") << step.request;
        EXPECT_EQ(r.state, 2) << "still playing";
        EXPECT_EQ(waitForColour(step.colour), step.colour) << step.request;
    }
}

// One client holding many idle connections costs the others nothing: the
// engine makes room by dropping the oldest idle one, so every request is
// answered in far less than the time-out an idle connection would last.
TEST_F(Engine, IdleConnectionsDoNotHoldBackOtherRequests) {
    std::vector<int> idle;
    // 200 connections that never send anything.
    for (int i = 0; i < 200; i++) {
        int fd = tcp::connectTo(port);
        if (fd >= 0) idle.push_back(fd);
    }
    // At least 100 of them must have connected.
    EXPECT_GE(idle.size(), 100u);
    double worst = 0;
    int wrong = 0;
    for (int i = 0; i < 20; i++) {
        auto start = std::chrono::steady_clock::now();
        std::string tag = "i" + std::to_string(i);
        Reply r = ask(tag + "::command::ping");
        // worst keeps the slowest round trip of the 20 pings.
        worst = std::max(worst, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!r.valid || r.tag != tag || r.status != "OK") wrong++;
        // The idle client keeps opening more while the others work.
        for (int k = 0; k < 10; k++) {
            int fd = tcp::connectTo(port);
            if (fd >= 0) idle.push_back(fd);
        }
    }
    EXPECT_EQ(wrong, 0);
    // Two seconds bounds each ping made beside the idle connections.
    EXPECT_LT(worst, 2.0) << "a request waited for idle connections to time out";
    for (int fd : idle) close(fd);
    printf("[ robustness ] %zu idle connections; slowest of 20 requests beside them %.3f s\n", idle.size(), worst);
}
