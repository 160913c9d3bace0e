// A small demo in memory for the request tests: sections a, b, c of one test
// type whose entry points count their calls.
#pragma once

#include "kernel/kernel.h"
#include "kernel/messages.h"
#include "kernel/section.h"
#include "kernel/timeline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace remotetest {

// Row of sectionTypes that SetUp fills with counting entry points and TearDown restores from
// savedRow.
enum { TEST_TYPE = 22 };

// How many times each entry point ran for one section id.
struct Calls {
    int preload = 0, load = 0, init = 0, render = 0, end = 0;
};

inline std::map<std::string, Calls>& calls() {
    // One map for the whole test program, keyed by the id current at the call; SetUp clears it,
    // and operator[] makes a zeroed entry on first use.
    static std::map<std::string, Calls> c;
    return c;
}

// Calls made while no section is current are counted under "?".
inline std::string currentId() { return dkernel.current ? dkernel.current->id : "?"; }

class Demo : public ::testing::Test {
protected:
    SectionType savedRow;

    void SetUp() override {
        // Copied before the row is overwritten, so TearDown can put the real entry points back for
        // later tests.
        savedRow = sectionTypes[TEST_TYPE];
        sectionTypes[TEST_TYPE].preload = [] { calls()[currentId()].preload++; };
        sectionTypes[TEST_TYPE].load = [] {
            calls()[currentId()].load++;
            if (currentId() == "bad") sectionError("refuses to load");
        };
        sectionTypes[TEST_TYPE].init = [] { calls()[currentId()].init++; };
        sectionTypes[TEST_TYPE].render = [] { calls()[currentId()].render++; };
        sectionTypes[TEST_TYPE].end = [] { calls()[currentId()].end++; };
        calls().clear();
        // Drops whatever lists the last test left; inside this fixture TearDown has already freed
        // their sections.
        dkernel.allHead = dkernel.readyHead = dkernel.runHead = dkernel.current = nullptr;
        dkernel.sound = 0;
        dkernel.debug = 0;
        dkernel.slave = 0;
        dkernel.record = 0;
        dkernel.demoStart = 0;
        dkernel.demoEnd = 0;
        // Every reply in the request tests echoes these three values, formatted as 60.000000, 2
        // and 12.500000.
        dkernel.playState = 2;
        dkernel.demoTime = 12.5f;
        dkernel.framesPerSecond = 60.0f;
        // Parsed newest first: the list reads c, b, a.
        add("a", 0, 20, 0);
        // At demo time 12.5 all three spans (0-20, 5-15, 10-30) hold the time, so activate runs a,
        // b and c.
        add("b", 5, 15, 1);
        add("c", 10, 30, 2);
    }

    void TearDown() override {
        // The queues are emptied before the sections are freed, so no queue keeps a pointer into a
        // freed record.
        readyClear();
        runClear();
        while (Section* s = dkernel.allHead) {
            unlinkAll(s);
            freeSection(s);
        }
        dkernel.current = nullptr;
        sectionTypes[TEST_TYPE] = savedRow;
    }

    Section* add(const char* id, float start, float end, int layer) {
        Section* s = newSection();
        snprintf(s->id, sizeof s->id, "%s", id);
        s->type = TEST_TYPE;
        s->start = start;
        s->end = end;
        s->duration = end - start;
        s->layer = layer;
        return s;
    }

    // Schedules and activates as the frame loop does, without drawing.
    void activate() {
        rebuildQueues();
        // next is saved before readyRemove unlinks s. A section whose end has already passed is
        // dropped; the others run with runTime = demoTime - start, for b 12.5 - 5 = 7.5.
        for (Section* s = dkernel.readyHead; s && s->start <= dkernel.demoTime;) {
            Section* next = s->readyNext;
            readyRemove(s);
            if (dkernel.demoTime < s->end) {
                s->runTime = dkernel.demoTime - s->start;
                runInsert(s);
            }
            s = next;
        }
    }

    bool running(const char* id) {
        for (Section* s = dkernel.runHead; s; s = s->runNext)
            if (strcmp(s->id, id) == 0) return true;
        return false;
    }

    bool queued(const char* id) {
        for (Section* s = dkernel.readyHead; s; s = s->readyNext)
            if (strcmp(s->id, id) == 0) return true;
        return false;
    }

    Section* find(const char* id) {
        for (Section* s = dkernel.allHead; s; s = s->allNext)
            if (strcmp(s->id, id) == 0) return s;
        return nullptr;
    }

    int sectionCount() {
        int n = 0;
        for (Section* s = dkernel.allHead; s; s = s->allNext) n++;
        return n;
    }
};

}  // namespace remotetest
