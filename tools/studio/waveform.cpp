// tools/studio/waveform.cpp: the music's loudness over time, for the timeline
// Owns:     decoding through libsndfile, the peaks, one cached file
// Not here: drawing (web/studio.js)

#include "waveform.h"

#include "platform/platform.h"

#include <sndfile.h>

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
    if (platform_file_kind(path.c_str()) != PLATFORM_FILE) {
        error = "no music file " + path;
        return false;
    }
    long long size = platform_file_size(path.c_str()), time = platform_file_mtime_ns(path.c_str());
    std::lock_guard<std::mutex> g(lock);
    if (path == cachedPath && size == cachedSize && time == cachedTime) {
        out = cached;
        return true;
    }
    SF_INFO info{};
    // Opened by the platform layer, so that a UTF-8 name opens on every system.
    int fd = platform_open_read_fd(path.c_str());
    SNDFILE* f = fd >= 0 ? sf_open_fd(fd, SFM_READ, &info, 1) : nullptr;   // it closes fd, also on failure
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
    cachedSize = size;
    cachedTime = time;
    cached = w;
    out = w;
    return true;
}
