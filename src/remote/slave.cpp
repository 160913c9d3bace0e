#include "remote/slave.h"

// Still to be written: the slave mode.
void networkInit() {}
void networkClose() {}
bool handleNetworkEvent(const SDL_Event*) { return false; }
