// platform/soundlib.cpp: the engine's sound output layer on SDL audio, libsndfile and kissfft
// Owns:     the device state, the channel table, the decoder thread, the spectrum analyser
// Not here: error texts and the engine's use of the layer (sound/)
// Errors:   codes for snd_get_error, never a fatal report
//
// Threads and locks (system output; the file output runs everything on the main thread):
//   main thread    every snd_* call
//   mixer          SDL's audio callback: copies from the streams' ring buffers, sums,
//                  converts to 16 bits and keeps the last mixed samples for the spectrum.
//                  It takes no lock of ours, allocates nothing and touches no file.
//   decoder        decodes ahead into the ring buffer of every stream on a channel.
// `decodeLock` guards every SNDFILE, the resampler state and the channel table;
// ring positions and channel flags the mixer reads are changed only while SDL's
// audio lock is also held (lock order: decodeLock, then the audio lock).
//
// File output (recording): snd_render_until decodes and mixes exactly the frames asked
// for and appends them to a 16-bit stereo WAV written through libsndfile. The engine
// records its pictures as video/%08d.tga beside it; the two join with
//   ffmpeg -framerate 25 -i video/%08d.tga -i video/audio.wav -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest demo.mp4
// (-framerate being the demo's record_fps).

#include "platform/soundlib.h"

#include "platform/platform.h"

#include <SDL/SDL.h>
#include <kiss_fftr.h>
#include <samplerate.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

// ---- constants and types ----

namespace {

const float LAYER_VERSION = 3.75f;
const int RING_FRAMES = 1 << 16;       // stereo frames per stream, about 1.5 s ahead
const int DECODE_CHUNK = 2048;         // source frames per decoding step
const int PREFILL_FRAMES = 4096;       // decoded before a start so it begins without a gap
const int MAX_SOURCE_CHANNELS = 16;    // more than this is not music we can place in stereo
const int OUTPUT_BUFFER_FRAMES = 1024; // frames per mixer call (23 ms at 44.1 kHz)
const int MIX_BLOCK_FRAMES = 4096;     // the mixer works in blocks of at most this many
const int FFT_SIZE = 2 * SND_SPECTRUM_BANDS;
const int SPECTRUM_RING = 4 * FFT_SIZE;
const int FILE_WINDOW_HOP = FFT_SIZE / 2;   // file output: spacing of the analysis windows

struct MemoryFile {
    const unsigned char* data;
    sf_count_t length;
    sf_count_t position;
};

}  // namespace

struct SndStream {
    MemoryFile file;
    SNDFILE* sf;
    SF_INFO info;
    float* scratch;                    // DECODE_CHUNK source frames, all channels
    int scratchFrames, scratchUsed;
    float* ring;                       // RING_FRAMES stereo frames at the mixing rate
    std::atomic<uint32_t> readPos;     // frames mixed since the last reset (mixer writes)
    std::atomic<uint32_t> writePos;    // frames decoded since the last reset (decoder writes)
    std::atomic<bool> eof;             // nothing more to decode
    // At the mixing rate the source frames are copied as they are; any other
    // rate goes through libsamplerate's band-limited converter (linear
    // interpolation aliased). step: source frames per mixed frame.
    double step;
    SRC_STATE* converter;              // null at the mixing rate
    float* converterInput;             // DECODE_CHUNK stereo frames handed to the converter
    int baseMs;                        // position of ring frame 0
    int channel;                       // channel it plays on, or -1
    SndStream* next;                   // list of open streams (main thread)
};

// ---- module state ----
// written by: main thread (decoder and mixer where noted) / read by: all three

namespace {

struct Channel {
    SndStream* stream;                 // main thread, under both locks
    std::atomic<bool> paused;          // main thread
    std::atomic<bool> ended;           // mixer: the stream ran out
};

struct SoundLayer {
    bool initialised;
    bool device;                       // the SDL device is open (system output)
    int error;
    float versionOverride;
    int output;                        // selected output (0 before any selection: the system)
    std::string outputPath;            // file output: the WAV file, empty for none
    int mixRate;
    int channelCount;
    Channel channels[SND_MAX_CHANNELS];

    std::mutex decodeLock;
    std::condition_variable decodeWake;
    std::thread decoder;
    bool decoderQuit;                  // under decodeLock

