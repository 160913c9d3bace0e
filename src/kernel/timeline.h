// The demo clock, the frame loop and the play controls.
#pragma once

void resetTimeline();
void mainLoop();
// Takes the current tick count as the time base of the first frame.
void startClock();
