#include "sound/sound.h"

// Still to be written: the sound system.
void soundInit() {}
void soundClose() {}
void musicPause() {}
void musicResume() {}
void soundUpdate() {}
float soundCpuUsage() { return 0; }
int soundChannelsPlaying() { return 0; }