    // Spectrum: the mixer appends the mono mix to specRing; the main thread
    // copies the newest FFT_SIZE samples under the audio lock.
    float specRing[SPECTRUM_RING];
    std::atomic<uint32_t> specWrite;
    uint32_t specComputedAt;
    bool specValid;
    bool spectrumActive;
    kiss_fftr_cfg fft;
    float window[FFT_SIZE];
    float fftIn[FFT_SIZE];
    kiss_fft_cpx fftOut[FFT_SIZE / 2 + 1];
    float spectrum[SND_SPECTRUM_BANDS];

    float mixBuffer[MIX_BLOCK_FRAMES * 2];   // mixer only

    // Usage: nanoseconds spent mixing and decoding, turned into a percentage
    // by snd_update over windows of a quarter second.
    std::atomic<uint64_t> busyNs;
    uint64_t usageWindowStart, usageWindowBusy;
    float cpuUsage;

    // Every open stream: the layer holds them until snd_stream_close, whoever else
    // forgets them.
    SndStream* streams;

    // File output.
    bool fileOutput;                   // initialised with SND_OUTPUT_FILE
    SNDFILE* outFile;                  // or nullptr when mixing without writing
    long long rendered;                // output frames mixed since snd_init
    long long headerAt;                // `rendered` when the header was last brought up to date
    Sint16 fileBlock[MIX_BLOCK_FRAMES * 2];
    float windowBands[SND_SPECTRUM_BANDS];
};

// Never destroyed: a process that exits without snd_close must not tear the lock and
// the thread down under a running decoder.
SoundLayer& layer = *new SoundLayer();

uint64_t nowNs() {
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- memory file for libsndfile ----

sf_count_t memLength(void* user) { return ((MemoryFile*)user)->length; }

sf_count_t memSeek(sf_count_t offset, int whence, void* user) {
    MemoryFile* f = (MemoryFile*)user;
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->position : f->length;
    sf_count_t target = base + offset;
    if (target < 0 || target > f->length) return -1;
    f->position = target;
    return target;
}

sf_count_t memRead(void* out, sf_count_t count, void* user) {
    MemoryFile* f = (MemoryFile*)user;
    if (count <= 0) return 0;
    sf_count_t left = f->length - f->position;
    if (count > left) count = left;
    memcpy(out, f->data + f->position, (size_t)count);
    f->position += count;
    return count;
}

sf_count_t memWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t memTell(void* user) { return ((MemoryFile*)user)->position; }

// ---- static helpers: decoding ----

bool fail(int code) {
    layer.error = code;
    return false;
}

// Next source frame as stereo; false at the end of the file.
bool nextSourceFrame(SndStream* s, float* out) {
    if (s->scratchUsed == s->scratchFrames) {
        sf_count_t got = sf_readf_float(s->sf, s->scratch, DECODE_CHUNK);
        if (got <= 0) return false;
        s->scratchFrames = (int)got;
        s->scratchUsed = 0;
    }
    const float* f = s->scratch + (size_t)s->scratchUsed * s->info.channels;
    s->scratchUsed++;
    out[0] = f[0];
    out[1] = s->info.channels > 1 ? f[1] : f[0];
    return true;
}

// libsamplerate asks for source frames: the next decoded chunk, as stereo.
long converterCallback(void* data, float** frames) {
    SndStream* s = (SndStream*)data;
    long n = 0;
    while (n < DECODE_CHUNK && nextSourceFrame(s, s->converterInput + n * 2)) n++;
    *frames = s->converterInput;
    return n;
}

// Resampled frames into the ring, in pieces that do not cross its end.
uint32_t convertIntoRing(SndStream* s, uint32_t w, uint32_t todo) {
    uint32_t done = 0;
    double ratio = 1.0 / s->step;
    while (done < todo) {
        uint32_t at = (w + done) & (RING_FRAMES - 1);
        uint32_t piece = todo - done;
        if (piece > RING_FRAMES - at) piece = RING_FRAMES - at;
        long got = src_callback_read(s->converter, ratio, piece, s->ring + (size_t)at * 2);
        if (got <= 0) {
            s->eof.store(true);
            break;
        }
        done += (uint32_t)got;
    }
    return done;
}

// Decodes up to `limit` frames into the ring. Caller holds decodeLock.
// Returns true when the ring still has room and the file has more.
bool fillRing(SndStream* s, int limit) {
    if (s->eof.load()) return false;
    uint32_t w = s->writePos.load(std::memory_order_relaxed);
    uint32_t room = RING_FRAMES - (w - s->readPos.load(std::memory_order_acquire));
    uint32_t todo = room < (uint32_t)limit ? room : (uint32_t)limit;
    uint32_t done = 0;
    if (s->converter) {
        done = convertIntoRing(s, w, todo);
        s->writePos.store(w + done, std::memory_order_release);
        return !s->eof.load() && done == todo && room > todo;
    }
    while (done < todo) {
        float* dst = s->ring + (size_t)((w + done) & (RING_FRAMES - 1)) * 2;
        if (!nextSourceFrame(s, dst)) {
            s->eof.store(true);
            break;
        }
        done++;
    }
    s->writePos.store(w + done, std::memory_order_release);
    return !s->eof.load() && done == todo && room > todo;
}

// Empties the ring and moves the decoder to source frame `frame`, `ms` into the file.
// Caller holds decodeLock and the audio lock (when the device is open).
bool resetStreamTo(SndStream* s, sf_count_t frame, int ms) {
    s->readPos.store(0);
    s->writePos.store(0);
    s->scratchFrames = s->scratchUsed = 0;
    if (s->converter) src_reset(s->converter);
    s->baseMs = ms;
    bool knownLength = s->info.frames > 0 && s->info.frames < ((sf_count_t)1 << 60);
    if (knownLength && frame >= s->info.frames) {
        // Past the end: the stream stays there and plays nothing.
        s->baseMs = (int)(s->info.frames * 1000 / s->info.samplerate);
        s->eof.store(true);
        return true;
    }
    s->eof.store(false);
    if (sf_seek(s->sf, frame, SEEK_SET) < 0) {
        s->eof.store(true);
        return false;
    }
    return true;
}

bool resetStream(SndStream* s, int ms) {
    return resetStreamTo(s, (sf_count_t)((double)ms * s->info.samplerate / 1000.0), ms);
}

void lockAudio() {
    if (layer.device) SDL_LockAudio();
}
void unlockAudio() {
    if (layer.device) SDL_UnlockAudio();
}

// ---- static helpers: the mixer and the decoder thread ----

void mixBlock(Sint16* out, int frames) {
    float* mix = layer.mixBuffer;
    memset(mix, 0, sizeof(float) * 2 * frames);
    for (int c = 0; c < layer.channelCount; c++) {
        Channel& ch = layer.channels[c];
        SndStream* s = ch.stream;
        if (!s || ch.paused.load(std::memory_order_relaxed) || ch.ended.load(std::memory_order_relaxed)) continue;
        uint32_t r = s->readPos.load(std::memory_order_relaxed);
        uint32_t avail = s->writePos.load(std::memory_order_acquire) - r;
        uint32_t n = avail < (uint32_t)frames ? avail : (uint32_t)frames;
        for (uint32_t i = 0; i < n; i++) {
            const float* src = s->ring + (size_t)((r + i) & (RING_FRAMES - 1)) * 2;
            mix[i * 2] += src[0];
            mix[i * 2 + 1] += src[1];
        }
        s->readPos.store(r + n, std::memory_order_release);
        if (n < (uint32_t)frames && s->eof.load(std::memory_order_acquire) &&
            s->writePos.load(std::memory_order_acquire) == r + n)
            ch.ended.store(true);
    }
    uint32_t w = layer.specWrite.load(std::memory_order_relaxed);
    for (int i = 0; i < frames; i++) {
        float l = mix[i * 2], r = mix[i * 2 + 1];
        // A damaged file may decode to samples that are not numbers, or sum to an
        // infinity: they play as silence, so the spectrum never hands NaN to the beat.
        if (!std::isfinite(l)) l = 0.0f;
        if (!std::isfinite(r)) r = 0.0f;
        layer.specRing[(w + i) % SPECTRUM_RING] = 0.5f * l + 0.5f * r;
        l = l < -1.0f ? -1.0f : l > 1.0f ? 1.0f : l;
        r = r < -1.0f ? -1.0f : r > 1.0f ? 1.0f : r;
        int li = (int)lrintf(l * 32768.0f), ri = (int)lrintf(r * 32768.0f);
        out[i * 2] = (Sint16)(li > 32767 ? 32767 : li);
        out[i * 2 + 1] = (Sint16)(ri > 32767 ? 32767 : ri);
    }
    layer.specWrite.store(w + frames, std::memory_order_release);
}

void mixerCallback(void*, Uint8* stream, int len) {
    uint64_t start = nowNs();
    Sint16* out = (Sint16*)stream;
    int frames = len / 4;
    while (frames > 0) {
        int n = frames < MIX_BLOCK_FRAMES ? frames : MIX_BLOCK_FRAMES;
        mixBlock(out, n);
        out += n * 2;
        frames -= n;
    }
    layer.busyNs.fetch_add(nowNs() - start, std::memory_order_relaxed);
}

void decoderMain() {
    std::unique_lock<std::mutex> lock(layer.decodeLock);
    while (!layer.decoderQuit) {
        uint64_t start = nowNs();
        bool more = false;
        for (int c = 0; c < layer.channelCount; c++) {
            Channel& ch = layer.channels[c];
            if (ch.stream && !ch.ended.load()) more |= fillRing(ch.stream, DECODE_CHUNK);
        }
        layer.busyNs.fetch_add(nowNs() - start, std::memory_order_relaxed);
        if (more) {
            // Let the main thread in between chunks.
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
        } else {
            layer.decodeWake.wait_for(lock, std::chrono::milliseconds(5));
        }
    }
}

void makeWindow() {
    for (int i = 0; i < FFT_SIZE; i++) layer.window[i] = 0.5f - 0.5f * cosf(2.0f * (float)M_PI * i / FFT_SIZE);
}

// Band magnitudes of the samples in layer.fftIn (overwritten).
void analyse(kiss_fftr_cfg cfg, float* bands) {
    for (int i = 0; i < FFT_SIZE; i++) layer.fftIn[i] *= layer.window[i];
    kiss_fftr(cfg, layer.fftIn, layer.fftOut);
    // A Hann-windowed sine of amplitude A peaks at A * FFT_SIZE / 4.
    const float scale = 4.0f / FFT_SIZE;
    for (int i = 0; i < SND_SPECTRUM_BANDS; i++) {
        const kiss_fft_cpx& c = layer.fftOut[i];
        float m = sqrtf(c.r * c.r + c.i * c.i) * scale;
        bands[i] = m > 1.0f ? 1.0f : m;
    }
}

// File output: analyses the FFT_SIZE frames mixed last and keeps the band-wise maximum.
void analyseFileWindow() {
    uint32_t w = layer.specWrite.load();
    for (int i = 0; i < FFT_SIZE; i++) layer.fftIn[i] = layer.specRing[(w - FFT_SIZE + i) % SPECTRUM_RING];
    analyse(layer.fft, layer.windowBands);
    for (int i = 0; i < SND_SPECTRUM_BANDS; i++)
        if (layer.windowBands[i] > layer.spectrum[i]) layer.spectrum[i] = layer.windowBands[i];
}

// File output: decodes what the next `frames` mixed frames need, for every stream that
// plays. Caller holds decodeLock.
void decodeAhead(int frames) {
    for (int c = 0; c < layer.channelCount; c++) {
        Channel& ch = layer.channels[c];
        SndStream* s = ch.stream;
        if (!s || ch.paused.load() || ch.ended.load()) continue;
        uint32_t avail = s->writePos.load() - s->readPos.load();
        if (avail < (uint32_t)frames) fillRing(s, frames - (int)avail);
    }
}

// Releases a channel's stream. Caller holds decodeLock and the audio lock.
void releaseChannel(int c) {
    Channel& ch = layer.channels[c];
    if (ch.stream) ch.stream->channel = -1;
    ch.stream = nullptr;
    ch.paused.store(false);
    ch.ended.store(false);
}

// System output: opens the SDL device, its callback paused.
bool openDevice(int mixRate) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) < 0) return fail(SND_ERR_OUTPUT_INIT);
    SDL_AudioSpec want;
    memset(&want, 0, sizeof want);
    want.freq = mixRate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = OUTPUT_BUFFER_FRAMES;
    want.callback = mixerCallback;
    // No obtained spec: SDL converts to whatever the device wants.
    if (SDL_OpenAudio(&want, nullptr) < 0) {
        bool busy = strstr(SDL_GetError(), "already opened") != nullptr;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return fail(busy ? SND_ERR_OUTPUT_BUSY : SND_ERR_OUTPUT_INIT);
    }
    layer.fft = kiss_fftr_alloc(FFT_SIZE, 0, nullptr, nullptr);
    if (!layer.fft) {
        SDL_CloseAudio();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return fail(SND_ERR_MEMORY);
    }
    return true;
}

