// Real sections of the registry run through the render pass in this process:
// one window of WIDTH x HEIGHT for the program, a temporary directory as the
// working directory, sections loaded and queued as the kernel does, and each
// frame's picture as recorded.
#pragma once

#include "../support/engine_run.h"
#include "animation/spline.h"
#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "kernel/kernel.h"
#include "kernel/section.h"
#include "kernel/timeline.h"

#include <GL/glew.h>
#include <SDL/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace sectionframes {

using namespace testsupport;

enum { WIDTH = 160, HEIGHT = 120, KEPT_MAX = 256 };

// Private data of removed sections stays reachable, as the kernel keeps it for
// the life of the program (a camera's holds its compiled expression): a plain
// array, which nothing releases before the leak check.
inline void* kept[KEPT_MAX];
inline int keptCount = 0;

class SectionFrames : public testing::Test {
protected:
    Kernel savedKernel;
    std::string savedCwd, dir;

    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        savedKernel = dkernel;
        char cwd[4096];
        savedCwd = getcwd(cwd, sizeof cwd) ? cwd : ".";
        dir = makeTempDir("vorlant-frames");
        makeDirs(dir + "/video");
        ASSERT_EQ(chdir(dir.c_str()), 0);

        // The window of this program; the other tests here may have closed SDL.
        if (!dviewport.opened || !SDL_GetVideoSurface()) {
            dviewport.opened = false;
            setVideoDefaults();
            dvideo.width = WIDTH;
            dvideo.height = HEIGHT;
            dvideo.panoramic = 0;
            openVideo();
        }
        Kernel& k = dkernel;
        k.allHead = k.readyHead = k.runHead = k.current = nullptr;
        k.debug = 1;
        k.record = 1;
        k.compressTga = 0;
        k.playState = PLAY_PLAYING;   // every load reads its file again
        k.demoStart = k.demoTime = 0;
        k.demoEnd = 100;
        k.frameCount = 0;
        k.quitRequested = false;
        memset(k.keyState, 0, sizeof k.keyState);
    }

    void TearDown() override {
        if (dir.empty()) return;
        removeSections();
        dkernel = savedKernel;
        if (chdir(savedCwd.c_str()) != 0) ADD_FAILURE() << "chdir back";
        runProgram({"/bin/rm", "-rf", dir});
    }

    static void removeSections() {
        while (dkernel.allHead) {
            Section* s = dkernel.allHead;
            readyRemove(s);
            runRemove(s);
            unlinkAll(s);
            if (keptCount < KEPT_MAX) {
                kept[keptCount++] = s->vars;
                s->vars = nullptr;
            }
            freeSection(s);
        }
        dkernel.current = nullptr;
    }

    // A section of the named type, loaded and queued to run from start to end.
    Section* add(const char* type, int layer, std::vector<float> params, std::vector<std::string> strings,
                 std::vector<std::string> splineTexts = {}, float start = 0, float end = 100) {
        Section* s = newSection();
        snprintf(s->id, sizeof s->id, "%s", type);
        s->type = findSectionType(type);
        s->start = start;
        s->end = end;
        s->duration = end - start;
        s->layer = layer;
        s->paramCount = (int)params.size();
        for (size_t i = 0; i < params.size(); i++) s->params[i] = params[i];
        s->stringCount = (int)strings.size();
        for (size_t i = 0; i < strings.size(); i++) s->strings[i] = strdup(strings[i].c_str());
        s->splineCount = (int)splineTexts.size();
        for (size_t i = 0; i < splineTexts.size(); i++) {
            std::string name = "data/" + std::string(type) + std::to_string(i) + ".spl";
            writeFile(name, splineTexts[i]);
            s->splineFiles[i] = strdup(name.c_str());
            s->splineDurations[i] = 1;
        }
        setupSplines(s);
        callEntry(s, &SectionType::load);
        readyInsert(s);
        return s;
    }

    // One frame of the render pass; its picture as recorded.
    Image frame() {
        dkernel.frameCount++;
        renderPass();
        glColor4f(1, 1, 1, 1);   // as the frame loop leaves it after every pass
        char name[32];
        snprintf(name, sizeof name, "video/%08u.tga", dkernel.frameCount);
        return readTga(name);
    }

};

}  // namespace sectionframes
