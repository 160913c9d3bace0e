// The section pass, the queues, the clock and the play controls, driven with
// test entry points in the registry.
#include "kernel_fixture.h"

#include "kernel/random.h"
#include "kernel/timeline.h"

#include <SDL/SDL.h>
#include <cmath>

namespace kerneltest {
std::vector<std::string> calls;
void (*onCall)(const char*) = nullptr;
}  // namespace kerneltest

using namespace kerneltest;

// Seconds ago, as the clock reads them, so the next paused frame sees realDelta = seconds.
static void clockWentBy(float seconds) { dkernel.previousClock = SDL_GetTicks() * 0.001f - seconds; }

TEST_F(FrameTest, ActivationRendersByLayerAndEqualLayersInReverseQueueOrder) {
    add("A", 0, 10, 2);
    add("B", 0, 10, 1);
    add("C", 0, 10, 3);
    add("D", 0, 10, 2);   // same layer and start as A, queued after A
    dkernel.demoTime = 1;
    rebuildQueues();
    EXPECT_EQ(readyOrder(), (Names{"A", "B", "C", "D"}));   // equal starts: script order
    renderPass();
    EXPECT_EQ(of("init"), (Names{"A", "B", "C", "D"}));
    EXPECT_EQ(of("render"), (Names{"B", "D", "A", "C"}));   // D activated after A: drawn first

    // Same layer, activated in different frames: the later one renders first.
    calls.clear();
    add("E", 1.5f, 10, 2);
    dkernel.demoTime = 1;
    rebuildQueues();
    renderPass();
    dkernel.demoTime = 2;
    calls.clear();
    renderPass();
    EXPECT_EQ(of("init"), (Names{"E"}));
    EXPECT_EQ(of("render"), (Names{"B", "E", "D", "A", "C"}));
}

TEST_F(FrameTest, RunTimeIsSetAtActivationAndAfterRender) {
    Section* a = add("A", 1, 10);
    std::vector<float> seen;
    static std::vector<float>* seenPtr;
    seenPtr = &seen;
    onCall = [](const char* entry) {
        if (!strcmp(entry, "render")) seenPtr->push_back(dkernel.current->runTime);
    };
    dkernel.demoTime = 1.25f;
    rebuildQueues();
    renderPass();
    dkernel.demoTime = 2;
    renderPass();
    EXPECT_EQ(seen, (std::vector<float>{0.25f, 0.25f}));   // render sees the previous frame's value
    EXPECT_FLOAT_EQ(a->runTime, 1.0f);
}

TEST_F(FrameTest, EndedPassedAndDisabledSections) {
    add("short", 0.22f, 0.28f);   // shorter than a frame: lies between two frames
    add("A", 0, 0.5f);
    Section* off = add("off", 0, 5);
    off->enabled = 0;
    dkernel.demoTime = 0.2f;
    rebuildQueues();
    renderPass();
    dkernel.demoTime = 0.3f;
    renderPass();
    dkernel.demoTime = 0.5f;
    renderPass();
    EXPECT_EQ(count("init", "short") + count("render", "short") + count("end", "short"), 0);
    EXPECT_FALSE(inReady(dkernel.allHead->allNext->allNext));   // "short" dropped from the queue
    EXPECT_EQ(count("render", "A"), 2);
    EXPECT_EQ(count("end", "A"), 1);                             // ended when demo time reached its end
    EXPECT_EQ(count("init", "off"), 1);
    EXPECT_EQ(count("render", "off"), 0);
    EXPECT_EQ(runOrder(), (Names{"off"}));
}

TEST_F(FrameTest, RecordingStepsAreFixedAndTheDemoEndQuitsWithoutDrawing) {
    dkernel.record = 1;
    dkernel.recordFps = 25;
    dkernel.demoEnd = 0.4f;
    add("A", 0, 100);
    rebuildQueues();
    int frames = 0;
    while (!dkernel.quitRequested && frames < 100) {
        float before = dkernel.demoTime;
        runFrame();
        if (dkernel.quitRequested) {
            EXPECT_GT(before, 0.4f);
            break;
        }
        EXPECT_NEAR(dkernel.demoTime - before, 0.04f, 1e-6);
        EXPECT_FLOAT_EQ(dkernel.frameStep, 0.04f);
        frames++;
    }
    EXPECT_TRUE(dkernel.quitRequested);
    EXPECT_EQ((int)of("render").size(), frames);   // the quitting frame draws nothing
    EXPECT_GE(frames, 10);
    EXPECT_LE(frames, 11);
    EXPECT_EQ(dkernel.frameCount, (unsigned)frames);
}