// File output: opens the WAV file (when one is named); no device, no thread.
bool initFileOutput(int mixRate) {
    layer.outFile = nullptr;
    if (!layer.outputPath.empty()) {
        SF_INFO info = {};
        info.samplerate = mixRate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        // Opened by the platform layer, so the name may be UTF-8 on any system;
        // libsndfile closes the descriptor with the file (also when it fails).
        int fd = platform_create_fd(layer.outputPath.c_str());
        layer.outFile = fd >= 0 ? sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE) : nullptr;
        if (!layer.outFile) return fail(SND_ERR_OUTPUT_INIT);
    }
    layer.fft = kiss_fftr_alloc(FFT_SIZE, 0, nullptr, nullptr);
    if (!layer.fft) {
        if (layer.outFile) sf_close(layer.outFile);
        layer.outFile = nullptr;
        return fail(SND_ERR_MEMORY);
    }
    return true;
}

}  // namespace

// ---- public: version, output, set-up ----

float snd_get_version() { return layer.versionOverride > 0 ? layer.versionOverride : LAYER_VERSION; }
void snd_override_version(float version) { layer.versionOverride = version; }

bool snd_set_output(int outputType) {
    if (layer.initialised) return fail(SND_ERR_ALREADY_INIT);
    if (outputType != SND_OUTPUT_SYSTEM && outputType != SND_OUTPUT_FILE) return fail(SND_ERR_INVALID_PARAM);
    layer.output = outputType;
    layer.error = SND_OK;
    return true;
}

