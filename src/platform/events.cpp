// platform/events.cpp: the locked event layer over SDL's event queue
// Owns:     the queue lock, the "space free" condition, the 10 ms wake timer
// Not here: what the events mean (kernel/events.cpp, remote/slave.cpp)
// Errors:   returned as -1 with a fixed text in events_error()

#include "platform/events.h"

#include <SDL/SDL.h>

#include <atomic>

// ---- module state ----

namespace {

enum { WAKE_INTERVAL_MS = 10 };

// written by: events_init/events_quit (main thread), `cancelled` also by
// events_cancel under the lock / read by: every pusher under the lock
struct EventLayer {
    SDL_mutex* lock;
    SDL_cond* spaceFree;    // signalled when the main thread takes an event
    SDL_TimerID timer;
    int users;              // events_init calls not yet matched by events_quit
    bool cancelled;         // pushes fail at once (shutdown)
    bool ownTimerSubsystem; // we started SDL's timer subsystem, so we stop it
    const char* error;
};

EventLayer fe = {nullptr, nullptr, nullptr, 0, false, false, ""};

// SDL runs a timer's callback outside its timer lock, so a callback may still
// be running when SDL_RemoveTimer returns: the condition it wakes is handed
// over here and released only once no callback holds it.
std::atomic<SDL_cond*> wakeTarget{nullptr};
std::atomic<int> wakesRunning{0};

// Runs on SDL's timer thread. SDL's own pumping can drain the queue without
// telling us, so waiting pushers look again every 10 ms.
Uint32 wakeWaiters(Uint32 interval, void*) {
    wakesRunning++;
    if (SDL_cond* c = wakeTarget.load()) SDL_CondBroadcast(c);
    wakesRunning--;
    return interval;
}

void releaseAll() {
    wakeTarget = nullptr;
    if (fe.timer) SDL_RemoveTimer(fe.timer);
    while (wakesRunning.load() > 0) SDL_Delay(1);
    if (fe.ownTimerSubsystem) SDL_QuitSubSystem(SDL_INIT_TIMER);
    if (fe.spaceFree) SDL_DestroyCond(fe.spaceFree);
    if (fe.lock) SDL_DestroyMutex(fe.lock);
    fe.timer = nullptr;
    fe.spaceFree = nullptr;
    fe.lock = nullptr;
    fe.ownTimerSubsystem = false;
}

}  // namespace

// ---- public: life ----

int events_init() {
    if (fe.users > 0) {
        fe.users++;
        fe.cancelled = false;
        return 0;
    }
    fe.cancelled = false;
    fe.lock = SDL_CreateMutex();
    if (!fe.lock) {
        fe.error = "FE: can't create a mutex";
        return -1;
    }
    fe.spaceFree = SDL_CreateCond();
    if (!fe.spaceFree) {
        releaseAll();
        fe.error = "FE: can't create a condition variable";
        return -1;
    }
    if (!SDL_WasInit(SDL_INIT_TIMER)) {
        if (SDL_InitSubSystem(SDL_INIT_TIMER) != 0) {
            releaseAll();
            fe.error = "FE: can't add a timer";
            return -1;
        }
        fe.ownTimerSubsystem = true;
    }
    wakeTarget = fe.spaceFree;
    fe.timer = SDL_AddTimer(WAKE_INTERVAL_MS, wakeWaiters, nullptr);
    if (!fe.timer) {
        releaseAll();
        fe.error = "FE: can't add a timer";
        return -1;
    }
    fe.users = 1;
    return 0;
}

void events_quit() {
    if (fe.users == 0) return;
    if (--fe.users > 0) return;
    releaseAll();
}

const char* events_error() { return fe.error; }

void events_cancel() {
    if (!fe.lock) return;
    SDL_mutexP(fe.lock);
    fe.cancelled = true;
    SDL_CondBroadcast(fe.spaceFree);
    SDL_mutexV(fe.lock);
}

// ---- public: the queue ----

int events_poll(SDL_Event* event) {
    if (!fe.lock) return SDL_PollEvent(event);
    SDL_mutexP(fe.lock);
    int got = SDL_PollEvent(event);
    SDL_mutexV(fe.lock);
    if (got) SDL_CondSignal(fe.spaceFree);
    return got;
}

int events_push(SDL_Event* event) {
    if (!fe.lock) return -1;
    int result = -1;
    SDL_mutexP(fe.lock);
    while (!fe.cancelled) {
        // SDL answers 0 when the queue is full and -1 when it is not running.
        int added = SDL_PeepEvents(event, 1, SDL_ADDEVENT, 0);
        if (added > 0) {
            result = 0;
            break;
        }
        if (added < 0) break;
        SDL_CondWait(fe.spaceFree, fe.lock);
    }
    SDL_mutexV(fe.lock);
    return result;
}
