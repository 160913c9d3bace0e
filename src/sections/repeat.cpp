// sections/repeat.cpp: efxRepeat, which starts an inner section of another type again and again
// Owns:     the inner section record, inside the section's private data
// Errors:   sectionError "unknown section '%s'" besides the shared load checks
//
// p0 is the period between repetitions, p1 the inner section's length (a
// repetition is cut at the next period when p1 > p0), p2 the run time each
// repetition begins at. Between a repetition's end and the next start nothing
// is drawn. The inner section gets the params from p3 on, the strings from s1 on
// and all the splines.

#include "kernel/kernel.h"
#include "kernel/messages.h"
#include "kernel/section.h"
#include "sections/catalogue.h"
#include "sections/load_checks.h"
#include "sections/types.h"

#include <cmath>

// ---- module state ----

namespace {

struct RepeatVars {
    Section inner;   // shares the outer section's texts and splines, owns none of them
    float stopTime;  // demo time at which the running repetition stops (seconds)
    float offset;    // outer run time at which the running repetition began (seconds)
    int running;
};

// The inner section's start moved past every whole repetition that ended at
// or before `time` (inner start + inner duration <= time).
void skipEndedRepetitions(Section& inner, float time) {
    float d = inner.duration;
    if (!(d > 0)) return;   // a repetition of no length never ends
    if (time >= inner.start + d) {
        // Jump most of the way at once: a late first start (after a seek) must
        // not step one repetition at a time.
        double whole = std::floor(((double)time - inner.start) / d);
        if (whole > 1) inner.start = (float)(inner.start + (whole - 1) * d);
    }
    while (time >= inner.start + d) {
        float next = inner.start + d;
        if (next == inner.start) break;   // too small a step to move a float this large
        inner.start = next;
    }
}

}  // namespace

// ---- entry points ----

namespace efxRepeat {

void preload() {}

void load() {
    checkSectionCounts();
    Section* outer = dkernel.current;
    int type = findSectionType(outer->strings[0]);
    if (type < 0) sectionError("unknown section '%s'", outer->strings[0]);

    RepeatVars* v = sectionNewVars<RepeatVars>();
    Section& inner = v->inner;
    inner.type = type;
    inner.enabled = 1;
    inner.start = outer->start;
    inner.duration = outer->params[1];
    inner.end = inner.start + inner.duration;
    inner.layer = outer->layer;
    inner.blendOn = outer->blendOn;
    inner.blendSrc = outer->blendSrc;
    inner.blendDst = outer->blendDst;
    inner.alphaOn = outer->alphaOn;
    inner.alphaFunc = outer->alphaFunc;
    inner.alphaFrom = outer->alphaFrom;
    inner.alphaTo = outer->alphaTo;
    inner.runTime = outer->params[2];
    inner.paramCount = outer->paramCount - 3;
    for (int i = 0; i < inner.paramCount; i++) inner.params[i] = outer->params[i + 3];
    inner.stringCount = outer->stringCount - 1;
    for (int i = 0; i < inner.stringCount; i++) inner.strings[i] = outer->strings[i + 1];
    inner.splineCount = outer->splineCount;
    for (int i = 0; i < inner.splineCount; i++) {
        inner.splines[i] = outer->splines[i];
        inner.splineFiles[i] = outer->splineFiles[i];
        inner.splineDurations[i] = outer->splineDurations[i];
    }
    // The inner section stays the current one when its load returns.
    dkernel.current = &inner;
    if (sectionTypes[type].load) sectionTypes[type].load();
}

void init() {
    Section* outer = dkernel.current;
    RepeatVars* v = sectionVars<RepeatVars>();
    Section& inner = v->inner;
    inner.start = outer->start;
    skipEndedRepetitions(inner, dkernel.demoTime);
    inner.end = inner.start + inner.duration;
    v->running = 0;
    v->offset = 0;
}

void render() {
    Section* outer = dkernel.current;
    RepeatVars* v = sectionVars<RepeatVars>();
    Section& inner = v->inner;
    float period = outer->params[0], length = outer->params[1], firstRunTime = outer->params[2];
    EntryPoint innerInit = sectionTypes[inner.type].init;
    EntryPoint innerRender = sectionTypes[inner.type].render;

    dkernel.current = &inner;
    if (!v->running && dkernel.demoTime >= inner.start) {
        inner.runTime = firstRunTime;
        if (innerInit) innerInit();
        v->stopTime = period < length ? inner.start + period : inner.end;
        v->offset = outer->runTime;
        v->running = 1;
    }
    if (v->running) {
        inner.runTime = firstRunTime + outer->runTime - v->offset;
        if (dkernel.demoTime <= v->stopTime) {
            if (innerRender) innerRender();
        } else {
            inner.start += period;
            inner.end = inner.start + inner.duration;
            v->running = 0;
        }
    }
}

void end() {
    RepeatVars* v = sectionVars<RepeatVars>();
    dkernel.current = &v->inner;
    if (sectionTypes[v->inner.type].end) sectionTypes[v->inner.type].end();
}

}  // namespace efxRepeat