bool snd_set_output_file(const char* path) {
    if (layer.initialised) return fail(SND_ERR_ALREADY_INIT);
    layer.outputPath = path ? path : "";
    layer.error = SND_OK;
    return true;
}

int snd_get_num_drivers() { return 1; }

bool snd_set_driver(int driver) {
    if (layer.initialised) return fail(SND_ERR_ALREADY_INIT);
    if (driver != 0) return fail(SND_ERR_INVALID_PARAM);
    layer.error = SND_OK;
    return true;
}

bool snd_init(int mixRate, int channels, unsigned flags) {
    if (layer.initialised) return fail(SND_ERR_ALREADY_INIT);
    if (mixRate < 8000 || mixRate > 192000 || channels < 1 || channels > SND_MAX_CHANNELS || flags != 0)
        return fail(SND_ERR_INVALID_PARAM);
    bool file = layer.output == SND_OUTPUT_FILE;
    if (file) {
        if (!initFileOutput(mixRate)) return false;
    } else if (!openDevice(mixRate)) {
        return false;
    }
    makeWindow();
    layer.mixRate = mixRate;
    layer.channelCount = channels;
    for (int c = 0; c < SND_MAX_CHANNELS; c++) releaseChannel(c);
    memset(layer.specRing, 0, sizeof layer.specRing);
    memset(layer.spectrum, 0, sizeof layer.spectrum);
    layer.specWrite.store(0);
    layer.specValid = false;
    layer.spectrumActive = false;
    layer.busyNs.store(0);
    layer.usageWindowStart = nowNs();
    layer.usageWindowBusy = 0;
    layer.cpuUsage = 0;
    layer.fileOutput = file;
    layer.rendered = 0;
    layer.headerAt = 0;
    layer.decoderQuit = false;
    layer.initialised = true;
    layer.device = !file;
    if (!file) {
        layer.decoder = std::thread(decoderMain);
        SDL_PauseAudio(0);
    }
    layer.error = SND_OK;
    return true;
}

