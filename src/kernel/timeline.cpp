// kernel/timeline.cpp: the demo clock, the frame loop, the section pass, the play controls
// Owns:     the timeline fields of dkernel (playState, demoTime, frameStep, realDelta,
//           the two clock readings, frameCount, the frame-rate window, quitRequested)
// Not here: the event handler (events.cpp), the overlays (overlay.cpp), captures (capture.cpp)

#include "kernel/timeline.h"

#include "graphics/texture.h"
#include "graphics/video.h"
#include "kernel/capture.h"
#include "kernel/events.h"
#include "kernel/kernel.h"
#include "kernel/messages.h"
#include "kernel/overlay.h"
#include "kernel/random.h"
#include "kernel/section.h"
#include "platform/events.h"
#include "sections/camera.h"
#include "sections/stills.h"
#include "sound/sound.h"

#include <GL/gl.h>
#include <SDL/SDL.h>
#include <cstdio>

// ---- module state ----

// Called once by the next renderPass where recorded frames are saved (set by
// renderPassCapturing only for that pass).
static void (*frameCapture)() = nullptr;

// ---- static helpers ----

static float clockSeconds() { return SDL_GetTicks() * 0.001f; }

static void updateFrameRate(float seconds) {
    Kernel& k = dkernel;
    k.fpsWindowFrames++;
    k.fpsWindowTime += seconds;
    if (k.fpsWindowTime > 0.3f) {
        k.framesPerSecond = k.fpsWindowFrames / k.fpsWindowTime;
        k.fpsWindowFrames = 0;
        k.fpsWindowTime = 0;
    }
}

static void advanceTime() {
    Kernel& k = dkernel;
    float step;
    if (k.record) {
        step = 1.0f / k.recordFps;
    } else {
        k.currentClock = clockSeconds();
        step = k.currentClock - k.previousClock;
        k.previousClock = k.currentClock;
    }
    k.realDelta = step;
    k.frameCount++;
    k.frameStep = step;
    k.demoTime += step;
    updateFrameRate(step);
}

static void pausedTick() {
    Kernel& k = dkernel;
    k.currentClock = clockSeconds();
    k.frameCount++;
    k.realDelta = k.currentClock - k.previousClock;
    k.previousClock = k.currentClock;
    k.frameStep = 0;
    updateFrameRate(k.realDelta);
}

static bool inPlayedRange(const Section* s, float from) {
    const Kernel& k = dkernel;
    return (k.demoEnd > s->start || k.demoEnd == 0) && from < s->end;
}

// ---- public: clock and loop ----

void resetTimeline() {
    Kernel& k = dkernel;
    k.demoTime = k.demoStart;
    k.frameStep = 0;
    k.realDelta = 0;
    k.frameCount = 0;
    k.fpsWindowFrames = 0;
    k.fpsWindowTime = 0;
    k.framesPerSecond = 0;
    k.quitRequested = false;
    engineRandomSeed(0, 0);
}

void startClock() {
    dkernel.previousClock = clockSeconds();
    dkernel.currentClock = dkernel.previousClock;
}

void mainLoop() {
    Kernel& k = dkernel;
    if (k.debug) {
        printBanner();
        printf("main demo loop!\n");
        printBanner();
        fflush(stdout);
    }
    k.playState = PLAY_PLAYING;
    handleDeferredEvents();
    SDL_Event event;
    while (!k.quitRequested) {
        if (events_poll(&event)) handleEvent(&event);
        else runFrame();
    }
}

void runFrame() {
    Kernel& k = dkernel;
    readMouse();
    if (recordingComplete()) {   // a recording ends at demo_end, also in debug and loop mode
        k.quitRequested = true;
        return;
    }
    if (k.demoEnd > 0 && k.demoTime > k.demoEnd) {
        if (k.loop) {
            restartDemo();
        } else if (k.debug) {
            k.demoTime = k.demoEnd;
            pauseDemo();
        } else {
            k.quitRequested = true;
            return;
        }
    }
    if (k.playState == PLAY_PLAYING) {
        renderPass();
        advanceTime();
    } else {
        renderPass();
        pausedTick();
        if (k.playState & PLAY_REWIND) {
            k.demoTime -= 10 * k.realDelta;
            if (k.demoTime < k.demoStart) {
                k.demoTime = k.demoStart;
                pauseDemo();
            }
        } else if (k.playState & PLAY_FORWARD) {
            k.demoTime += 10 * k.realDelta;
            if (k.demoEnd > 0 && k.demoTime > k.demoEnd) {
                k.demoTime = k.demoEnd;
                pauseDemo();
            }
        }
        rebuildQueues();
    }
    glColor4f(1, 1, 1, 1);
    if (k.sound) soundUpdate();
}

