// The sound system.
#pragma once

void soundInit();
void soundClose();
