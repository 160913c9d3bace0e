// Network slave mode.
#pragma once

union SDL_Event;

void networkInit();
void networkClose();
// True when the event came from the network kit (and was handled).
bool handleNetworkEvent(const SDL_Event* event);
