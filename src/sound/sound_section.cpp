// sound/sound_section.cpp: the `sound` section: plays the music from memory, follows the
//                          demo clock and turns the spectrum into the engine-wide beat value
// Owns:     the section's private data (SoundVars) and its music file block
// Not here: set-up of the sound library (sound/sound.cpp), the library itself (platform/soundlib)
// Errors:   sectionError "1 string needed", "file '%s' not found", "file '%s' could not be read",
//           "FMod: <error text>", "sound: 3 params needed"
//
// The music follows the demo clock: it is positioned to the run time whenever the section
// starts (and the timeline restarts the section after every pause, seek by rebuild or
// restart). While playing, a jump of the demo clock that did not come from the frame
// step (a seek from the slave mode or another caller of setDemoTime) repositions the
// music at the next render; small drift is left alone.

#include "kernel/archive.h"
#include "kernel/holdings.h"
#include "kernel/kernel.h"
#include "kernel/messages.h"
#include "kernel/section.h"
#include "platform/soundlib.h"
#include "sections/catalogue.h"
#include "sections/stills.h"
#include "sections/types.h"
#include "sound/sound.h"

#include <GL/gl.h>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// ---- constants and types ----

namespace {

enum { HISTORY_SIZE = 512 };

const float DEFAULT_HISTORY_START = 0.0f;
const float DEFAULT_THRESHOLD = 1.4f;
const float DEFAULT_DECAY = 4.0f;   // beat units per second
// A clock difference beyond this (seconds) that the frame step does not explain is a seek.
const float CLOCK_JUMP = 0.01f;

struct SoundVars {
    SndStream* stream;
    int channel;                 // channel of the last start (kept for reference)
    unsigned char* fileData;     // the whole music file, read by the stream; freed with the section's holdings
    long fileSize;
    float history[HISTORY_SIZE]; // energies of the latest frames, oldest first
    float historyStart;
    float threshold;
    float decay;
    float beat;
    int historyCount;            // 1 + entries filled since init, at most 512
    // Following seeks while playing.
    float lastDemoTime;          // demo time of the last render (or init) while playing
    bool clockKnown;             // lastDemoTime is valid
    bool waitingForStart;        // a seek moved the clock before the section's start
};

SoundVars* currentVars() { return dkernel.current ? (SoundVars*)dkernel.current->vars : nullptr; }

// ---- static helpers ----

// Positions the music to `runTime` seconds (not when 0 or less) and plays it.
void startMusic(SoundVars* v, float runTime) {
    // Whole milliseconds, truncated; a clock moved absurdly far stays within an int (past the end).
    // A recording places the music to the sample, so its sound lines up with the frames.
    float ms = runTime * 1000.0f;
    bool placed = runTime <= 0 || (soundRecording() ? snd_stream_set_position(v->stream, runTime)
                                                    : snd_stream_set_time(v->stream, ms < 2147483648.0f ? (int)ms : INT_MAX));
    if (!placed) sectionError("FMod: %s", soundErrorText(snd_get_error()));
    int channel = snd_stream_play(SND_FREE_CHANNEL, v->stream);
    if (channel < 0) sectionError("FMod: %s", soundErrorText(snd_get_error()));
    v->channel = channel;
}

// Before a section error in load: the slave mode survives it and drops the section,
// freeing only the vars block.
void releaseMusic(SoundVars* v) {
    snd_stream_close(v->stream);
    v->stream = nullptr;
    free(v->fileData);
    v->fileData = nullptr;
}

// The section holdings let the music go when the section is deleted (before its vars).
void releaseMusicHolding(uintptr_t vars) { releaseMusic((SoundVars*)vars); }

// Parameters and an empty history, as every start sets them.
void resetBeat(SoundVars* v, const Section* s) {
    if (s->paramCount == 3) {
        v->historyStart = s->params[0];
        v->threshold = s->params[1];
        v->decay = s->params[2];
    } else {
        v->historyStart = DEFAULT_HISTORY_START;
        v->threshold = DEFAULT_THRESHOLD;
        v->decay = DEFAULT_DECAY;
    }
    for (int i = 0; i < HISTORY_SIZE; i++) v->history[i] = v->historyStart;
    v->historyCount = 1;
    v->beat = 0;
}

// Repositions the music when the demo clock jumped since the last render.
void followClock(SoundVars* v) {
    const Section* s = dkernel.current;
    if (dkernel.playState != PLAY_PLAYING) {
        v->clockKnown = false;
        return;
    }
    float now = dkernel.demoTime;
    // A second render at the same time (a section toggled between frames) is no jump.
    bool jumped = v->clockKnown && now != v->lastDemoTime &&
                  fabsf(now - (v->lastDemoTime + dkernel.frameStep)) > CLOCK_JUMP;
    v->lastDemoTime = now;
    v->clockKnown = true;
    if (!jumped && !v->waitingForStart) return;
    float runTime = now - s->start;
    if (runTime < 0) {
        // Moved back before the start: silent until the clock reaches it.
        if (!v->waitingForStart) snd_stream_stop(v->stream);
        v->waitingForStart = true;
        return;
    }
    v->waitingForStart = false;
    if (runTime == 0) snd_stream_stop(v->stream);   // back to the beginning
    startMusic(v, runTime);
}

void drawSpectrum(const Section* s, const float* spectrum) {
    glDisable(GL_DEPTH_TEST);
    if (s->blendOn) {
        glEnable(GL_BLEND);
        glBlendFunc(s->blendSrc, s->blendDst);
    }
    overlayBegin();
    glDisable(GL_TEXTURE_2D);
    glColor4f(1, 1, 1, 1);
    // 512 bands over the left 80 percent; a value of 1 reaches the top.
    glBegin(GL_LINES);
    for (int i = 0; i < SND_SPECTRUM_BANDS; i++) {
        glVertex2f(i / 640.0f, 0.0f);
        glVertex2f(i / 640.0f, spectrum[i]);
    }
    glEnd();
    glEnable(GL_TEXTURE_2D);
    overlayEnd();
    if (s->blendOn) glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
}

}  // namespace

