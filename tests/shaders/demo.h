// Small demos for the render-target, shader and warp tests, run by the real
// engine program with frame recording on.
//
// The picture under test comes from the "painter": a GLSL program whose colour
// depends only on the window pixel (gl_FragCoord), drawn full screen by a
// renderBuffer section with no texture. Any misplaced pixel therefore shows,
// and a painting into an fbo looks, pixel for pixel, like one into the window.
#pragma once

#include "../support/engine_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace shadertest {

using testsupport::Image;
using testsupport::RunResult;

const int WIDTH = 160, HEIGHT = 120;

const char* const paintVertex = "void main() { gl_TexCoord[0] = gl_MultiTexCoord0; gl_Position = ftransform(); }\n";
const char* const paintFragment =
    "void main() {\n"
    "    gl_FragColor = vec4(fract(gl_FragCoord.x / 37.0), fract(gl_FragCoord.y / 23.0), 0.5, 1.0);\n"
    "}\n";

// One section block: type, span 0 .. 10 s, layer, then its lines.
inline std::string section(const std::string& type, int layer, const std::vector<std::string>& lines = {}) {
    std::string s = "\n[" + type + "]\nstart 0\nend 10\nlayer " + std::to_string(layer) + "\n";
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

// The painter in three layers from `layer` on: bind, draw, unbind.
inline std::string painter(int layer) {
    return section("glslshaderbind", layer, {"string data/paint.vert", "string data/paint.frag"}) +
           section("renderBuffer", layer + 1, {"param -1 0 0 1"}) + section("glslshaderunbind", layer + 2);
}

class Demo {
public:
    Demo() {
        dir = testsupport::makeTempDir("vorlant-shaders");
        std::vector<unsigned char> black(4 * 4 * 3, 0);
        testsupport::writeTga24(dir + "/data/black.tga", 4, 4, black);
        testsupport::writeTga24(dir + "/data/fonts/font.tga", 4, 4, black);
        file("data/paint.vert", paintVertex);
        file("data/paint.frag", paintFragment);
        testsupport::makeDirs(dir + "/video");
    }
    ~Demo() {
        if (dir.rfind("/tmp/vorlant-shaders-", 0) == 0 && !HasFailure())
            if (system(("rm -rf '" + dir + "'").c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
    }

    void file(const std::string& path, const std::string& content) { testsupport::writeFile(dir + "/" + path, content); }

    // Runs the sections for `seconds` of demo time (frames 0.04 s apart).
    RunResult run(const std::string& sections, double seconds = 0.2) {
        char config[200];
        snprintf(config, sizeof config, "demo_end %g\nsound 0\nrecord 1\ngl_panoramic 0\ngl_width %d\ngl_height %d\n", seconds, WIDTH,
                 HEIGHT);
        file("data/demo.spo", config + std::string("\n") + testsupport::loadingSection() + sections);
        return testsupport::runEngine(dir);
    }

    Image frame(int n) const {
        char name[32];
        snprintf(name, sizeof name, "/video/%08d.tga", n);
        return testsupport::readTga(dir + name);
    }

    int frameCount() const {
        int n = 0;
        while (testsupport::fileExists(dir + "/video/" + frameName(n))) n++;
        return n;
    }

    std::string dir;

private:
    static std::string frameName(int n) {
        char name[16];
        snprintf(name, sizeof name, "%08d.tga", n);
        return name;
    }
    static bool HasFailure() { return testing::Test::HasFailure(); }
};

// Largest difference of any channel between two frames of the same size.
inline int maxDifference(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.rgb.size(); i++) worst = std::max(worst, std::abs(a.rgb[i] - b.rgb[i]));
    return worst;
}

inline bool isBlack(const unsigned char* p) { return p[0] == 0 && p[1] == 0 && p[2] == 0; }

// Expects a clean run that recorded frames; returns the last one.
inline Image lastFrame(const Demo& demo, const RunResult& r) {
    EXPECT_EQ(r.exitCode, 0) << r.err;
    int n = demo.frameCount();
    EXPECT_GT(n, 1);
    return n > 0 ? demo.frame(n - 1) : Image();
}

// The painter alone, recorded once per test program.
inline const Image& paintedReference() {
    static Image reference;
    if (!reference.valid()) {
        Demo demo;
        RunResult r = demo.run(painter(1));
        reference = lastFrame(demo, r);
    }
    return reference;
}

}  // namespace shadertest