TEST_F(FrameTest, PausedFramesEndAndInitEveryFrame) {
    add("A", 2, 4);
    add("later", 5, 6);
    dkernel.demoTime = 3;
    rebuildQueues();
    pauseDemo();
    for (int i = 0; i < 3; i++) runFrame();
    EXPECT_EQ(count("init", "A"), 3);
    EXPECT_EQ(count("render", "A"), 3);
    EXPECT_EQ(count("end", "A"), 3);
    EXPECT_EQ(count("init", "later"), 0);
    EXPECT_FLOAT_EQ(dkernel.demoTime, 3);
    EXPECT_EQ(dkernel.frameStep, 0);
    EXPECT_EQ(dkernel.frameCount, 3u);
    // Back to playing: one rebuild, then play on.
    calls.clear();
    playDemo();
    EXPECT_EQ(of("end"), (Names{}));   // the paused frame's rebuild already ended it
    EXPECT_EQ(readyOrder(), (Names{"A", "later"}));
    playDemo();                         // already playing: nothing
    EXPECT_EQ(readyOrder(), (Names{"A", "later"}));
}

TEST_F(FrameTest, RewindAndFastForwardClampAndPause) {
    struct Case {
        int state;
        float demoEnd;
        float from;
        float expectTime;   // < 0: only "moved past 60"
        int expectState;
    } cases[] = {
        {PLAY_PAUSED | PLAY_REWIND, 20, 3, 1, PLAY_PAUSED},     // clamps at demo_start
        {PLAY_REWIND, 20, 3, 1, PLAY_PAUSED},                   // rewinding from play too
        {PLAY_PAUSED | PLAY_FORWARD, 20, 3, 20, PLAY_PAUSED},   // clamps at demo_end
        {PLAY_FORWARD, 0, 3, -1, PLAY_FORWARD},                 // no end: never stops
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        dkernel.demoStart = 1;
        dkernel.demoEnd = c.demoEnd;
        dkernel.demoTime = c.from;
        dkernel.playState = c.state;
        clockWentBy(6);   // ten times real speed: 60 s
        runFrame();
        if (c.expectTime >= 0) EXPECT_FLOAT_EQ(dkernel.demoTime, c.expectTime);
        else EXPECT_GT(dkernel.demoTime, 60);
        EXPECT_EQ(dkernel.playState, c.expectState);
    }
    // A short rewind moves by ten times the real delta.
    dkernel.demoEnd = 20;
    dkernel.demoTime = 10;
    dkernel.playState = PLAY_PAUSED | PLAY_REWIND;
    clockWentBy(0.5f);
    runFrame();
    EXPECT_NEAR(dkernel.demoTime, 5, 0.2);
    EXPECT_EQ(dkernel.playState, PLAY_PAUSED | PLAY_REWIND);
}

TEST_F(FrameTest, DemoEndWithLoopRestartsAndReseedsWithDebugPauses) {
    dkernel.demoStart = 0.5f;
    dkernel.demoEnd = 1;
    add("A", 0, 100);
    engineRandomSeed(0, 0);
    uint32_t first = engineRandom();
    engineRandom();

    dkernel.loop = 1;
    dkernel.demoTime = 1.5f;
    dkernel.frameCount = 40;
    rebuildQueues();
    runFrame();
    EXPECT_FALSE(dkernel.quitRequested);
    EXPECT_GE(dkernel.demoTime, 0.5f);   // restarted, then one real-time step
    EXPECT_LT(dkernel.demoTime, 1.0f);
    EXPECT_EQ(dkernel.frameCount, 1u);
    EXPECT_EQ(dkernel.playState, PLAY_PLAYING);
    EXPECT_EQ(count("render", "A"), 1);
    EXPECT_EQ(engineRandom(), first);

    dkernel.loop = 0;
    dkernel.debug = 1;
    dkernel.demoTime = 1.5f;
    runFrame();
    EXPECT_FALSE(dkernel.quitRequested);
    EXPECT_FLOAT_EQ(dkernel.demoTime, 1);
    EXPECT_EQ(dkernel.playState, PLAY_PAUSED);
    EXPECT_EQ(count("render", "A"), 2);
}

