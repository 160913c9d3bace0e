// A kernel with test entry points in the registry: every call of a section's
// entry point is logged as "init:A", "render:B", ...; the registry, the lists
// and the timeline are restored after each test.
#pragma once

#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "kernel/kernel.h"
#include "kernel/section.h"
#include "sections/types.h"

#include "../support/engine_run.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace kerneltest {

extern std::vector<std::string> calls;
extern void (*onCall)(const char* entry);   // optional extra action inside an entry point

inline void logCall(const char* entry) {
    std::string who = dkernel.current ? dkernel.current->id : "?";
    calls.push_back(std::string(entry) + ":" + who);
    if (onCall) onCall(entry);
}

inline void testPreload() { logCall("preload"); }
inline void testLoad() { logCall("load"); }
inline void testInit() { logCall("init"); }
inline void testRender() { logCall("render"); }
inline void testEnd() { logCall("end"); }

// The frame pass draws, so tests that run it share one 640 x 480 window,
// opened on first use when there is a display.
inline bool openWindowOnce() {
    static int state = -1;
    if (state < 0) {
        state = getenv("DISPLAY") ? 1 : 0;
        if (state) {
            setVideoDefaults();
            dvideo.panoramic = 0;
            openVideo();
        }
    }
    return state == 1;
}

class KernelTest : public ::testing::Test {
protected:
    SectionType savedTypes[SECTION_TYPE_COUNT];
    Kernel savedKernel;
    std::string savedCwd;
    std::string tempDir;

    void SetUp() override {
        memcpy(savedTypes, sectionTypes, sizeof savedTypes);
        savedKernel = dkernel;
        for (int i = 0; i < SECTION_TYPE_COUNT; i++)
            sectionTypes[i] = {sectionTypes[i].name, testPreload, testLoad, testInit, testRender, testEnd};
        calls.clear();
        onCall = nullptr;
        SDL_Init(0);   // starts the tick counter the clock reads
        Kernel& k = dkernel;
        k.allHead = k.readyHead = k.runHead = k.current = nullptr;
        k.debug = k.record = k.loop = k.sound = k.slave = k.fps = k.timing = k.compressTga = 0;
        k.recordFps = 25;
        k.demoStart = 0;
        k.demoEnd = 20;
        k.demoTime = 0;
        k.frameCount = 0;
        k.playState = PLAY_PLAYING;
        k.quitRequested = false;
        memset(k.keyState, 0, sizeof k.keyState);
        // Captures triggered by the tests land in a directory of their own.
        char cwd[4096];
        savedCwd = getcwd(cwd, sizeof cwd) ? cwd : ".";
        char pattern[] = "/tmp/vorlant-kernel-XXXXXX";
        tempDir = mkdtemp(pattern);
        if (chdir(tempDir.c_str()) != 0) ADD_FAILURE() << "chdir";
    }

    void TearDown() override {
        while (dkernel.allHead) {
            Section* s = dkernel.allHead;
            readyRemove(s);
            runRemove(s);
            unlinkAll(s);
            freeSection(s);
        }
        memcpy(sectionTypes, savedTypes, sizeof savedTypes);
        dkernel = savedKernel;
        onCall = nullptr;
        if (chdir(savedCwd.c_str()) != 0) ADD_FAILURE() << "chdir back";
        std::string cmd = "rm -rf '" + tempDir + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup";
    }

    // A section of type 1 (a test row) named id.
    Section* add(const char* id, float start, float end, int layer = 0, int type = 1) {
        Section* s = newSection();
        snprintf(s->id, sizeof s->id, "%s", id);
        s->type = type;
        s->start = start;
        s->end = end;
        s->duration = end - start;
        s->layer = layer;
        return s;
    }

    // Calls of one entry point, in order ("render" -> {"A","B"}).
    static std::vector<std::string> of(const char* entry) {
        std::vector<std::string> out;
        std::string prefix = std::string(entry) + ":";
        for (const std::string& c : calls)
            if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c.substr(prefix.size()));
        return out;
    }
    static int count(const char* entry, const char* id) {
        int n = 0;
        for (const std::string& c : of(entry)) n += c == id;
        return n;
    }
    static std::vector<std::string> runOrder() {
        std::vector<std::string> out;
        for (Section* s = dkernel.runHead; s; s = s->runNext) out.push_back(s->id);
        return out;
    }
    static std::vector<std::string> readyOrder() {
        std::vector<std::string> out;
        for (Section* s = dkernel.readyHead; s; s = s->readyNext) out.push_back(s->id);
        return out;
    }
};

// Tests that run frames. (Death tests elsewhere use the "threadsafe" style:
// a plain fork would inherit this window's driver threads half-alive.)
class FrameTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        if (!openWindowOnce()) GTEST_SKIP() << "needs a display";
    }

    // The real loading section (type 0) as "screen", drawn by `render`: a
    // black background, a white foreground fading in and a blue bar from
    // barLeft to barRight of the width, 0.1 to 0.15 of the height.
    Section* addLoadingScreen(void (*render)(), float barLeft, float barRight) {
        std::vector<unsigned char> white(4 * 4 * 3, 255), black(4 * 4 * 3, 0);
        testsupport::writeTga24("data/black.tga", 4, 4, black);
        testsupport::writeTga24("data/white.tga", 4, 4, white);
        sectionTypes[0] = {"loading", loading::preload, loading::load, loading::init, render, loading::end};
        Section* screen = add("screen", 50, 60, 0, 0);
        const float params[17] = {0, 0, 1, 1,   barLeft, 0.1f, barRight, 0.15f,   1, 0, 0, 1,
                                  0.05f, 0.05f, 0.95f, 0.2f,   0.002f};
        screen->paramCount = 17;
        for (int i = 0; i < 17; i++) screen->params[i] = params[i];
        screen->stringCount = 2;
        screen->strings[0] = strdup("data/black.tga");
        screen->strings[1] = strdup("data/white.tga");
        return screen;
    }
};

typedef std::vector<std::string> Names;

}  // namespace kerneltest

#include <sys/stat.h>
inline bool fileExists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}