void snd_close() {
    if (!layer.initialised) return;
    if (layer.device) {
        {
            std::lock_guard<std::mutex> guard(layer.decodeLock);
            layer.decoderQuit = true;
        }
        layer.decodeWake.notify_all();
        layer.decoder.join();
        SDL_CloseAudio();   // the mixer has stopped once this returns
    }
    for (int c = 0; c < SND_MAX_CHANNELS; c++) {
        SndStream* s = layer.channels[c].stream;
        releaseChannel(c);
        if (s) resetStream(s, 0);
    }
    if (layer.device) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (layer.outFile) sf_close(layer.outFile);   // writes the final sizes
    layer.outFile = nullptr;
    layer.fileOutput = false;
    layer.output = SND_OUTPUT_SYSTEM;
    layer.outputPath.clear();
    kiss_fftr_free(layer.fft);
    layer.fft = nullptr;
    layer.spectrumActive = false;
    layer.device = false;
    layer.initialised = false;
}

int snd_get_error() { return layer.error; }

// ---- public: streams ----

SndStream* snd_stream_open_memory(const void* data, long length) {
    if (!layer.initialised) return fail(SND_ERR_NOT_INIT), nullptr;
    if (!data || length < 0) return fail(SND_ERR_INVALID_PARAM), nullptr;
    if (length == 0) return fail(SND_ERR_FILE_BAD), nullptr;
    SndStream* s = new SndStream();
    s->file.data = (const unsigned char*)data;
    s->file.length = length;
    s->file.position = 0;
    SF_VIRTUAL_IO io = {memLength, memSeek, memRead, memWrite, memTell};
    s->sf = sf_open_virtual(&io, SFM_READ, &s->info, &s->file);
    int code = SND_OK;
    if (!s->sf) {
        int e = sf_error(nullptr);
        code = (e == SF_ERR_UNRECOGNISED_FORMAT || e == SF_ERR_UNSUPPORTED_ENCODING) ? SND_ERR_FILE_FORMAT
                                                                                    : SND_ERR_FILE_BAD;
    } else if (s->info.channels < 1 || s->info.samplerate < 1) {
        code = SND_ERR_FILE_BAD;
    } else if (s->info.channels > MAX_SOURCE_CHANNELS) {
        code = SND_ERR_FILE_FORMAT;
    }
    if (code != SND_OK) {
        if (s->sf) sf_close(s->sf);
        delete s;
        return fail(code), nullptr;
    }
    s->scratch = new float[(size_t)DECODE_CHUNK * s->info.channels];
    s->ring = new float[(size_t)RING_FRAMES * 2];
    s->step = (double)s->info.samplerate / layer.mixRate;
    if (s->info.samplerate != layer.mixRate) {
        int error = 0;
        s->converter = src_callback_new(converterCallback, SRC_SINC_MEDIUM_QUALITY, 2, &error, s);
        if (!s->converter) {
            sf_close(s->sf);
            delete[] s->scratch;
            delete[] s->ring;
            delete s;
            return fail(SND_ERR_MEMORY), nullptr;
        }
        s->converterInput = new float[(size_t)DECODE_CHUNK * 2];
    }
    s->channel = -1;
    resetStream(s, 0);
    s->next = layer.streams;
    layer.streams = s;
    layer.error = SND_OK;
    return s;
}

