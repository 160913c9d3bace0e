// tools/studio/waveform.h: the music's loudness over time, for the timeline
// Owns:     reading a sound file (libsndfile) into peaks per hundredth of a second, the cache
// Not here: which file is the music (project.cpp), drawing (web/studio.js)
#pragma once

#include <string>
#include <vector>

struct Waveform {
    int perSecond = 100;
    std::vector<unsigned char> peaks;  // 0..255: the loudest sample of each slice
    double seconds = 0;
};

// The peaks of the sound file at `path`; cached while its size and time stay.
bool wave_read(const std::string& path, Waveform& out, std::string& error);
