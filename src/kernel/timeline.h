// The demo clock, the frame loop and the play controls.
#pragma once

// Demo time back to demo_start, counters cleared, engineRandom reseeded.
void resetTimeline();
// Plays until quitRequested; handles every pending event before each frame.
void mainLoop();
void runFrame();
// Ends finished sections, activates due ones, renders, records, swaps.
void renderPass();
// One renderPass that calls `capture` where a recorded frame is saved: the
// sections are drawn, the letterbox and the overlays are not yet.
void renderPassCapturing(void (*capture)());
// Ends every running section and requeues those that cover the demo time.
void rebuildQueues();
// Takes the current tick count as the time base of the first frame.
void startClock();
// The demo time of recorded frame n counted from `from` (demo_start after a
// start or restart): from + n / fps worked out in double and rounded once, so
// frame 250 at 25 frames/s shows 10 s exactly however long the recording runs.
float recordedFrameTime(float from, double n, float fps);

void playDemo();
void pauseDemo();
void rewindDemo();
void fastForwardDemo();
void restartDemo();
void setDemoStart(float seconds);
void setDemoTime(float seconds);
void setDemoEnd(float seconds);

// The play state as the timing overlay shows it ("play", "paused - FF", ...).
const char* playStateText(int playState);