void snd_stream_close(SndStream* s) {
    if (!s) return;
    snd_stream_stop(s);
    for (SndStream** p = &layer.streams; *p; p = &(*p)->next) {
        if (*p == s) {
            *p = s->next;
            break;
        }
    }
    sf_close(s->sf);
    if (s->converter) src_delete(s->converter);
    delete[] s->converterInput;
    delete[] s->scratch;
    delete[] s->ring;
    delete s;
}

bool snd_stream_set_time(SndStream* s, int ms) {
    if (!s || ms < 0) return fail(SND_ERR_INVALID_PARAM);
    std::lock_guard<std::mutex> guard(layer.decodeLock);
    lockAudio();
    // A stream that ran out has lost its channel: it needs a new start.
    if (s->channel >= 0 && layer.channels[s->channel].ended.load()) releaseChannel(s->channel);
    bool ok = resetStream(s, ms);
    if (ok) fillRing(s, PREFILL_FRAMES);
    unlockAudio();
    if (!ok) return fail(SND_ERR_FILE_BAD);
    layer.error = SND_OK;
    return true;
}

bool snd_stream_set_position(SndStream* s, double seconds) {
    if (!s || !(seconds >= 0)) return fail(SND_ERR_INVALID_PARAM);
    // Beyond what a millisecond count holds the stream is past its end anyway.
    if (seconds > 2000000.0) return snd_stream_set_time(s, 2000000000);
    std::lock_guard<std::mutex> guard(layer.decodeLock);
    lockAudio();
    if (s->channel >= 0 && layer.channels[s->channel].ended.load()) releaseChannel(s->channel);
    bool ok = resetStreamTo(s, (sf_count_t)llround(seconds * s->info.samplerate), (int)(seconds * 1000.0));
    if (ok) fillRing(s, PREFILL_FRAMES);
    unlockAudio();
    if (!ok) return fail(SND_ERR_FILE_BAD);
    layer.error = SND_OK;
    return true;
}

