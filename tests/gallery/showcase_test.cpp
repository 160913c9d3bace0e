// The second example (examples/showcase): with the first (examples/demo) it
// uses every section type; its assets are what its generator writes; played
// headless with recording on, its frames match the reference frames in
// tests/gallery/showcase/.
//
// To write the reference frames again after a deliberate change, run
//     VORLANT_UPDATE_REFERENCES=1 xvfb-run -a -s "-screen 0 1024x768x24 -noreset" build/test_gallery
// (with --gtest_filter='Showcase.*' to record only these)
// and look at the new frames before committing them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "../support/engine_run.h"
#include "kernel/section.h"

using namespace testsupport;
namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
#define SHOWCASE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SHOWCASE_SANITIZED 1
#endif
#endif

namespace {

// Demo times (s) kept as reference frames: a few per scene.
const double kReferenceTimes[] = {3, 8, 13, 17, 22, 26, 33, 37};

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)tolower(c); });
    return s;
}

// The section types named by the scripts of an example, lower case.
std::set<std::string> typesUsed(const std::string& example) {
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(sourcePath("examples/" + example + "/data"))) {
        if (e.path().extension() != ".spo") continue;
        std::string text = readFile(e.path().string());
        size_t pos = 0;
        while (pos < text.size()) {
            size_t eol = text.find('\n', pos);
            if (eol == std::string::npos) eol = text.size();
            std::string line = text.substr(pos, eol - pos);
            if (line.size() > 2 && line[0] == '[' && line.back() == ']') out.insert(lower(line.substr(1, line.size() - 2)));
            pos = eol + 1;
        }
    }
    return out;
}

double meanDifference(const Image& a, const Image& b, double* farShare) {
    size_t pixels = (size_t)a.width * a.height, far = 0;
    double sum = 0;
    for (size_t i = 0; i < pixels; i++) {
        int worst = 0;
        for (int c = 0; c < 3; c++) {
            int diff = std::abs((int)a.rgb[i * 3 + c] - (int)b.rgb[i * 3 + c]);
            sum += diff;
            worst = std::max(worst, diff);
        }
        if (worst > 24) far++;
    }
    *farShare = (double)far / pixels;
    return sum / (pixels * 3.0);
}

}  // namespace

TEST(Showcase, TheTwoExamplesTogetherUseEveryType) {
    std::set<std::string> demo = typesUsed("demo"), showcase = typesUsed("showcase");
    int newTypes = 0;
    for (const std::string& t : showcase) newTypes += demo.count(t) ? 0 : 1;
    for (int i = 0; i < SECTION_TYPE_COUNT; i++) {
        std::string t = lower(sectionTypes[i].name);
        EXPECT_TRUE(demo.count(t) || showcase.count(t)) << sectionTypes[i].name << " is used by neither example";
    }
    // The showcase is made mainly of what the first example leaves out.
    EXPECT_GT(newTypes * 2, (int)showcase.size()) << newTypes << " of " << showcase.size();
}

TEST(Showcase, GeneratorReproducesCommittedAssets) {
    std::string dir = makeTempDir("vorlant-showcase-assets");
    std::string cmd = "python3 '" + sourcePath("examples/showcase/make_assets.py") + "' '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    int files = 0;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::string rel = fs::relative(e.path(), dir).string();
        files++;
        EXPECT_TRUE(readFile(e.path().string()) == readFile(sourcePath("examples/showcase/data/" + rel)))
            << rel << " differs from the committed file";
    }
    EXPECT_GE(files, 12);
    fs::remove_all(dir);
}

TEST(Showcase, FramesMatchReferences) {
#ifdef SHOWCASE_SANITIZED
    GTEST_SKIP() << "the showcase recording runs in the release build only";
#endif
    std::string dir = makeTempDir("vorlant-showcase");
    fs::copy(sourcePath("examples/showcase"), dir, fs::copy_options::recursive);
    writeFile(dir + "/data/zz_test.spo", "gl_width 160\ngl_height 100\nrecord 1\nrecord_fps 2\ncompress_tga 0\n");
    makeDirs(dir + "/video");
    RunResult r = runEngine(dir, {}, 300);
    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(withoutProgressLines(r.err), "");
    int frames = 0;
    for (auto& e : fs::directory_iterator(dir + "/video"))
        if (e.path().extension() == ".tga") frames++;
    EXPECT_GE(frames, 80);

    bool update = getenv("VORLANT_UPDATE_REFERENCES") != nullptr;
    for (double t : kReferenceTimes) {
        char name[32], ref[96];
        snprintf(name, sizeof name, "/video/%08d.tga", (int)(t * 2));
        snprintf(ref, sizeof ref, "tests/gallery/showcase/showcase_%02.0fs.tga", t);
        if (update) {
            fs::create_directories(sourcePath("tests/gallery/showcase"));
            fs::copy_file(dir + name, sourcePath(ref), fs::copy_options::overwrite_existing);
            continue;
        }
        Image actual = readTga(dir + name), expected = readTga(sourcePath(ref));
        ASSERT_TRUE(actual.valid()) << name;
        ASSERT_TRUE(expected.valid()) << ref;
        ASSERT_EQ(actual.width, expected.width);
        ASSERT_EQ(actual.height, expected.height);
        double far = 0, mean = meanDifference(actual, expected, &far);
        EXPECT_LT(mean, 2.0) << ref << ": mean difference " << mean;
        EXPECT_LE(far, 0.01) << ref << ": " << far * 100 << "% of pixels far off";
    }
    if (!HasFailure()) fs::remove_all(dir);
}