TEST_F(FrameTest, ARecordingEndsAtDemoEndAlsoWithLoopOrDebug) {
    // Looping or pausing at the end would record the same frames, or one paused
    // frame, forever.
    dkernel.record = 1;
    dkernel.demoStart = 0.5f;
    dkernel.demoEnd = 1;
    add("A", 0, 100);
    for (int mode = 0; mode < 2; mode++) {
        SCOPED_TRACE(mode == 0 ? "loop" : "debug");
        dkernel.loop = mode == 0;
        dkernel.debug = mode == 1;
        dkernel.quitRequested = false;
        dkernel.playState = PLAY_PLAYING;
        dkernel.demoTime = 1.0f;
        rebuildQueues();
        runFrame();   // the frame at demo_end itself is recorded
        EXPECT_FALSE(dkernel.quitRequested);
        runFrame();
        EXPECT_TRUE(dkernel.quitRequested);
        EXPECT_EQ(dkernel.playState, PLAY_PLAYING);
        EXPECT_GT(dkernel.demoTime, 1.0f);
    }
}

TEST_F(FrameTest, SetStartTimeAndEndClamp) {
    struct Case {
        void (*set)(float);
        float start, end, value;
        float expectStart, expectEnd, expectTime;
    } cases[] = {
        {setDemoStart, 0, 20, -1, 0, 20, 7},
        {setDemoStart, 0, 20, 25, 20, 20, 7},
        {setDemoStart, 0, 0, 25, 25, 0, 7},
        {setDemoStart, 0, 20, 5, 5, 20, 7},
        {setDemoEnd, 2, 20, -1, 2, 0, 7},
        {setDemoEnd, 2, 20, 1, 2, 2, 7},
        {setDemoEnd, 2, 20, 9, 2, 9, 7},
        {setDemoTime, 2, 20, -3, 2, 20, 0},
        {setDemoTime, 2, 20, 30, 2, 20, 30},
        // Not a number counts as 0.
        {setDemoStart, 3, 20, NAN, 0, 20, 7},
        {setDemoEnd, 2, 20, NAN, 2, 2, 7},
        {setDemoEnd, 0, 20, NAN, 0, 0, 7},
        {setDemoTime, 2, 20, NAN, 2, 20, 0},
    };
    add("A", 0, 100);
    for (const Case& c : cases) {
        dkernel.demoStart = c.start;
        dkernel.demoEnd = c.end;
        dkernel.demoTime = 7;
        c.set(c.value);
        EXPECT_EQ(dkernel.demoStart, c.expectStart);
        EXPECT_EQ(dkernel.demoEnd, c.expectEnd);
        EXPECT_EQ(dkernel.demoTime, c.expectTime);
    }
    EXPECT_EQ(readyOrder(), (Names{"A"}));   // the last seek (to 0) rebuilt them; start and end never do
}

// A seek while playing shows the sections of the new time in the next frame:
// back to one that had already run and ended, forward past one still running.
TEST_F(FrameTest, SeekWhilePlayingShowsTheNewTimeAtOnce) {
    add("early", 0, 5);
    add("late", 10, 20, 1);
    dkernel.demoTime = 12;
    rebuildQueues();
    renderPass();
    EXPECT_EQ(runOrder(), (Names{"late"}));
    calls.clear();
    setDemoTime(2);
    renderPass();
    EXPECT_EQ(of("render"), (Names{"early"}));
    EXPECT_EQ(count("end", "late"), 1);
    calls.clear();
    setDemoTime(15);
    renderPass();
    EXPECT_EQ(of("render"), (Names{"late"}));
    EXPECT_EQ(dkernel.playState, PLAY_PLAYING);
}

