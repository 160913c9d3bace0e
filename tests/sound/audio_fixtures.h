// Test fixtures for the sound tests: music files made with libsndfile, and the
// device set-up for SDL's dummy and disk drivers.
#pragma once

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/engine_run.h"

namespace audiotest {

const int RATE = 44100;

// Encodes interleaved samples with libsndfile (through a temporary file) and returns the file's bytes.
inline std::string encode(int format, int rate, int channels, const std::vector<float>& samples) {
    std::string path = testsupport::makeTempDir("vorlant-audio") + "/audio";
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!sf) return "";
    sf_writef_float(sf, samples.data(), (sf_count_t)(samples.size() / channels));
    sf_close(sf);
    return testsupport::readFile(path);
}

// 16-bit PCM WAV written from shorts, so every sample survives decoding exactly.
inline std::string encodeWav16(int rate, int channels, const std::vector<short>& samples) {
    std::string path = testsupport::makeTempDir("vorlant-audio") + "/audio.wav";
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!sf) return "";
    sf_writef_short(sf, samples.data(), (sf_count_t)(samples.size() / channels));
    sf_close(sf);
    return testsupport::readFile(path);
}

inline std::vector<float> sine(double hz, float amplitude, double seconds, int rate = RATE, int channels = 1) {
    size_t frames = (size_t)(seconds * rate);
    std::vector<float> out(frames * channels);
    for (size_t i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++) out[i * channels + c] = amplitude * (float)sin(2 * M_PI * hz * i / rate);
    return out;
}

// Mono ramp whose frame n holds (n % 30000) + 1: never silent, and every frame tells its position.
const int RAMP_PERIOD = 30000;
inline short rampValue(long frame) { return (short)(frame % RAMP_PERIOD + 1); }
inline std::string rampWav(double seconds) {
    std::vector<short> s((size_t)(seconds * RATE));
    for (size_t i = 0; i < s.size(); i++) s[i] = rampValue((long)i);
    return encodeWav16(RATE, 1, s);
}

// Silence with a 5 ms full-scale click at the start of every second.
inline std::string clickWav(double seconds) {
    std::vector<short> s((size_t)(seconds * RATE), 0);
    for (size_t i = 0; i < s.size(); i++)
        if (i % RATE < (size_t)(RATE / 200)) s[i] = (i % 2) ? 30000 : -30000;
    return encodeWav16(RATE, 1, s);
}

// Music files from other projects, with facts from independent tools (may be absent).
inline std::string conformanceMusic(const char* name) {
    const char* dir = getenv("VORLANT_CONFORMANCE_DIR");
    return std::string(dir ? dir : "/work/shared/conformance") + "/music/" + name;
}

inline void useDummyDriver() {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

// The disk driver at real-time pace; returns the file the output goes to.
inline std::string useDiskDriver() {
    std::string path = testsupport::makeTempDir("vorlant-disk") + "/out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "23", 1);
    return path;
}

// The left channel of a captured 16-bit stereo output.
inline std::vector<short> readCaptureLeft(const std::string& path, std::vector<short>* right = nullptr) {
    std::string raw = testsupport::readFile(path);
    std::vector<short> left(raw.size() / 4);
    if (right) right->resize(left.size());
    const short* p = (const short*)raw.data();
    for (size_t i = 0; i < left.size(); i++) {
        left[i] = p[i * 2];
        if (right) (*right)[i] = p[i * 2 + 1];
    }
    return left;
}

// A captured ramp cut into pieces that each continue the ramp without a skip or a
// repeat; silence inside a piece (a pause) is allowed and counted.
struct RampPiece {
    short firstValue;
    size_t start;      // index of its first sample in the capture
    size_t length;     // non-silent samples
    size_t silence;    // silent samples between its first and last
};
inline std::vector<RampPiece> rampPieces(const std::vector<short>& s) {
    std::vector<RampPiece> pieces;
    short prev = 0;
    size_t zeros = 0;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == 0) {
            zeros++;
            continue;
        }
        bool continues = !pieces.empty() && s[i] == (prev == RAMP_PERIOD ? 1 : prev + 1);
        if (continues) {
            pieces.back().length++;
            pieces.back().silence += zeros;
        } else {
            pieces.push_back({s[i], i, 1, 0});
        }
        zeros = 0;
        prev = s[i];
    }
    return pieces;
}

}  // namespace audiotest
