// The sound system.
#pragma once

void soundInit();
void soundClose();
void musicPause();
void musicResume();
void soundUpdate();
// Figures for the timing overlay.
float soundCpuUsage();
int soundChannelsPlaying();
