// kernel/timeline.cpp: the demo clock, the frame loop, the section pass, the play controls
// Owns:     the timeline fields of dkernel (playState, demoTime, frameStep, realDelta,
//           the two clock readings, frameCount, the frame-rate window, quitRequested)
// Not here: the event handler (events.cpp), the overlays (overlay.cpp), captures (capture.cpp)
//
// While recording, the clock is not a sum of float steps (250 steps of 0.04 s
// end at 9.9999924, a frame before an event at 10 s): each playing frame
// works the time out from the count of steps since the clock was last set
// (start, restart, a seek, rewind), so the sound, which follows the frame
// count, and the pictures stay together for any length.
//
// A frame that takes longer than SLOW_FRAME_SECONDS is reported on standard
// error whatever `debug` says, naming the section that drew longest in it
// (once per section): a script can ask for far more work per frame than the
// machine can do, and the user should learn where. Frames that start a
// section are not counted: the driver builds its programs for new state
// there, which can take a second on a software renderer.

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
#include <string>
#include <vector>

// ---- constants ----

static const Uint32 SLOW_FRAME_MS = 1000;

// ---- module state ----

// The recording clock: the time the clock was last set to, and the playing
// steps taken from there. `shown` is the time the last step gave; a demo time
// that differs from it was set from outside, and counting starts again there.
// written by: advanceTime, resetTimeline / read by: advanceTime
static struct {
    bool valid = false;
    float from = 0;
    double steps = 0;
    float shown = 0;
} recordClock;

// Sections already reported for a slow frame (each is named once). The
// address alone could be a section freed since and another made in its place.
struct ReportedSection {
    const Section* section;
    int type;
    float start, end;
    std::string id;
};
static std::vector<ReportedSection> slowReported;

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
        if (!recordClock.valid || k.demoTime != recordClock.shown) {
            recordClock.valid = true;
            recordClock.from = k.demoTime;
            recordClock.steps = 0;
        }
        recordClock.steps++;
    } else {
        k.currentClock = clockSeconds();
        step = k.currentClock - k.previousClock;
        k.previousClock = k.currentClock;
    }
    k.realDelta = step;
    k.frameCount++;
    k.frameStep = step;
    if (k.record) {
        k.demoTime = recordedFrameTime(recordClock.from, recordClock.steps, k.recordFps);
        recordClock.shown = k.demoTime;
    } else {
        k.demoTime += step;
    }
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

// A frame over SLOW_FRAME_MS names the section that drew longest in it.
static void reportSlowFrame(Uint32 frameMs, const Section* slowest, Uint32 slowestMs) {
    if (frameMs <= SLOW_FRAME_MS || !slowest) return;
    for (const ReportedSection& r : slowReported)
        if (r.section == slowest && r.type == slowest->type && r.start == slowest->start && r.end == slowest->end &&
            r.id == slowest->id)
            return;
    slowReported.push_back({slowest, slowest->type, slowest->start, slowest->end, slowest->id});
    const char* type =
        slowest->type >= 0 && slowest->type < SECTION_TYPE_COUNT ? sectionTypes[slowest->type].name : "?";
    notice("a frame took %.1f s at demo time %.2f s, %.1f s of it in section %s (%d, %f -> %f)%s; "
           "the demo will not play smoothly (reported once per section)",
           frameMs * 0.001, dkernel.demoTime, slowestMs * 0.001, type, slowest->layer, slowest->start, slowest->end,
           sectionOrigin(slowest));
}

static bool inPlayedRange(const Section* s, float from) {
    const Kernel& k = dkernel;
    return (k.demoEnd > s->start || k.demoEnd == 0) && from < s->end;
}

// ---- public: clock and loop ----

float recordedFrameTime(float from, double n, float fps) { return (float)((double)from + n / (double)fps); }

void resetTimeline() {
    Kernel& k = dkernel;
    recordClock.valid = false;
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
    Uint32 frameStarted = SDL_GetTicks();
    const Section* slowest = nullptr;
    Uint32 slowestMs = 0;
    bool started = false;   // a section started in this frame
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
            started = true;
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
            if (s->enabled) {
                Uint32 before = SDL_GetTicks();
                callEntry(s, &SectionType::render);
                Uint32 took = SDL_GetTicks() - before;
                if (!slowest || took > slowestMs) {
                    slowest = s;
                    slowestMs = took;
                }
            }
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
    if (!started) reportSlowFrame(SDL_GetTicks() - frameStarted, slowest, slowestMs);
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
