#include "sound/sound.h"

// Still to be written: the sound system.
void soundInit() {}
void soundClose() {}
