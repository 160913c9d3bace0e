// vorlant-new: the demo it writes plays and records as it is (only a
// recording script, read last, is added); an existing folder is never
// touched; the usual --help, --version and usage errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../support/engine_run.h"
#include "../support/example_checks.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

std::string newPath() { return std::string(VORLANT_BINARY_DIR) + "/vorlant-new"; }

}  // namespace

TEST(NewDemo, WrittenDemoPlaysAndRecordsUnchanged) {
    std::string parent = makeTempDir("vorlant-new");
    std::string dir = parent + "/mydemo";
    RunResult made = runProgram({newPath(), dir});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    for (const char* f : {"data/00_demo.spo", "data/10_scene.spo", "data/fonts/font.tga", "data/music/music.wav",
                          "data/shaders/plasma.vert", "data/shaders/plasma.frag", "data/images/logo.tga"})
        EXPECT_TRUE(fileExists(dir + "/" + f)) << f;

    // Recording at 1 frame per second over the whole demo (20 s).
    RunResult r = recordDemo(dir, "record 1\nrecord_fps 1\ncompress_tga 0\n", 300);
    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(withoutProgressLines(r.err), "");
    EXPECT_GE(recordedFrames(dir), 20);
    // Black at the start (the fade in), a moving picture in the middle.
    Image first = readTga(dir + "/video/00000000.tga"), a = readTga(dir + "/video/00000005.tga"),
          b = readTga(dir + "/video/00000010.tga");
    ASSERT_TRUE(first.valid() && a.valid() && b.valid());
    EXPECT_EQ(a.width, 640);
    EXPECT_LT(brightness(first), 2.0);
    EXPECT_GT(brightness(a), 20.0);
    EXPECT_GT(brightness(b), 20.0);
    EXPECT_NE(a.rgb, b.rgb);
    fs::remove_all(parent);
}

TEST(NewDemo, RefusesExistingFoldersAndBadUsage) {
    std::string parent = makeTempDir("vorlant-new");
    std::string existing = parent + "/taken";
    makeDirs(existing);
    writeFile(existing + "/mine.txt", "keep me");
    std::string empty = parent + "/empty";
    makeDirs(empty);
    struct {
        std::vector<std::string> args;
        int exitCode;
        const char* inErr;
    } cases[] = {
        {{existing}, 1, "already exists"},
        {{empty}, 1, "already exists"},
        {{parent + "/no/such/parent/demo"}, 1, "is not a folder"},
        {{}, 2, "usage"},
        {{"a", "b"}, 2, "usage"},
        {{"--frobnicate"}, 2, "unknown option"},
    };
    for (auto& c : cases) {
        std::vector<std::string> argv = {newPath()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = runProgram(argv, parent);
        EXPECT_EQ(r.exitCode, c.exitCode) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
    }
    EXPECT_EQ(readFile(existing + "/mine.txt"), "keep me");
    // Nothing was left behind: only the two folders made above.
    int entries = 0;
    for (auto& e : fs::directory_iterator(parent)) entries += e.is_directory() ? 1 : 100;
    EXPECT_EQ(entries, 2);

    RunResult help = runProgram({newPath(), "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: vorlant-new DIR"), std::string::npos);
    RunResult version = runProgram({newPath(), "--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("vorlant-new ", 0), 0u) << version.out;
    fs::remove_all(parent);
}
