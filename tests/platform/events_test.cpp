// The locked event layer: pushes from other threads, polls from the main thread.
#include "platform/events.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// SDL's event queue runs only with its video subsystem; the dummy driver
// needs no display.
class EventLayer : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE), 0) << SDL_GetError();
        ASSERT_EQ(events_init(), 0) << events_error();
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
        }
    }
    void TearDown() override {
        events_quit();
        SDL_Quit();
    }
};

SDL_Event userEvent(int code, intptr_t a, intptr_t b) {
    SDL_Event e;
    e.type = SDL_USEREVENT;
    e.user.code = code;
    e.user.data1 = (void*)a;
    e.user.data2 = (void*)b;
    return e;
}

}  // namespace

// Far more events than SDL's queue holds, so pushers wait for room: every
// event arrives exactly once and each thread's events stay in order.
TEST_F(EventLayer, ManyThreadsPushNoneLost) {
    const int threads = 4, perThread = 5000;
    std::vector<std::thread> pushers;
    std::atomic<int> failures{0};
    for (int t = 0; t < threads; t++) {
        pushers.emplace_back([t, &failures] {
            for (int i = 0; i < perThread; i++) {
                SDL_Event e = userEvent(7, t, i);
                if (events_push(&e) != 0) failures++;
            }
        });
    }
    std::vector<int> next(threads, 0);
    int received = 0, outOfOrder = 0, foreign = 0;
    Uint32 start = SDL_GetTicks();
    while (received < threads * perThread && SDL_GetTicks() - start < 30000) {
        SDL_Event e;
        if (!events_poll(&e)) {
            SDL_Delay(1);
            continue;
        }
        if (e.type != SDL_USEREVENT || e.user.code != 7) {
            foreign++;
            continue;
        }
        int t = (int)(intptr_t)e.user.data1, i = (int)(intptr_t)e.user.data2;
        if (t < 0 || t >= threads || i != next[t]) outOfOrder++;
        else next[t]++;
        received++;
    }
    for (std::thread& p : pushers) p.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(received, threads * perThread);
    EXPECT_EQ(outOfOrder, 0);
    for (int t = 0; t < threads; t++) EXPECT_EQ(next[t], perThread);
    SDL_Event e;
    EXPECT_EQ(events_poll(&e), 0);
}

// A thread waiting on a full queue must not hang a shutdown.
TEST_F(EventLayer, CancelReleasesAWaitingPusher) {
    SDL_Event e = userEvent(1, 0, 0);
    int pushed = 0;
    while (SDL_PeepEvents(&e, 1, SDL_ADDEVENT, 0) == 1 && pushed < 10000) pushed++;
    ASSERT_LT(pushed, 10000);
    std::atomic<int> result{1};
    std::thread waiter([&] { result = events_push(&e); });
    SDL_Delay(50);
    EXPECT_EQ(result.load(), 1) << "the push should be waiting for room";
    events_cancel();
    waiter.join();
    EXPECT_EQ(result.load(), -1);
    // A new user of the layer lifts the cancel.
    ASSERT_EQ(events_init(), 0);
    SDL_Event got;
    ASSERT_EQ(events_poll(&got), 1);
    EXPECT_EQ(events_push(&e), 0);
    events_quit();
}

// The layer is shared: a second user's quit leaves it working for the first.
TEST_F(EventLayer, InitIsCounted) {
    ASSERT_EQ(events_init(), 0);
    events_quit();
    SDL_Event e = userEvent(3, 1, 2), got;
    EXPECT_EQ(events_push(&e), 0);
    ASSERT_EQ(events_poll(&got), 1);
    EXPECT_EQ(got.user.code, 3);
}

TEST(EventLayerOff, PushWithoutInitFails) {
    SDL_Event e = userEvent(1, 0, 0);
    EXPECT_EQ(events_push(&e), -1);
}
