// Cost of the music path: decoding (with resampling to the mixing rate) per second of
// music for each format, and one spectrum analysis.
//   bench_sound                 all
//   bench_sound --benchmark_filter=Decode

#include "platform/soundlib.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The mixing rate given to snd_init; decoded frames are divided by it, so 441,000 frames count as
// 10 seconds.
const int RATE = 44100;
const double SECONDS = 10;

// A file that cannot be read yields an empty string, which decodeBench reports as a skipped
// benchmark.
std::string readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Ten seconds of a two-tone chord, encoded by libsndfile.
std::string makeMusic(int format, int rate) {
    // mkstemp only reserves a unique name; the descriptor is closed so that libsndfile can open
    // the file by path, and the file is removed after it is read back. Any failure returns an
    // empty string.
    char path[] = "/tmp/vorlant-bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "";
    close(fd);
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = 2;
    info.format = format;
    SNDFILE* sf = sf_open(path, SFM_WRITE, &info);
    if (!sf) return "";
    std::vector<float> pcm((size_t)(SECONDS * rate) * 2);
    for (size_t i = 0; i < pcm.size() / 2; i++) {
        // The two tones at 220 Hz and 331 Hz peak together at 0.6, inside the float range of -1 to
        // 1; both channels carry the same sample.
        float v = 0.3f * (float)(sin(2 * M_PI * 220 * i / rate) + sin(2 * M_PI * 331 * i / rate));
        pcm[i * 2] = pcm[i * 2 + 1] = v;
    }
    sf_writef_float(sf, pcm.data(), (sf_count_t)(pcm.size() / 2));
    sf_close(sf);
    std::string bytes = readAll(path);
    remove(path);
    return bytes;
}

bool ensureLayer() {
    // The static lambda runs only on the first call, and every later call returns its result. The
    // dummy driver is chosen unless the environment already names one, so no audio device is
    // needed.
    static bool ok = [] {
        if (!getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
        return snd_init(RATE, 32, 0);
    }();
    return ok;
}

// Decodes the whole file once per iteration; the time per music second is the counter.
void decodeBench(benchmark::State& state, const std::string& bytes) {
    if (!ensureLayer() || bytes.empty()) {
        state.SkipWithError("no sound layer or no music");
        return;
    }
    SndStream* s = snd_stream_open_memory(bytes.data(), (long)bytes.size());
    if (!s) {
        state.SkipWithError("stream did not open");
        return;
    }
    std::vector<float> out(2 * 8192);
    long frames = 0;
    for (auto _ : state) {
        // Rewinding on every iteration makes each iteration decode the whole file, not just what
        // is left of it.
        snd_stream_set_time(s, 0);
        frames = 0;
        int n;
        while ((n = snd_stream_decode(s, out.data(), 8192)) > 0) frames += n;
        benchmark::DoNotOptimize(out.data());
    }
    double musicSeconds = (double)frames / RATE;
    state.counters["music_s"] = musicSeconds;
    // Processor seconds per second of music (shown with an SI prefix: 490u is 490 microseconds).
    state.counters["cpu_per_music_s"] = benchmark::Counter(
        musicSeconds * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    snd_stream_close(s);
}

void BM_DecodeWav(benchmark::State& state) {
    static std::string music = makeMusic(SF_FORMAT_WAV | SF_FORMAT_PCM_16, RATE);
    decodeBench(state, music);
}
void BM_DecodeWav48kResampled(benchmark::State& state) {
    static std::string music = makeMusic(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000);
    decodeBench(state, music);
}
void BM_DecodeFlac(benchmark::State& state) {
    static std::string music = makeMusic(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, RATE);
    decodeBench(state, music);
}
void BM_DecodeOggVorbis(benchmark::State& state) {
    static std::string music = makeMusic(SF_FORMAT_OGG | SF_FORMAT_VORBIS, RATE);
    decodeBench(state, music);
}
void BM_DecodeMp3(benchmark::State& state) {
    const char* dir = getenv("VORLANT_CONFORMANCE_DIR");
    // The static string is read only on the first call, so changing the variable later has no
    // effect; a missing file leads to a skip.
    static std::string music = readAll(std::string(dir ? dir : "/work/shared/conformance") + "/music/test.mp3");
    decodeBench(state, music);
}

// One 1024-sample analysis; the engine runs at most one per frame.
void BM_Spectrum(benchmark::State& state) {
    // The layer's result is not checked here, because the analysis below is run whether or not it
    // opened.
    ensureLayer();
    std::vector<float> samples(1024);
    for (int i = 0; i < 1024; i++) samples[i] = 0.5f * (float)sin(2 * M_PI * 37.3 * i / 1024);
    float bands[SND_SPECTRUM_BANDS];
    for (auto _ : state) {
        snd_spectrum_analyse(samples.data(), bands);
        benchmark::DoNotOptimize(bands);
    }
}

}  // namespace

BENCHMARK(BM_DecodeWav)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeWav48kResampled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFlac)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOggVorbis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMp3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Spectrum)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs after all benchmarks have finished, so the layer stays open for every decode.
    snd_close();
    return 0;
}
