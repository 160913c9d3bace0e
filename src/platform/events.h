// platform/events.h: thread-safe event layer over the SDL event queue.
// Any thread may push, the main thread polls. A mutex guards the queue; a
// pusher that finds the queue full waits on a condition variable, woken when
// the main thread takes an event and by a 10 ms timer.
#pragma once

union SDL_Event;

// 0 on success, -1 on failure (see events_error()). Counted: every successful
// call needs one events_quit; only the first creates the lock and the timer.
int events_init();
void events_quit();
// Text of the last failure: "FE: can't create a mutex", "FE: can't create a
// condition variable" or "FE: can't add a timer".
const char* events_error();
// 1 and an event when one is pending, else 0. Main thread only.
int events_poll(SDL_Event* event);
// Waits while the queue is full; 0 on success, -1 when the layer is not
// initialised, was cancelled, or SDL's queue is not running.
int events_push(SDL_Event* event);
// Wakes every waiting push and makes pushes fail until the next events_init;
// for shutting down a thread that may be waiting on a full queue.
void events_cancel();