int snd_stream_get_time(SndStream* s) {
    if (!s) return fail(SND_ERR_INVALID_PARAM), -1;
    int rate = layer.mixRate > 0 ? layer.mixRate : 44100;
    return s->baseMs + (int)((double)s->readPos.load() * 1000.0 / rate);
}

int snd_stream_get_length_ms(SndStream* s) {
    if (!s) return fail(SND_ERR_INVALID_PARAM), -1;
    if (s->info.frames <= 0 || s->info.frames >= ((sf_count_t)1 << 60)) return 0;
    return (int)(s->info.frames * 1000 / s->info.samplerate);
}

int snd_stream_play(int channel, SndStream* s) {
    if (!layer.initialised) return fail(SND_ERR_NOT_INIT), -1;
    if (!s || channel != SND_FREE_CHANNEL) return fail(SND_ERR_INVALID_PARAM), -1;
    std::lock_guard<std::mutex> guard(layer.decodeLock);
    if (s->channel >= 0 && !layer.channels[s->channel].ended.load()) {
        layer.channels[s->channel].paused.store(false);
        layer.error = SND_OK;
        return s->channel;
    }
    int free = -1;
    for (int c = 0; c < layer.channelCount && free < 0; c++) {
        Channel& ch = layer.channels[c];
        if (!ch.stream || ch.ended.load()) free = c;
    }
    if (free < 0) return fail(SND_ERR_CHANNEL_ALLOC), -1;
    fillRing(s, PREFILL_FRAMES);
    lockAudio();
    if (s->channel >= 0) releaseChannel(s->channel);
    releaseChannel(free);
    layer.channels[free].stream = s;
    s->channel = free;
    unlockAudio();
    layer.decodeWake.notify_all();
    layer.error = SND_OK;
    return free;
}

bool snd_stream_stop(SndStream* s) {
    if (!s) return fail(SND_ERR_INVALID_PARAM);
    std::lock_guard<std::mutex> guard(layer.decodeLock);
    // Paused demos stop every frame: a stream already at its start stays as it is.
    if (s->channel < 0 && s->baseMs == 0 && s->readPos.load() == 0) {
        layer.error = SND_OK;
        return true;
    }
    lockAudio();
    if (s->channel >= 0) releaseChannel(s->channel);
    bool ok = resetStream(s, 0);
    unlockAudio();
    if (!ok) return fail(SND_ERR_FILE_BAD);
    layer.error = SND_OK;
    return true;
}

bool snd_set_paused(int channel, int paused) {
    if (!layer.initialised) return fail(SND_ERR_NOT_INIT);
    if (channel != SND_ALL_CHANNELS && (channel < 0 || channel >= layer.channelCount))
        return fail(SND_ERR_INVALID_PARAM);
    lockAudio();
    for (int c = 0; c < layer.channelCount; c++)
        if (channel == SND_ALL_CHANNELS || channel == c) layer.channels[c].paused.store(paused != 0);
    unlockAudio();
    layer.error = SND_OK;
    return true;
}

// ---- public: spectrum ----

void snd_spectrum_set_active(bool active) {
    layer.spectrumActive = active;
    layer.specValid = false;
}

void snd_spectrum_analyse(const float* samples, float* bands) {
    kiss_fftr_cfg cfg = layer.fft ? layer.fft : kiss_fftr_alloc(FFT_SIZE, 0, nullptr, nullptr);
    if (!layer.fft) makeWindow();
    for (int i = 0; i < FFT_SIZE; i++) layer.fftIn[i] = samples[i];
    analyse(cfg, bands);
    if (cfg != layer.fft) kiss_fftr_free(cfg);
}

const float* snd_get_spectrum() {
    if (!layer.initialised || !layer.spectrumActive) return nullptr;
    if (layer.fileOutput) return layer.spectrum;   // made by snd_render_until
    SDL_LockAudio();
    uint32_t w = layer.specWrite.load();
    bool fresh = !layer.specValid || w != layer.specComputedAt;
    if (fresh) {
        for (int i = 0; i < FFT_SIZE; i++)
            layer.fftIn[i] = layer.specRing[(w - FFT_SIZE + i + SPECTRUM_RING) % SPECTRUM_RING];
    }
    SDL_UnlockAudio();
    if (fresh) {
        analyse(layer.fft, layer.spectrum);
        layer.specComputedAt = w;
        layer.specValid = true;
    }
    return layer.spectrum;
}

