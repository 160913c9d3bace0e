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
#include "../support/example_checks.h"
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

// The section types named by the scripts of an example, lower case.
std::set<std::string> typesUsed(const std::string& example) {
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(sourcePath("examples/" + example + "/data"))) {
        if (e.path().extension() != ".spo") continue;
        for (const std::string& header : sectionHeaders(readFile(e.path().string())))
            out.insert(header.substr(1, header.size() - 2));
    }
    return out;
}

}  // namespace

TEST(Showcase, TheTwoExamplesTogetherUseEveryType) {
    std::set<std::string> demo = typesUsed("demo"), showcase = typesUsed("showcase");
    int newTypes = 0;
    for (const std::string& t : showcase) newTypes += demo.count(t) ? 0 : 1;
    for (int i = 0; i < SECTION_TYPE_COUNT; i++) {
        std::string t = lowerCase(sectionTypes[i].name);
        EXPECT_TRUE(demo.count(t) || showcase.count(t)) << sectionTypes[i].name << " is used by neither example";
    }
    // The showcase is made mainly of what the first example leaves out.
    EXPECT_GT(newTypes * 2, (int)showcase.size()) << newTypes << " of " << showcase.size();
}

TEST(Showcase, GeneratorReproducesCommittedAssets) {
    expectGeneratorReproduces("examples/showcase/make_assets.py", "examples/showcase/data", 12);
}

TEST(Showcase, FramesMatchReferences) {
#ifdef SHOWCASE_SANITIZED
    GTEST_SKIP() << "the showcase recording runs in the release build only";
#endif
    std::string dir = makeTempDir("vorlant-showcase");
    fs::copy(sourcePath("examples/showcase"), dir, fs::copy_options::recursive);
    RunResult r = recordDemo(dir, "gl_width 160\ngl_height 100\nrecord 1\nrecord_fps 2\ncompress_tga 0\n", 300);
    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(withoutProgressLines(r.err), "");
    EXPECT_GE(recordedFrames(dir), 80);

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
        expectFrameClose(readTga(dir + name), readTga(sourcePath(ref)), ref);
    }
    if (!HasFailure()) fs::remove_all(dir);
}
