// tools/studio/waveform.cpp: the music's loudness over time, for the timeline
// Owns:     decoding through libsndfile, the peaks, one cached file
// Not here: drawing (web/studio.js)

#include "waveform.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <cmath>
#include <mutex>

// ---- module state ----

namespace {

const double LONGEST = 3 * 3600;  // seconds of music read at most

std::mutex lock;
std::string cachedPath;
long long cachedSize = -1, cachedTime = -1;
Waveform cached;

}  // namespace

// ---- public ----

bool wave_read(const std::string& path, Waveform& out, std::string& error) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "no music file " + path;
        return false;
    }
    std::lock_guard<std::mutex> g(lock);
    if (path == cachedPath && st.st_size == cachedSize && (long long)st.st_mtime == cachedTime) {
        out = cached;
        return true;
    }
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        error = std::string("cannot read the music: ") + sf_strerror(nullptr);
        return false;
    }
    if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0) {
        sf_close(f);
        error = "the music file has no sound";
        return false;
    }
    Waveform w;
    long long frames = std::min<long long>(info.frames, (long long)(LONGEST * info.samplerate));
    w.seconds = (double)frames / info.samplerate;
    long long slice = std::max<long long>(1, info.samplerate / w.perSecond);
    std::vector<float> buffer((size_t)(slice * info.channels));
    for (long long done = 0; done < frames;) {
        sf_count_t want = (sf_count_t)std::min(slice, frames - done);
        sf_count_t got = sf_readf_float(f, buffer.data(), want);
        if (got <= 0) break;
        float peak = 0;
        for (sf_count_t i = 0; i < got * info.channels; i++) peak = std::max(peak, std::fabs(buffer[(size_t)i]));
        w.peaks.push_back((unsigned char)std::lround(std::min(1.0f, peak) * 255));
        done += got;
    }
    sf_close(f);
    cachedPath = path;
    cachedSize = st.st_size;
    cachedTime = (long long)st.st_mtime;
    cached = w;
    out = w;
    return true;
}