// ---- public: file output ----

bool snd_render_until(long long frame) {
    if (!layer.initialised || !layer.fileOutput) return fail(SND_ERR_NOT_INIT);
    layer.error = SND_OK;
    if (frame <= layer.rendered) return true;
    uint64_t started = nowNs();
    std::lock_guard<std::mutex> guard(layer.decodeLock);
    // Windows end at `frame` and every hop before it, the first one still holding a
    // frame of this call; they are analysed as the mixing reaches their ends.
    long long nextWindowEnd = frame - (frame - layer.rendered - 1) / FILE_WINDOW_HOP * FILE_WINDOW_HOP;
    memset(layer.spectrum, 0, sizeof layer.spectrum);
    bool written = true;
    while (layer.rendered < frame) {
        long long n = frame - layer.rendered;
        if (n > nextWindowEnd - layer.rendered) n = nextWindowEnd - layer.rendered;
        if (n > MIX_BLOCK_FRAMES) n = MIX_BLOCK_FRAMES;
        decodeAhead((int)n);
        mixBlock(layer.fileBlock, (int)n);
        if (layer.outFile && sf_writef_short(layer.outFile, layer.fileBlock, n) != n) written = false;
        layer.rendered += n;
        if (layer.rendered == nextWindowEnd) {
            analyseFileWindow();
            nextWindowEnd += FILE_WINDOW_HOP;
        }
        if (layer.outFile && layer.rendered - layer.headerAt >= layer.mixRate) {
            sf_command(layer.outFile, SFC_UPDATE_HEADER_NOW, nullptr, 0);
            layer.headerAt = layer.rendered;
        }
    }
    layer.busyNs.fetch_add(nowNs() - started, std::memory_order_relaxed);
    if (!written) return fail(SND_ERR_OUTPUT_INIT);
    return true;
}

long long snd_rendered_frames() { return layer.fileOutput ? layer.rendered : 0; }

// ---- public: housekeeping and figures ----

void snd_update() {
    if (!layer.initialised) return;
    uint64_t now = nowNs();
    uint64_t elapsed = now - layer.usageWindowStart;
    if (elapsed >= 250000000ull) {
        uint64_t busy = layer.busyNs.load();
        layer.cpuUsage = (float)((double)(busy - layer.usageWindowBusy) * 100.0 / (double)elapsed);
        layer.usageWindowBusy = busy;
        layer.usageWindowStart = now;
    }
    layer.decodeWake.notify_all();
}

float snd_get_cpu_usage() { return layer.initialised ? layer.cpuUsage : 0.0f; }

int snd_get_channels_playing() {
    if (!layer.initialised) return 0;
    int n = 0;
    lockAudio();
    for (int c = 0; c < layer.channelCount; c++) {
        const Channel& ch = layer.channels[c];
        if (ch.stream && !ch.paused.load() && !ch.ended.load()) n++;
    }
    unlockAudio();
    return n;
}

// ---- public: tests and benchmarks ----

int snd_stream_decode(SndStream* s, float* out, int frames) {
    if (!s || !out || frames < 0 || s->channel >= 0) return fail(SND_ERR_INVALID_PARAM), -1;
    std::lock_guard<std::mutex> guard(layer.decodeLock);
    int done = 0;
    while (done < frames) {
        fillRing(s, frames - done < RING_FRAMES ? frames - done : RING_FRAMES);
        uint32_t r = s->readPos.load();
        uint32_t avail = s->writePos.load() - r;
        if (avail == 0) break;
        if (avail > (uint32_t)(frames - done)) avail = (uint32_t)(frames - done);
        for (uint32_t i = 0; i < avail; i++) {
            const float* src = s->ring + (size_t)((r + i) & (RING_FRAMES - 1)) * 2;
            out[(done + i) * 2] = src[0];
            out[(done + i) * 2 + 1] = src[1];
        }
        s->readPos.store(r + avail);
        done += (int)avail;
    }
    layer.error = SND_OK;
    return done;
}

int snd_open_streams() {
    int n = 0;
    for (const SndStream* s = layer.streams; s; s = s->next) n++;
    return n;
}
