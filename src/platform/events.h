// Thread-safe event layer over the SDL event queue: any thread may push,
// the main thread polls.
#pragma once

union SDL_Event;

// 0 on success, -1 on failure (see events_error()).
int events_init();
void events_quit();
const char* events_error();
// 1 and an event when one is pending, else 0.
int events_poll(SDL_Event* event);
// Waits while the queue is full; 0 on success, -1 on failure.
int events_push(SDL_Event* event);
