// Shared set-up of the graphics tests: one window per test process, a
// scratch data directory that is the working directory, small image writers.
//
// Death tests run in a freshly started copy of this program ("threadsafe"
// style), so a child never shares the parent's X connection; a child that
// needs the window opens its own.
#pragma once

#include "../support/engine_run.h"
#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "kernel/kernel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace gfxtest {

// Opens the window with the default settings once for the whole program.
inline void ensureVideo() {
    if (dviewport.opened) return;
    setVideoDefaults();
    dkernel.demoName = "Vorlant graphics tests";
    openVideo();
}

// The conformance images written by other projects.
inline std::string conformanceImage(const std::string& name) {
    return "/work/shared/conformance/images/" + name;
}

// A scratch demo directory, made the working directory so that image paths
// read "data/...", as in a demo. Death-test children reuse their parent's.
inline const std::string& scratchDir() {
    static std::string dir;
    if (!dir.empty()) return dir;
    const char* inherited = getenv("VORLANT_GFX_TEST_DIR");
    if (inherited && *inherited) {
        dir = inherited;
    } else {
        dir = testsupport::makeTempDir("vorlant-gfx");
        setenv("VORLANT_GFX_TEST_DIR", dir.c_str(), 1);
        testsupport::makeDirs(dir + "/data");
    }
    if (chdir(dir.c_str()) != 0) ADD_FAILURE() << "cannot enter " << dir;
    return dir;
}

// Makes death tests start fresh (a forked copy of a process that holds an
// OpenGL context deadlocks in the driver) and removes the scratch directory
// when the parent process ends.
class GraphicsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    void TearDown() override {
        const char* dir = getenv("VORLANT_GFX_TEST_DIR");
        if (!dir || !*dir || std::string(dir).find("/tmp/vorlant-gfx-") != 0) return;
        if (chdir("/") == 0) {
            std::string command = std::string("rm -rf '") + dir + "'";
            if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir);
        }
    }
};

// Writes a 32-bit bottom-left TGA; rgba holds rows bottom to top.
inline void writeTga32(const std::string& path, int w, int h, const std::vector<unsigned char>& rgba) {
    testsupport::writeTgaFile(path, w, h, 32, rgba);
}

// A 24-bit TGA whose every pixel names its own place: after decoding, the
// pixel in row r (top row first) and column c holds red c & 255, green
// c >> 8 plus 16 * (r >> 8), blue r & 255.
inline void writeCodedTga(const std::string& path, int w, int h) {
    std::vector<unsigned char> rgb((size_t)w * h * 3);
    for (int k = 0; k < h; k++) {   // rows bottom to top in the file
        int r = h - 1 - k;
        for (int c = 0; c < w; c++) {
            unsigned char* p = &rgb[((size_t)k * w + c) * 3];
            p[0] = (unsigned char)(c & 255);
            p[1] = (unsigned char)((c >> 8) + 16 * (r >> 8));
            p[2] = (unsigned char)(r & 255);
        }
    }
    testsupport::writeTga24(path, w, h, rgb);
}

}  // namespace gfxtest
