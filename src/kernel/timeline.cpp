#include "kernel/timeline.h"

// Still to be written: the frame loop.
void resetTimeline() {}
void mainLoop() {}
void startClock() {}
