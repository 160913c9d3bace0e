#include "kernel/events.h"

// Still to be written: key handling.
void handleEvent(const SDL_Event*) {}
