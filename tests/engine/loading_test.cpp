// The loading sequence with test entry points: what is scheduled, the order of
// the steps, the progress each redraw shows, events and quitting between steps.
#include "kernel_fixture.h"

#include "kernel/events.h"
#include "kernel/loading.h"
#include "kernel/timeline.h"
#include "sections/types.h"

#include <SDL/SDL.h>
#include <cstdio>

using namespace kerneltest;

namespace {
std::vector<float> progressAtRender;

// Records the loading progress each render shows: stepsDone over preloadTotal plus loadTotal, or 0
// before the first step, so a zero total is never divided. With 47 preloads and 5 loads, the
// render after 26 steps records 26 / 52 = 0.5.
void recordProgress(const char* entry) {
    const Kernel& k = dkernel;
    if (!strcmp(entry, "render")) {
        int total = k.preloadTotal + k.loadTotal;
        progressAtRender.push_back(k.stepsDone ? (float)k.stepsDone / total : 0.0f);
    }
}

// Every field but the event type and key symbol stays zero, so the key arrives with no modifiers.
SDL_Event keyEvent(Uint8 type, SDLKey key) {
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = type;
    e.key.keysym.sym = key;
    return e;
}
}  // namespace

class LoadingTest : public KernelTest {
protected:
    // The base SetUp runs first so the registry and kernel are reset before the progress log is
    // emptied.
    void SetUp() override {
        KernelTest::SetUp();
        progressAtRender.clear();
    }
};

// The loading screen is drawn once before any step, at progress 0, and then once after each of the
// 52 steps. That gives 53 recorded values from 0 / 52 up to 52 / 52.
TEST_F(LoadingTest, StepsRunInOrderAndTheBarGrowsOneStepPerRedraw) {
    add("old screen", 0, 0.01f, 0, 0);
    add("A", 0, 5);
    add("B", 3, 4);
    add("late", 30, 40);       // starts after demo_end
    add("edge", -1, 0);        // ends exactly at demo_start
    add("D", 19.5f, 25);
    add("screen", 0, 0.01f, 0, 0);   // parsed last: the loading screen, in range, loaded twice
    onCall = recordProgress;
    loadSections();

    std::vector<std::string> expected = {"preload:screen", "load:screen", "init:screen", "render:screen"};
    for (int row = 1; row < SECTION_TYPE_COUNT; row++) {
        expected.push_back("preload:screen");
        expected.push_back("render:screen");
    }
    for (const char* id : {"old screen", "A", "screen", "B", "D"}) {   // equal starts in script order
        expected.push_back(std::string("load:") + id);
        expected.push_back("render:screen");
    }
    expected.push_back("end:screen");
    EXPECT_EQ(calls, expected);

    EXPECT_EQ(dkernel.preloadTotal, 47);
    EXPECT_EQ(dkernel.loadTotal, 5);
    EXPECT_EQ(dkernel.stepsDone, 52);
    ASSERT_EQ(progressAtRender.size(), 1u + 52u);
    for (int i = 0; i <= 52; i++) EXPECT_FLOAT_EQ(progressAtRender[i], i / 52.0f) << i;
    EXPECT_EQ(readyOrder(), (Names{"old screen", "A", "screen", "B", "D"}));
    EXPECT_EQ(runOrder(), (Names{}));
    EXPECT_EQ(dkernel.playState, PLAY_LOADING);
}

// A section is scheduled when it overlaps the span from demoStart to demoEnd. A demoEnd of 0 means
// no end, and slave mode schedules every section. A section that ends exactly at demoStart, like
// -1 to 0, or starts exactly at demoEnd, like 20 to 21, is left out.
TEST_F(LoadingTest, WhatIsScheduled) {
    struct Case {
        float start, end, demoStart, demoEnd;
        int slave;
        bool scheduled;
    } cases[] = {
        {0, 5, 0, 20, 0, true},   {30, 40, 0, 20, 0, false}, {30, 40, 0, 0, 0, true},
        {30, 40, 0, 20, 1, true}, {-1, 0, 0, 20, 0, false},  {-1, 0.5f, 0, 20, 0, true},
        {2, 3, 5, 20, 0, false},  {20, 21, 0, 20, 0, false}, {2, 3, 5, 20, 1, true},
    };
    // One section is reused, and each case overwrites its span and the kernel limits before
    // asking.
    Section* s = add("X", 0, 0);
    for (const Case& c : cases) {
        s->start = c.start;
        s->end = c.end;
        dkernel.demoStart = c.demoStart;
        dkernel.demoEnd = c.demoEnd;
        dkernel.slave = c.slave;
        EXPECT_EQ(scheduledForLoading(s), c.scheduled) << c.start << " " << c.end << " slave " << c.slave;
    }
}

