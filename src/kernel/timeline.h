// The demo clock, the frame loop and the play controls.
#pragma once

void resetTimeline();
void mainLoop();
void runFrame();
void renderPass();
void rebuildQueues();
// Takes the current tick count as the time base of the first frame.
void startClock();

void playDemo();
void pauseDemo();
void rewindDemo();
void fastForwardDemo();
void restartDemo();
void setDemoStart(float seconds);
void setDemoTime(float seconds);
void setDemoEnd(float seconds);
