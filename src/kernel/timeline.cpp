#include "kernel/timeline.h"

// Still to be written: the frame loop.
void resetTimeline() {}
void mainLoop() {}
void runFrame() {}
void renderPass() {}
void rebuildQueues() {}
void startClock() {}
void playDemo() {}
void pauseDemo() {}
void rewindDemo() {}
void fastForwardDemo() {}
void restartDemo() {}
void setDemoStart(float) {}
void setDemoTime(float) {}
void setDemoEnd(float) {}