// The only section starts after demoEnd, so it is not loaded. The bar still runs from 0 to 1 over
// the 47 preloads, with one render before them.
TEST_F(LoadingTest, NoScheduledSectionsFillTheBarWithPreloadsAlone) {
    add("screen", 50, 60, 0, 0);
    onCall = recordProgress;
    loadSections();
    EXPECT_EQ(dkernel.loadTotal, 0);
    ASSERT_EQ(progressAtRender.size(), 48u);
    EXPECT_EQ(progressAtRender.front(), 0.0f);
    EXPECT_EQ(progressAtRender.back(), 1.0f);
}

// The play keys and network requests that arrive between load steps wait for
// the end of loading: the queue being walked is not rebuilt under it.
TEST_F(LoadingTest, QueueRebuildingEventsWaitUntilLoadingIsOver) {
    dkernel.debug = 1;
    add("screen", 50, 60, 0, 0);
    add("A", 0, 5);
    add("B", 1, 5);
    add("C", 2, 5);
    // The events are raised inside the load of A, between steps. Space, F3 pressed, F3 released
    // and F1 are deferred, while f toggles fps at once.
    onCall = [](const char* entry) {
        if (strcmp(entry, "load") || strcmp(dkernel.current->id, "A")) return;
        SDL_Event e = keyEvent(SDL_KEYDOWN, SDLK_SPACE);
        handleEvent(&e);
        e = keyEvent(SDL_KEYDOWN, SDLK_F3);
        handleEvent(&e);
        e = keyEvent(SDL_KEYUP, SDLK_F3);
        handleEvent(&e);
        e = keyEvent(SDL_KEYDOWN, SDLK_F1);
        handleEvent(&e);
        e = keyEvent(SDL_KEYDOWN, SDLK_f);   // harmless: acts at once
        handleEvent(&e);
    };
    loadSections();
    EXPECT_EQ(of("load"), (Names{"screen", "A", "B", "C"}));
    EXPECT_EQ(deferredEventCount(), 4);
    EXPECT_EQ(dkernel.fps, 1);
    EXPECT_EQ(dkernel.playState, PLAY_LOADING);
    EXPECT_EQ(readyOrder(), (Names{"A", "B", "C"}));

    // The main loop starts playing, then runs them in order: Space pauses, F3
    // fast-forwards from pause, its release pauses again, F1 restarts.
    onCall = nullptr;
    // Playing from time 3 means that a result of PLAY_PLAYING at time 0 can only come from the
    // deferred F1 restart, which runs last.
    dkernel.playState = PLAY_PLAYING;
    dkernel.demoTime = 3;
    handleDeferredEvents();
    EXPECT_EQ(deferredEventCount(), 0);
    EXPECT_EQ(dkernel.playState, PLAY_PLAYING);
    EXPECT_EQ(dkernel.demoTime, 0);
    // Running the deferred events does not load anything again.
    EXPECT_EQ(of("load"), (Names{"screen", "A", "B", "C"}));
}

TEST_F(LoadingTest, QuitBetweenStepsExitsWithZeroAfterTheStep) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    add("screen", 50, 60, 0, 0);
    add("A", 0, 5);
    // The quit arrives during the preload that follows two completed steps. That step still
    // finishes and draws "[drawn 3]" before the process exits.
    onCall = [](const char* entry) {
        if (!strcmp(entry, "render")) fprintf(stderr, "[drawn %d]", dkernel.stepsDone);
        if (!strcmp(entry, "preload") && dkernel.stepsDone == 2) {
            SDL_Event e;
            memset(&e, 0, sizeof e);
            e.type = SDL_QUIT;
            handleEvent(&e);
        }
    };
    // The $ anchor checks that no further render is drawn after the quitting step.
    EXPECT_EXIT(loadSections(), ::testing::ExitedWithCode(0), "\\[drawn 2\\]\\[drawn 3\\]$");
}

TEST_F(LoadingTest, MissingScreenAndBadScreenSectionsAreFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    add("A", 0, 5);
    // Without a section of type 0, loading stops with exit code 1 before any step.
    EXPECT_EXIT(loadSections(), ::testing::ExitedWithCode(1), "Error: Loading section not found");

    // The real loading type checks its counts.
    sectionTypes[0] = {"loading", loading::preload, loading::load, loading::init, loading::render, loading::end};
    // Layer 3 and the span 0 to 1 are what the error message names for this section.
    Section* s = add("screen", 0, 1, 3, 0);
    s->paramCount = 16;
    s->stringCount = 2;
    EXPECT_EXIT(loadSections(), ::testing::ExitedWithCode(1),
                "Error: loading \\(3, 0.000000 -> 1.000000\\): 17 params needed");
    // With the params now correct, the string count alone triggers the second failure.
    s->paramCount = 17;
    s->stringCount = 1;
    EXPECT_EXIT(loadSections(), ::testing::ExitedWithCode(1), "2 strings needed");
}
