#include "platform/events.h"

#include <SDL/SDL.h>

// Still to be written: the locked layer. For now the plain SDL queue.
int events_init() { return 0; }
void events_quit() {}
const char* events_error() { return ""; }
int events_poll(SDL_Event* event) { return SDL_PollEvent(event); }
int events_push(SDL_Event* event) { return SDL_PushEvent(event); }
