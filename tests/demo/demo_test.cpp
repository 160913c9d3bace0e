// The example demo (examples/demo), played headless with recording on, its
// frames compared with the reference frames in tests/reference/; the same
// demo packed as data.zip must give the same frames; the asset generator
// must reproduce the committed assets byte for byte.
//
// To write the reference frames again after a deliberate change of the demo
// or of the engine's drawing, run the test with VORLANT_UPDATE_REFERENCES=1:
//     VORLANT_UPDATE_REFERENCES=1 xvfb-run -a -s "-screen 0 1024x768x24 -noreset" build/test_demo
// and look at the new frames before committing them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/engine_run.h"
#include "../support/example_checks.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Played range and recording rate of the test run: frame n of the recording
// shows demo time kStart + n / kFps.
constexpr int kStart = 0;
constexpr int kEnd = 40;
constexpr int kFps = 2;

// Demo times (seconds) whose frames are kept as references: a few per scene.
const double kReferenceTimes[] = {1.5, 5.0, 10.0, 14.0, 19.0, 26.5, 31.0, 35.0, 38.5};

// Sound on: while recording, the music of each frame is mixed from that
// frame's span of demo time, so the beat (and what it drives) is the same
// in every run. A small window keeps the frames and the references small.
const char* kTestConfig =
    "gl_width 160\n"
    "gl_height 100\n"
    "record 1\n"
    "compress_tga 0\n";

std::string testScript() {
    return std::string(kTestConfig) + "record_fps " + std::to_string(kFps) + "\ndemo_start " +
           std::to_string(kStart) + "\ndemo_end " + std::to_string(kEnd) + "\n";
}

// A copy of the demo in a fresh directory with the test configuration read
// last ("zz_" sorts after the demo's own scripts).
std::string copyDemo(const char* prefix) {
    std::string dir = makeTempDir(prefix);
    fs::copy(sourcePath("examples/demo"), dir, fs::copy_options::recursive);
    writeFile(dir + "/data/zz_test.spo", testScript());
    makeDirs(dir + "/video");   // recorded frames go there; the engine does not create it
    return dir;
}

std::string frameName(double time) {
    char name[32];
    snprintf(name, sizeof name, "%08d.tga", (int)std::lround((time - kStart) * kFps));
    return name;
}

void play(const std::string& dir) {
    RunResult r = runEngine(dir, {}, 120);
    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

}  // namespace

// The directory form against the references, then the zip form against the
// directory form frame by frame.
TEST(ExampleDemo, FramesMatchReferencesInDirectoryAndZipForms) {
    std::string plain = copyDemo("vorlant-demo");
    play(plain);
    if (HasFatalFailure()) return;
    int frames = recordedFrames(plain);
    EXPECT_GE(frames, (kEnd - kStart) * kFps);

    bool update = getenv("VORLANT_UPDATE_REFERENCES") != nullptr;
    for (double t : kReferenceTimes) {
        char ref[64];
        snprintf(ref, sizeof ref, "tests/reference/demo_%05.1fs.tga", t);
        std::string frame = plain + "/video/" + frameName(t);
        Image actual = readTga(frame);
        if (update) {
            fs::copy_file(frame, sourcePath(ref), fs::copy_options::overwrite_existing);
            continue;
        }
        expectFrameClose(actual, readTga(sourcePath(ref)), ref);
        EXPECT_GT(brightness(actual), 8.0) << ref << " is nearly black";
    }

    // The zip archive stands in for data/: no data directory at all.
    std::string zipped = makeTempDir("vorlant-demozip");
    std::string cmd = "cd '" + plain + "/data' && zip -q -r '" + zipped + "/data.zip' . -x 'zz_test.spo'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    // The test configuration goes inside the archive too, read last as before.
    cmd = "cd '" + plain + "/data' && zip -q '" + zipped + "/data.zip' zz_test.spo";
    ASSERT_EQ(system(cmd.c_str()), 0);
    ASSERT_FALSE(fileExists(zipped + "/data"));
    makeDirs(zipped + "/video");
    play(zipped);
    if (HasFatalFailure()) return;
    for (int n = 0; n < frames; n += kFps) {
        char name[32];
        snprintf(name, sizeof name, "/video/%08d.tga", n);
        expectFrameClose(readTga(zipped + name), readTga(plain + name), std::string("zip frame ") + name);
    }
    fs::remove_all(zipped);
    if (!HasFailure()) fs::remove_all(plain);
}

// The committed assets are exactly what the generator writes.
TEST(ExampleDemo, GeneratorReproducesCommittedAssets) {
    expectGeneratorReproduces("examples/make_assets.py", "examples/demo/data", 10);
}