TEST_F(FrameTest, RebuildSchedulesFromTheDemoTimeAndEndsRunningSections) {
    add("past", 0, 1);
    add("now", 1, 5, 1);
    add("now2", 2, 6, 0);
    add("beyondEnd", 25, 30);
    add("future", 8, 9);
    dkernel.demoTime = 3;
    rebuildQueues();
    EXPECT_EQ(readyOrder(), (Names{"now", "now2", "future"}));
    renderPass();
    EXPECT_EQ(runOrder(), (Names{"now2", "now"}));
    calls.clear();
    restartDemo();   // back to demo_start 0
    EXPECT_EQ(of("end"), (Names{"now2", "now"}));
    EXPECT_EQ(readyOrder(), (Names{"past", "now", "now2", "future"}));
    EXPECT_EQ(dkernel.demoTime, 0);
    dkernel.demoEnd = 0;   // no end: everything ahead is scheduled
    rebuildQueues();
    EXPECT_EQ(readyOrder(), (Names{"past", "now", "now2", "future", "beyondEnd"}));
}

TEST(PlayStateText, FromTheBits) {
    EXPECT_STREQ(playStateText(2), "play");
    EXPECT_STREQ(playStateText(8), "play - RW");
    EXPECT_STREQ(playStateText(16), "play - FF");
    EXPECT_STREQ(playStateText(4), "paused");
    EXPECT_STREQ(playStateText(12), "paused - RW");
    EXPECT_STREQ(playStateText(20), "paused - FF");
}

TEST_F(FrameTest, RecordedFrameNShowsTheStartPlusNStepsExactly) {
    // Summing float steps drifts: from 0 at 25 frames/s, frame 250 read 9.9999924 and an
    // event at 10 s showed a frame late (at 60 frames/s from 9.4 s, also a frame late).
    struct Case {
        float fps, demoStart;
        int eventFrame;   // the frame whose time is 10 s
    } cases[] = {
        {25, 0, 250}, {25, 9.4f, 15}, {30, 9.4f, 18}, {60, 9.4f, 36}, {60, 9.6f, 24}, {30, 299.5f, -1},
    };
    dkernel.record = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE("record_fps " + std::to_string(c.fps) + " from " + std::to_string(c.demoStart));
        calls.clear();
        while (dkernel.allHead) {
            Section* s = dkernel.allHead;
            readyRemove(s);
            runRemove(s);
            unlinkAll(s);
            freeSection(s);
        }
        float eventAt = c.eventFrame >= 0 ? 10.0f : 300.0f;
        add("event", eventAt, eventAt + 1);
        dkernel.recordFps = c.fps;
        dkernel.demoStart = c.demoStart;
        dkernel.demoEnd = 0;
        resetTimeline();
        rebuildQueues();
        int frames = (int)std::lround((eventAt - c.demoStart) * c.fps);
        for (int n = 0; n < frames; n++) {
            ASSERT_EQ(dkernel.demoTime, (float)(c.demoStart + (double)n / c.fps)) << "frame " << n;
            runFrame();
        }
        EXPECT_TRUE(of("render").empty()) << "the event shows before its time";
        EXPECT_EQ(dkernel.demoTime, eventAt) << "frame " << frames;
        runFrame();
        EXPECT_EQ(of("render"), Names{"event"}) << "the event shows in frame " << frames;
    }
}

TEST_F(FrameTest, AFrameOverASecondNamesItsSlowestSectionOnce) {
    // Without debug: a script asking for seconds per frame must not go unexplained.
    Section* slow = add("slow", 0, 100, 1);
    slow->file = strdup("./data/heavy.spo");
    slow->line = 7;
    add("quick", 0, 100, 2);
    rebuildQueues();
    onCall = [](const char* entry) {
        if (!strcmp(entry, "render") && !strcmp(dkernel.current->id, "slow")) SDL_Delay(1100);
    };
    testing::internal::CaptureStderr();
    runFrame();   // the frame that starts them: the driver's first work is not counted
    std::string first = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    runFrame();
    runFrame();
    std::string later = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, "");
    EXPECT_NE(later.find("Warning: a frame took 1."), std::string::npos) << later;
    EXPECT_NE(later.find("of it in section " + std::string(sectionTypes[1].name) + " (1, 0.000000 -> 100.000000)"),
              std::string::npos)
        << later;
    EXPECT_NE(later.find("file './data/heavy.spo', line 7"), std::string::npos) << later;
    EXPECT_EQ(later.find("Warning", later.find("Warning") + 1), std::string::npos) << "once per section: " << later;
}