void renderPass() {
    Kernel& k = dkernel;
    k.passesDrawn++;   // what expressions read is taken again in every pass
    // Sections whose end has come leave the run list.
    for (Section* s = k.runHead; s;) {
        Section* next = s->runNext;
        if (k.demoTime >= s->end) {
            runRemove(s);
            callEntry(s, &SectionType::end);
        }
        s = next;
    }
    // Due sections leave the ready queue; those still inside their span start.
    for (Section* s = k.readyHead; s && s->start <= k.demoTime;) {
        Section* next = s->readyNext;
        readyRemove(s);
        if (k.demoTime < s->end) {
            s->runTime = k.demoTime - s->start;
            callEntry(s, &SectionType::init);
            runInsert(s);
        }
        s = next;
    }
    beginFrame(true);
    stills_frame_begin();
    forgetActiveCamera();
    for (Section* s = k.runHead; s;) {
        Section* next = s->runNext;
        if (k.demoTime < s->end) {
            if (s->enabled) stills_before_render(s);
            tex_reset_bind_cache();
            k.current = s;
            if (s->enabled) callEntry(s, &SectionType::render);
            s->runTime = k.demoTime - s->start;
        } else {
            warning("Finished section not detected");
        }
        s = next;
    }
    stills_frame_end();
    beginFrame(false);
    if (k.record) recordFrame();
    if (frameCapture) frameCapture();
    finishFrame();
    if (k.fps) drawFrameRate();
    else if (k.timing) drawTimingOverlay();
    swapBuffers();
}

void renderPassCapturing(void (*capture)()) {
    frameCapture = capture;
    renderPass();
    frameCapture = nullptr;
}

void rebuildQueues() {
    Kernel& k = dkernel;
    Section* running = k.runHead;
    k.runHead = nullptr;
    readyClear();
    while (running) {
        Section* next = running->runNext;
        running->runNext = running->runPrev = nullptr;
        callEntry(running, &SectionType::end);
        running = next;
    }
    for (Section* s = k.allHead; s; s = s->allNext) {
        s->runTime = 0;
        s->readyNext = s->readyPrev = nullptr;
        s->runNext = s->runPrev = nullptr;
        if (inPlayedRange(s, k.demoTime)) readyInsert(s);
    }
}

// ---- public: play controls ----

void pauseDemo() {
    dkernel.frameStep = 0;
    dkernel.playState = PLAY_PAUSED;
    if (dkernel.sound) musicPause();
}

void playDemo() {
    if (dkernel.playState == PLAY_PLAYING) return;
    dkernel.playState = PLAY_PLAYING;
    rebuildQueues();
    if (dkernel.sound) musicResume();
}

void rewindDemo() {
    dkernel.playState = (dkernel.playState & PLAY_PAUSED) | PLAY_REWIND;
    if (dkernel.sound) musicPause();
}

void fastForwardDemo() {
    dkernel.playState = (dkernel.playState & PLAY_PAUSED) | PLAY_FORWARD;
    if (dkernel.sound) musicPause();
}

void restartDemo() {
    dkernel.playState = PLAY_PLAYING;
    if (dkernel.sound) {
        soundClose();
        soundInit();
    }
    resetTimeline();
    rebuildQueues();
    dkernel.previousClock = clockSeconds();
}

// A time that is not a number (the slave mode's "%f" reads "nan") counts as 0,
// like text that does not convert; handed on it would stop every comparison.
static float secondsOrZero(float t) { return t == t ? t : 0.0f; }

void setDemoStart(float t) {
    Kernel& k = dkernel;
    t = secondsOrZero(t);
    if (t < 0) k.demoStart = 0;
    else if (k.demoEnd > 0 && t > k.demoEnd) k.demoStart = k.demoEnd;
    else k.demoStart = t;
}

// The sections of the new time show in the next frame, playing or not: the
// queues are rebuilt at once (paused frames rebuild them anyway), so sections
// that already left the ready queue come back after a jump back, and the
// music restarts at the new position. During loading the steps walk the
// queues themselves; the request waits until loading is over.
void setDemoTime(float t) {
    t = secondsOrZero(t);
    dkernel.demoTime = t < 0 ? 0 : t;
    if (dkernel.playState != PLAY_LOADING) rebuildQueues();
}

void setDemoEnd(float t) {
    Kernel& k = dkernel;
    t = secondsOrZero(t);
    if (t < 0) k.demoEnd = 0;
    else if (t < k.demoStart) k.demoEnd = k.demoStart;
    else k.demoEnd = t;
}

const char* playStateText(int playState) {
    if (playState & PLAY_PAUSED) {
        if (playState & PLAY_REWIND) return "paused - RW";
        if (playState & PLAY_FORWARD) return "paused - FF";
        return "paused";
    }
    if (playState & PLAY_REWIND) return "play - RW";
    if (playState & PLAY_FORWARD) return "play - FF";
    return "play";
}
