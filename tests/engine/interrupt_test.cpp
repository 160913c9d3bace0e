// The engine program and the signals that end it: Ctrl-C and SIGTERM end it
// soon even while one frame takes many seconds, and its standard output
// reaches a file line by line while it runs.
#include "../support/engine_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

using namespace testsupport;

namespace {

// Three imageMatrix sections of 1000 full-screen copies each: several seconds
// per frame on any software renderer, more under load.
std::string slowDemo() {
    std::string dir = makeTempDir("vorlant-interrupt");
    writeTga24(dir + "/data/black.tga", 4, 4, std::vector<unsigned char>(4 * 4 * 3, 0));
    writeTga24(dir + "/data/fonts/font.tga", 32, 32, std::vector<unsigned char>(32 * 32 * 3, 0));
    writeTga24(dir + "/data/white.tga", 256, 256, std::vector<unsigned char>(256 * 256 * 3, 255));
    writeFile(dir + "/data/still.spl", "1 1 1 0 0 0 0 0 0\n");
    std::string script = "slave 1\nsound 0\ndemo_end 0\n" + loadingSection() +
                         "[camera2]\nstart 0\nend 1000\nlayer 1\nstring posX=0;posY=0;posZ=100;\n"
                         "string lookX=0;lookY=0;lookZ=0;\nstring angX=0;angY=0;angZ=0;\nstring fov=90;roll=0;\n"
                         "string zNear=1;\nstring zFar=1000;\n";
    for (int layer = 2; layer < 5; layer++)
        script += "[imageMatrix]\nstart 0\nend 1000\nlayer " + std::to_string(layer) +
                  "\nparam 1000 0 0 1 0\nstring data/white.tga\nspline data/still.spl 1\nspline data/still.spl 1\n";
    writeFile(dir + "/data/demo.spo", script);
    return dir;
}

}  // namespace

TEST(EngineSignals, EndTheEngineDuringALongFrame) {
    for (int number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(number));
        std::string dir = slowDemo();
        std::string out = dir + "/stdout.txt";
        pid_t pid = startEngine(dir, {"VORLANT_TEST_SLAVE_PORT=0"});
        ASSERT_GT(pid, 0);
        // Slave mode traces on standard output, here a file: the line that
        // starts the main loop must be there while the engine runs.
        bool started = false;
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 1200 && !started && !ended; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            started = readFile(out).find("Trace: Vorlant: Engine inited successfully") != std::string::npos;
            ended = waitpid(pid, &status, WNOHANG) == pid;
        }
        ASSERT_FALSE(ended) << readFile(dir + "/stderr.txt");
        EXPECT_TRUE(started) << "standard output seen while running:\n" << readFile(out);
        // Well inside the first frame, which takes seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto sent = std::chrono::steady_clock::now();
        kill(pid, number);
        for (int i = 0; i < 3000 && !ended; i++) {
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        ASSERT_TRUE(ended) << "still running 30 s after the signal";
        // The frame was cut short: the process ended by the signal, not by
        // the quit the main loop takes once the frame is over.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number)
            << "ended after " << seconds << " s with status " << status;
        EXPECT_LT(seconds, 8.0);
        printf("[ signal ] %s ended the engine %.2f s after it was sent\n", strsignal(number), seconds);
        runProgram({"/bin/rm", "-rf", dir});
    }
}
