// Test support for the examples and the gallery: the section headers of a
// script, recording a demo folder, counting and comparing its frames with
// reference frames at the one tolerance every reference-frame test uses, and
// checking that an asset generator writes exactly the committed assets.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "engine_run.h"

namespace testsupport {

inline std::string lowerCase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)tolower(c); });
    return s;
}

// The section headers of a script: its "[name]" lines, lower case.
inline std::set<std::string> sectionHeaders(const std::string& text) {
    std::set<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        if (line.size() > 2 && line[0] == '[' && line.back() == ']') out.insert(lowerCase(line));
        pos = eol + 1;
    }
    return out;
}

// Driver rounding may move a few pixels a little; a real change moves many.
struct FrameDifference {
    double mean = 0;         // mean absolute difference over all channels
    double farShare = 0;     // share of pixels with a channel off by more than 24
};

// a and b must have the same size.
inline FrameDifference frameDifference(const Image& a, const Image& b) {
    FrameDifference d;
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

// Both frames there, of one size, a mean difference under 2 and at most 1%
// of the pixels far off.
inline void expectFrameClose(const Image& actual, const Image& expected, const std::string& what) {
    ASSERT_TRUE(actual.valid()) << what << ": frame missing";
    ASSERT_TRUE(expected.valid()) << what << ": reference missing";
    ASSERT_EQ(actual.width, expected.width) << what;
    ASSERT_EQ(actual.height, expected.height) << what;
    FrameDifference d = frameDifference(actual, expected);
    EXPECT_LT(d.mean, 2.0) << what << ": mean difference " << d.mean;
    EXPECT_LE(d.farShare, 0.01) << what << ": " << d.farShare * 100 << "% of pixels far off";
}

// Mean of all channels: frames that must show something are not near 0.
inline double brightness(const Image& img) {
    double sum = 0;
    for (unsigned char c : img.rgb) sum += c;
    return img.rgb.empty() ? 0 : sum / img.rgb.size();
}

// The TGA frames recorded into DIR/video.
inline int recordedFrames(const std::string& dir) {
    int frames = 0;
    for (auto& e : std::filesystem::directory_iterator(dir + "/video"))
        if (e.path().extension() == ".tga") frames++;
    return frames;
}

// Plays the demo in DIR with `config` read after its own scripts (as
// DIR/data/zz_test.spo) and an empty DIR/video for the frames.
inline RunResult recordDemo(const std::string& dir, const std::string& config, double timeoutSeconds) {
    writeFile(dir + "/data/zz_test.spo", config);
    makeDirs(dir + "/video");   // recorded frames go there; the engine does not create it
    return runEngine(dir, {}, timeoutSeconds);
}

// Runs the asset generator `script` (a path below the source tree) into a
// fresh folder: every file it writes equals the one at the same place below
// `committed`, and there are at least minFiles of them.
inline void expectGeneratorReproduces(const std::string& script, const std::string& committed, int minFiles) {
    namespace fs = std::filesystem;
    std::string dir = makeTempDir("vorlant-assets");
    std::string cmd = "python3 '" + sourcePath(script) + "' '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    int files = 0;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::string rel = fs::relative(e.path(), dir).string();
        files++;
        EXPECT_TRUE(readFile(e.path().string()) == readFile(sourcePath(committed + "/" + rel)))
            << rel << " differs from the committed file";
    }
    EXPECT_GE(files, minFiles);
    fs::remove_all(dir);
}

}  // namespace testsupport
