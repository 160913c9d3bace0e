// sound/sound.h: the sound system the kernel drives
// Everything here acts only when the kernel's `sound` key is on; the callers check it.
#pragma once

// Sets the sound library up at 44100 Hz with 32 channels; fatal error when it cannot.
void soundInit();
// Shuts it down; streams opened by sections stay usable after the next soundInit.
void soundClose();
// Pause or resume every channel at once (the playback controls).
void musicPause();
void musicResume();
// Once at the end of every frame (after the frame count has moved on).
void soundUpdate();
// While recording: mixes the music of the frame being drawn (number dkernel.frameCount),
// once; later calls in the same frame do nothing. Nothing when not recording.
void soundMixRecordedFrame();
// Set up for recording (`record` at soundInit): no device, frames mixed on request.
bool soundRecording();
// Text of a sound library error code.
const char* soundErrorText(int code);
// Figures for the timing overlay.
float soundCpuUsage();
int soundChannelsPlaying();
// Where a recording writes its sound (default "video/audio.wav"); call before soundInit.
void soundSetRecordFile(const char* path);
const char* soundRecordFilePath();