// ---- public: entry points ----

namespace sound {

void preload() {}

void load() {
    if (!dkernel.sound) return;
    Section* s = dkernel.current;
    if (s->stringCount != 1) sectionError("1 string needed");
    SoundVars* v = (SoundVars*)calloc(1, sizeof(SoundVars));
    if (!v) fatalError("sound: out of memory");
    s->vars = v;

    const char* name = s->strings[0];
    ArchiveFile* f = arc_open(name);
    if (!f) sectionError("file '%s' not found", name);
    long size = arc_seek(f, 0, SEEK_END);
    arc_seek(f, 0, SEEK_SET);
    if (size < 0) {
        arc_close(f);
        sectionError("file '%s' could not be read", name);
    }
    // One spare byte so an empty file still has a block to point at.
    v->fileData = (unsigned char*)malloc((size_t)size + 1);
    if (!v->fileData) fatalError("sound: out of memory for '%s' (%ld bytes)", name, size);
    long got = 0;
    while (got < size) {
        long n = arc_read(f, v->fileData + got, size - got);
        if (n <= 0) break;
        got += n;
    }
    arc_close(f);
    if (got != size) {
        releaseMusic(v);
        sectionError("file '%s' could not be read", name);
    }
    v->fileSize = size;

    v->stream = snd_stream_open_memory(v->fileData, size);
    if (!v->stream) {
        int code = snd_get_error();
        releaseMusic(v);
        sectionError("FMod: %s", soundErrorText(code));
    }
    if (s->paramCount != 0 && s->paramCount != 3) {
        releaseMusic(v);
        sectionError("sound: 3 params needed");
    }
    // A section activated while paused is rendered before any start: give it a valid history.
    resetBeat(v, s);
    holdings_take(releaseMusicHolding, (uintptr_t)v);
}

void init() {
    if (!dkernel.sound || dkernel.playState != PLAY_PLAYING) return;
    Section* s = dkernel.current;
    SoundVars* v = currentVars();
    if (!v) return;
    startMusic(v, s->runTime);
    snd_spectrum_set_active(true);
    resetBeat(v, s);
    v->lastDemoTime = dkernel.demoTime - dkernel.frameStep;   // the render of this frame sees no jump
    v->clockKnown = true;
    v->waitingForStart = false;
}

void render() {
    if (!dkernel.sound) return;
    SoundVars* v = currentVars();
    if (!v) return;
    followClock(v);
    soundMixRecordedFrame();
    const float* spectrum = snd_get_spectrum();
    if (!spectrum) return;

    float energy = 0, total = 0;
    for (int i = 0; i < SND_SPECTRUM_BANDS; i++) energy += spectrum[i];
    for (int i = 0; i < HISTORY_SIZE; i++) total += v->history[i];
    float average = total / (float)v->historyCount;
    // Over a zero average a positive energy is an infinite ratio (a beat); no energy
    // over no average is no ratio at all and never a beat.
    float ratio = average != 0 ? energy / average : (energy > 0 ? INFINITY : NAN);
    if (ratio > v->threshold) {
        v->beat = 1;
    } else if (v->beat > 0) {
        v->beat -= v->decay * dkernel.frameStep;
        if (v->beat < 0) v->beat = 0;
    }
    dkernel.beat = v->beat;

    if (v->historyCount < HISTORY_SIZE) {
        v->history[v->historyCount - 1] = energy;
        v->historyCount++;
    } else {
        for (int i = 0; i < HISTORY_SIZE - 1; i++) v->history[i] = v->history[i + 1];
        v->history[HISTORY_SIZE - 1] = energy;
    }

    if (dkernel.debug && dkernel.timing) {
        stills_other_draw();
        drawSpectrum(dkernel.current, spectrum);
    }
}

void end() {
    if (!dkernel.sound) return;
    SoundVars* v = currentVars();
    if (v && v->stream) snd_stream_stop(v->stream);
}

}  // namespace sound
