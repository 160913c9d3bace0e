// The event handler: keys, the window, and network events.
#pragma once

union SDL_Event;

void handleEvent(const SDL_Event* event);
