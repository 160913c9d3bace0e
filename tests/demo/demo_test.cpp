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

// Driver rounding may move a few pixels a little; a real change moves many.
struct Difference {
    double mean = 0;         // mean absolute difference over all channels
    double farShare = 0;     // share of pixels with a channel off by more than 24
};

Difference compare(const Image& a, const Image& b) {
    Difference d;
    size_t pixels = (size_t)a.width * a.height, far = 0;
    double sum = 0;
    for (size_t i = 0; i < pixels; i++) {
        int worst = 0;
        for (int c = 0; c < 3; c++) {
            int diff = std::abs((int)a.rgb[i * 3 + c] - (int)b.rgb[i * 3 + c]);
            sum += diff;
            if (diff > worst) worst = diff;
        }
        if (worst > 24) far++;
    }
    d.mean = sum / (pixels * 3.0);
    d.farShare = (double)far / pixels;
    return d;
}

void expectClose(const Image& actual, const Image& expected, const std::string& what) {
    ASSERT_TRUE(actual.valid()) << what << ": frame missing";
    ASSERT_TRUE(expected.valid()) << what << ": reference missing";
    ASSERT_EQ(actual.width, expected.width) << what;
    ASSERT_EQ(actual.height, expected.height) << what;
    Difference d = compare(actual, expected);
    EXPECT_LT(d.mean, 2.0) << what << ": mean difference " << d.mean;
    EXPECT_LE(d.farShare, 0.01) << what << ": " << d.farShare * 100 << "% of pixels far off";
}

// Mean brightness: the reference frames must show something, not black frames.
double brightness(const Image& img) {
    double sum = 0;
    for (unsigned char c : img.rgb) sum += c;
    return sum / img.rgb.size();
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
    int frames = 0;
    for (auto& e : fs::directory_iterator(plain + "/video"))
        if (e.path().extension() == ".tga") frames++;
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
        expectClose(actual, readTga(sourcePath(ref)), ref);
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
        expectClose(readTga(zipped + name), readTga(plain + name), std::string("zip frame ") + name);
    }
    fs::remove_all(zipped);
    if (!HasFailure()) fs::remove_all(plain);
}

// The committed assets are exactly what the generator writes.
TEST(ExampleDemo, GeneratorReproducesCommittedAssets) {
    std::string dir = makeTempDir("vorlant-assets");
    std::string cmd = "python3 '" + sourcePath("examples/make_assets.py") + "' '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    int files = 0;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::string rel = fs::relative(e.path(), dir).string();
        files++;
        EXPECT_TRUE(readFile(e.path().string()) == readFile(sourcePath("examples/demo/data/" + rel)))
            << rel << " differs from the committed file";
    }
    EXPECT_GE(files, 10);
    fs::remove_all(dir);
}
