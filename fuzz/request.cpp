// Fuzzes one slave-mode request against a small demo: sections a, b, c whose
// types do nothing, so every operation (and the script parser behind "new"
// and "update") runs without a display. "toggle" draws a frame: SDL's dummy
// driver gives it a screen without OpenGL, where GL calls do nothing.
#include "graphics/video_settings.h"
#include "kernel/kernel.h"
#include "kernel/section.h"
#include "remote/request.h"

#include <SDL/SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void nop() {}

// A section text may carry configuration lines; each input starts again from these.
Kernel kernelAtStart;
VideoSettings videoAtStart;

void setUpOnce() {
    for (SectionType& t : sectionTypes) t.preload = t.load = t.init = t.render = t.end = nop;
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE) != 0 || !SDL_SetVideoMode(64, 48, 0, 0)) {
        fprintf(stderr, "fuzz_request: no dummy screen: %s\n", SDL_GetError());
        abort();
    }
    dkernel.sound = 0;
    dkernel.demoTime = 3;
    dkernel.framesPerSecond = 60;
    dkernel.playState = 2;
    dkernel.demoEnd = 0;
    kernelAtStart = dkernel;
    videoAtStart = dvideo;
}

void addSection(const char* id, float start, float end, int layer) {
    Section* s = newSection();
    snprintf(s->id, sizeof s->id, "%s", id);
    s->type = 22;
    s->start = start;
    s->end = end;
    s->duration = end - start;
    s->layer = layer;
}

void resetDemo() {
    readyClear();
    runClear();
    while (Section* s = dkernel.allHead) {
        unlinkAll(s);
        freeSection(s);
    }
    dkernel = kernelAtStart;
    dvideo = videoAtStart;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (setUpOnce(), true);
    (void)ready;
    resetDemo();
    addSection("a", 0, 10, 0);
    addSection("b", 2, 5, 1);
    addSection("c", 4, 8, -1);

    // What the network side hands over: the text up to its NUL, at most 4095 characters.
    std::string request((const char*)data, size);
    request = request.substr(0, strnlen(request.c_str(), REQUEST_MAX_LENGTH));
    std::string reply = handleRequest(request.c_str());

    std::string fields[REQUEST_MAX_FIELDS];
    int count = splitRequest(request.c_str(), fields);
    std::string expectedHead = (count > 0 ? fields[0] : std::string()) + "::";
    if (reply.compare(0, expectedHead.size(), expectedHead) != 0) abort();
    std::string rest = reply.substr(expectedHead.size());
    if (rest.compare(0, 4, "OK::") != 0 && rest.compare(0, 5, "NOK::") != 0) abort();
    resetDemo();
    return 0;
}
