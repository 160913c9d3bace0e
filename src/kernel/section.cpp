/*
 * Creates and frees sections and keeps three doubly linked lists headed in dkernel: all sections,
 * the ready queue by start and the run list by layer. A section is on the ready or run list when
 * it has a previous link or heads that list, so removal and clearing null both links. callEntry
 * makes a section current before calling an entry point of its type.
 */
#include "kernel/section.h"

#include "animation/spline.h"
#include "kernel/kernel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

Section* newSection() {
    // Zero filling leaves every link null, so the section starts on neither the ready nor the run
    // list.
    Section* s = (Section*)calloc(1, sizeof(Section));
    s->enabled = 1;
    s->allNext = dkernel.allHead;
    if (dkernel.allHead) dkernel.allHead->allPrev = s;
    dkernel.allHead = s;
    return s;
}

void unlinkAll(Section* s) {
    if (s->allPrev) s->allPrev->allNext = s->allNext;
    else if (dkernel.allHead == s) dkernel.allHead = s->allNext;
    if (s->allNext) s->allNext->allPrev = s->allPrev;
    s->allNext = s->allPrev = nullptr;
}

void freeSection(Section* s) {
    if (!s) return;
    for (int i = 0; i < s->stringCount; i++) free(s->strings[i]);
    for (int i = 0; i < s->splineCount; i++) {
        free(s->splineFiles[i]);
        spline_free(s->splines[i]);
    }
    free(s->vars);
    free(s->file);
    free(s);
}

void readyClear() {
    Section* s = dkernel.readyHead;
    while (s) {
        Section* next = s->readyNext;
        // Each section's links are nulled, or inReady would still see a stale previous link.
        s->readyNext = s->readyPrev = nullptr;
        s = next;
    }
    dkernel.readyHead = nullptr;
}

bool inReady(const Section* s) { return s->readyPrev || dkernel.readyHead == s; }
bool inRun(const Section* s) { return s->runPrev || dkernel.runHead == s; }

void readyInsert(Section* s) {
    Section* prev = nullptr;
    Section* at = dkernel.readyHead;
    // Equal starts go new first: a new start 2 into 1, 2, 3 lands before the old 2.
    while (at && at->start < s->start) {
        prev = at;
        at = at->readyNext;
    }
    s->readyPrev = prev;
    s->readyNext = at;
    if (at) at->readyPrev = s;
    if (prev) prev->readyNext = s;
    else dkernel.readyHead = s;
}

void readyRemove(Section* s) {
    if (!inReady(s)) return;
    if (s->readyPrev) s->readyPrev->readyNext = s->readyNext;
    else dkernel.readyHead = s->readyNext;
    if (s->readyNext) s->readyNext->readyPrev = s->readyPrev;
    s->readyNext = s->readyPrev = nullptr;
}

void runClear() {
    Section* s = dkernel.runHead;
    while (s) {
        Section* next = s->runNext;
        s->runNext = s->runPrev = nullptr;
        s = next;
    }
    dkernel.runHead = nullptr;
}

void runInsert(Section* s) {
    Section* prev = nullptr;
    Section* at = dkernel.runHead;
    while (at && at->layer < s->layer) {
        prev = at;
        at = at->runNext;
    }
    s->runPrev = prev;
    s->runNext = at;
    if (at) at->runPrev = s;
    if (prev) prev->runNext = s;
    else dkernel.runHead = s;
}

void runRemove(Section* s) {
    if (!inRun(s)) return;
    if (s->runPrev) s->runPrev->runNext = s->runNext;
    else dkernel.runHead = s->runNext;
    if (s->runNext) s->runNext->runPrev = s->runPrev;
    s->runNext = s->runPrev = nullptr;
}

void callEntry(Section* s, EntryPoint SectionType::*which) {
    dkernel.current = s;
    // The member pointer picks the entry; a null entry is skipped, but the section is made current
    // anyway.
    EntryPoint e = sectionTypes[s->type].*which;
    if (e) e();
}

const char* sectionOrigin(const Section* s, bool withId) {
    // One static buffer: each call overwrites the text the last one returned.
    static char text[1024];
    text[0] = 0;
    if (!s) return text;
    bool id = withId && s->id[0];
    bool file = s->file && s->file[0];
    if (id && file) snprintf(text, sizeof text, " (section '%s', file '%s', line %d)", s->id, s->file, s->line);
    else if (file) snprintf(text, sizeof text, " (file '%s', line %d)", s->file, s->line);
    return text;
}
