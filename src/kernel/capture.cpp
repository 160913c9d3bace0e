// kernel/capture.cpp: screenshots, recorded frames, the TGA writer, the benchmark score
// Owns:     the capture buffers (kept between captures so recording does not
//           allocate a frame's worth of memory every frame); the recording options
//           of the command line, their start-up checks and the progress line
// Not here: when frames are recorded (timeline.cpp), the S key (events.cpp)
// Errors:   fatalError for a recording that could not end or does not fit on disk,
//           for bad recording options and for a raw frame output that closes early
//
// Recording options follow the demo folder on the command line:
//   vorlant DIR [--record] [--record-fps F] [--size WxH] [--frames N]
//               [--raw-frames PATH] [--audio-out PATH]
// --frames N stops any run after N frames (a recording with demo_end 0 needs it);
// --raw-frames writes each recorded frame as width x height x 3 bytes of RGB,
// rows bottom to top, to PATH (a FIFO or /dev/fd/N) instead of TGA files.

#include "kernel/capture.h"

#include "graphics/video_settings.h"
#include "kernel/kernel.h"
#include "kernel/messages.h"
#include "platform/platform.h"
#include "sound/sound.h"

#include <GL/gl.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// ---- module state ----

namespace {
std::vector<unsigned char> framePixels;   // the window read back, RGB rows bottom-up
std::vector<unsigned char> packetBuffer;  // compressed output waiting to be written
char screenshotName[32];

const int MAX_PACKET = 127;

const int AUDIO_BYTES_PER_SECOND = 44100 * 4;   // the recording's 16-bit stereo WAV
const double PLAIN_PROGRESS_SECONDS = 10;        // between progress lines when stderr is no terminal

// The recording options and the progress line.
// written by: checkRecordingSettings, recordFrame / read by: recordFrame, recordingComplete
struct Recording {
    unsigned long long frameLimit = 0;   // --frames; 0: none
    std::string rawPath;                 // --raw-frames; empty: TGA files
    int rawFd = -1;
    unsigned long long expectedFrames = 0;
    double startedAt = -1;               // monotonic seconds at the first recorded frame
    double lastLineAt = 0;
    bool terminal = false;
    bool finished = false;
};
Recording rec;
}  // namespace

// ---- static helpers ----

static bool samePixel(const unsigned char* a, const unsigned char* b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

static void putPixelBgr(std::vector<unsigned char>& out, const unsigned char* rgb) {
    out.push_back(rgb[2]);
    out.push_back(rgb[1]);
    out.push_back(rgb[0]);
}

// Run-length packets over the whole pixel stream; packets may cross rows.
static void writeCompressed(FILE* f, const unsigned char* pixels, size_t count, size_t rowBytes) {
    std::vector<unsigned char>& out = packetBuffer;
    out.clear();
    out.reserve(rowBytes + 1 + MAX_PACKET * 3);
    size_t i = 0;
    while (i < count) {
        const unsigned char* p = pixels + i * 3;
        if (i + 1 < count && samePixel(p, p + 3)) {
            size_t n = 2;
            while (n < MAX_PACKET && i + n < count && samePixel(p, pixels + (i + n) * 3)) n++;
            out.push_back((unsigned char)(0x80 + (n - 1)));
            putPixelBgr(out, p);
            i += n;
        } else {
            size_t n = 1;
            while (n < MAX_PACKET && i + n < count) {
                const unsigned char* q = pixels + (i + n) * 3;
                if (i + n + 1 < count && samePixel(q, q + 3)) break;   // a run starts here
                n++;
            }
            out.push_back((unsigned char)(n - 1));
            for (size_t k = 0; k < n; k++) putPixelBgr(out, pixels + (i + k) * 3);
            i += n;
        }
        if (out.size() > rowBytes) {
            fwrite(out.data(), 1, out.size(), f);
            out.clear();
        }
    }
    if (!out.empty()) fwrite(out.data(), 1, out.size(), f);
}

// Reads the whole window as RGB bytes into the kept buffer.
static unsigned char* readWindow(int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    framePixels.resize((size_t)width * height * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, framePixels.data());
    return framePixels.data();
}

static double monotonicSeconds() { return platform_monotonic_seconds(); }

static bool parseCount(const char* text, unsigned long long& out) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 10);
    if (errno || end == text || *end || text[0] == '-' || v == 0) return false;
    out = v;
    return true;
}

// The options after the demo folder (dkernel.argv[2] on). Options of other
// modules are left alone.
static void readRecordingOptions() {
    Kernel& k = dkernel;
    for (int i = 2; i < k.argc; i++) {
        const char* a = k.argv[i];
        const char* value = i + 1 < k.argc ? k.argv[i + 1] : nullptr;
        bool takesValue = !strcmp(a, "--record-fps") || !strcmp(a, "--size") || !strcmp(a, "--frames") ||
                          !strcmp(a, "--raw-frames") || !strcmp(a, "--audio-out");
        if (takesValue && !value) fatalError("%s needs a value", a);
        if (!strcmp(a, "--record")) {
            k.record = 1;
        } else if (!strcmp(a, "--record-fps")) {
            char* end = nullptr;
            double fps = strtod(value, &end);
            if (end == value || *end) fatalError("--record-fps: '%s' is not a number", value);
            k.recordFps = (float)fps;
        } else if (!strcmp(a, "--size")) {
            int w = 0, h = 0;
            char extra;
            if (sscanf(value, "%dx%d%c", &w, &h, &extra) != 2 || w < 16 || h < 16 || w > 16384 || h > 16384)
                fatalError("--size: '%s' is not a size WxH from 16x16 to 16384x16384", value);
            dvideo.width = w;
            dvideo.height = h;
        } else if (!strcmp(a, "--frames")) {
            if (!parseCount(value, rec.frameLimit)) fatalError("--frames: '%s' is not a frame count above 0", value);
        } else if (!strcmp(a, "--raw-frames")) {
            rec.rawPath = value;
        } else if (!strcmp(a, "--audio-out")) {
            soundSetRecordFile(value);
        }
        if (takesValue) i++;
    }
}

// The free bytes of the file system holding `path`'s folder (or of "." when the
// folder does not exist yet); false when unknown.
struct FreeSpace {
    unsigned long long freeBytes;
    unsigned long long volume;
};

static bool freeSpaceOf(const std::string& path, FreeSpace& fs, std::string& folder) {
    folder = platform_folder_of(path);
    if (platform_free_space(folder.c_str(), fs.freeBytes, fs.volume)) return true;
    folder = ".";
    return platform_free_space(".", fs.freeBytes, fs.volume);
}

// Refuses a recording whose estimated size does not fit: the frames as TGA
// files in video/ (run-length compression can only shrink them, so that is a
// warning) and the sound where it goes (both counted together when they share
// a file system).
static void checkFreeSpace(double frames) {
    const Kernel& k = dkernel;
    double frameBytes = rec.rawPath.empty() ? frames * (18.0 + 3.0 * dvideo.width * dvideo.height) : 0.0;
    double soundBytes = k.sound ? frames / k.recordFps * AUDIO_BYTES_PER_SECOND + 44 : 0;
    FreeSpace framesFs, soundFs;
    std::string framesFolder, soundFolder;
    if (!freeSpaceOf("video/x", framesFs, framesFolder) || !freeSpaceOf(soundRecordFilePath(), soundFs, soundFolder))
        return;
    bool shared = framesFs.volume == soundFs.volume;
    struct Need {
        double bytes;
        const FreeSpace* fs;
        const std::string* folder;
        bool onlyEstimate;   // compressed TGA: an upper bound
    } needs[2] = {{frameBytes + (shared ? soundBytes : 0), &framesFs, &framesFolder, k.compressTga && rec.rawPath.empty()},
                  {shared ? 0 : soundBytes, &soundFs, &soundFolder, false}};
    const double gb = 1024.0 * 1024.0 * 1024.0;
    for (const Need& n : needs) {
        double freeBytes = (double)n.fs->freeBytes;
        if (n.bytes <= freeBytes) continue;
        if (n.onlyEstimate)
            warning("recording: %.0f frames may need up to %.2f GB in '%s', but only %.2f GB are free", frames,
                    n.bytes / gb, n.folder->c_str(), freeBytes / gb);
        else
            fatalError("recording: %.0f frames need about %.2f GB in '%s', but only %.2f GB are free", frames,
                       n.bytes / gb, n.folder->c_str(), freeBytes / gb);
    }
}

static void openRawOutput() {
    // A reader that goes away ends the run with a message, not a signal.
    rec.rawFd = platform_open_write_fd(rec.rawPath.c_str());
    if (rec.rawFd < 0)
        fatalError("--raw-frames: cannot open '%s': %s", rec.rawPath.c_str(), platform_error_reason());
}

static void writeRawFrame(const unsigned char* pixels, size_t size) {
    if (!platform_write_fd(rec.rawFd, pixels, size))
        fatalError("recording: the frame output '%s' closed at frame %u: %s", rec.rawPath.c_str(),
                   dkernel.frameCount, platform_error_reason());
}

static void formatDuration(double seconds, char* out, size_t size) {
    if (!(seconds >= 0) || seconds > 359999) seconds = 359999;
    int s = (int)(seconds + 0.5);
    if (s >= 3600) snprintf(out, size, "%d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
    else snprintf(out, size, "%d:%02d", s / 60, s % 60);
}

// "recording: frame n of N, demo time, frames per second, time left" on standard
// error: rewritten in place on a terminal, else a plain line now and then.
static void showProgress(bool final) {
    if (rec.finished) return;
    double now = monotonicSeconds();
    if (rec.startedAt < 0) {
        rec.startedAt = now;
        rec.terminal = platform_stderr_is_terminal();
    }
    unsigned long long done = final ? dkernel.frameCount : (unsigned long long)dkernel.frameCount + 1;
    double elapsed = now - rec.startedAt;
    double fps = elapsed > 0 ? done / elapsed : 0;
    char left[32];
    formatDuration(fps > 0 && rec.expectedFrames > done ? (rec.expectedFrames - done) / fps : 0, left, sizeof left);
    if (final) {
        rec.finished = true;
        fprintf(stderr, "%srecording: %llu frames in %.1f s (%.1f frames/s)%s\n", rec.terminal ? "\r" : "", done,
                elapsed, fps, rec.terminal ? "\033[K" : "");
        return;
    }
    bool first = done == 1;
    if (!rec.terminal && !first && now - rec.lastLineAt < PLAIN_PROGRESS_SECONDS) return;
    if (rec.terminal && !first && now - rec.lastLineAt < 0.1) return;
    rec.lastLineAt = now;
    fprintf(stderr, "%srecording: frame %llu of %llu, %.2f s, %.1f frames/s, %s left%s", rec.terminal ? "\r" : "",
            done, rec.expectedFrames, dkernel.demoTime, fps, left, rec.terminal ? "\033[K" : "\n");
    fflush(stderr);
}

// ---- public: the TGA writer ----

void writeTga(const char* path, unsigned char* pixels, int width, int height, bool compress) {
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return;
    FILE* f = platform_fopen(path, "wb");
    if (!f) return;
    unsigned char header[18] = {0};
    header[2] = compress ? 10 : 2;
    header[12] = (unsigned char)(width & 0xFF);
    header[13] = (unsigned char)(width >> 8);
    header[14] = (unsigned char)(height & 0xFF);
    header[15] = (unsigned char)(height >> 8);
    header[16] = 24;
    fwrite(header, 1, sizeof header, f);
    size_t count = (size_t)width * height;
    size_t rowBytes = (size_t)width * 3;
    if (compress) {
        writeCompressed(f, pixels, count, rowBytes);
    } else {
        for (size_t i = 0; i < count; i++) {
            unsigned char r = pixels[i * 3];
            pixels[i * 3] = pixels[i * 3 + 2];
            pixels[i * 3 + 2] = r;
        }
        fwrite(pixels, 1, count * 3, f);
    }
    fclose(f);
}

// ---- public: captures ----

const char* nextScreenshotName() {
    for (int n = 0; n < 100; n++) {
        snprintf(screenshotName, sizeof screenshotName, "screen%02d.tga", n);
        FILE* f = platform_fopen(screenshotName, "rb");
        if (!f) return screenshotName;
        fclose(f);
    }
    return nullptr;
}

void takeScreenshot() {
    const char* name = nextScreenshotName();
    if (!name) return;
    unsigned char* pixels = readWindow(dvideo.width, dvideo.height);
    if (pixels) writeTga(name, pixels, dvideo.width, dvideo.height, dkernel.compressTga != 0);
}

void prepareRecordingFolder() {
    // Recording into a missing folder would lose every frame (and the sound)
    // while the run still ends as a success: make the folder first.
    if (!platform_make_directory("video")) warning("Cannot create the folder 'video' for recorded frames");
}

void recordFrame() {
    unsigned char* pixels = readWindow(dvideo.width, dvideo.height);
    if (pixels && rec.rawFd >= 0) {
        writeRawFrame(pixels, (size_t)dvideo.width * dvideo.height * 3);
    } else if (pixels) {
        char name[32];
        snprintf(name, sizeof name, "video/%08u.tga", dkernel.frameCount);
        writeTga(name, pixels, dvideo.width, dvideo.height, dkernel.compressTga != 0);
    }
    showProgress(false);
}

// ---- public: recording options and checks ----

void checkRecordingSettings() {
    Kernel& k = dkernel;
    readRecordingOptions();
    if (!k.record) return;
    if (!std::isfinite(k.demoStart)) fatalError("demo_start %g cannot be recorded: times must be finite numbers", k.demoStart);
    if (!std::isfinite(k.demoEnd)) fatalError("demo_end %g cannot be recorded: times must be finite numbers", k.demoEnd);
    float fps = k.recordFps;
    if (!(fps > 0) || !std::isfinite(fps))
        fatalError("Invalid record_fps %g: recording needs a frame rate greater than 0", fps);
    if (k.demoEnd == 0 && rec.frameLimit == 0)
        fatalError("record 1 with demo_end 0 would record forever: set demo_end, or limit the frames "
                   "with 'vorlant DIR --frames N'");
    // Each frame must move the clock, at the start and at the last time recorded.
    float step = 1.0f / fps;
    float last = k.demoEnd > 0 ? k.demoEnd : (float)(k.demoStart + (double)rec.frameLimit / fps);
    if (!(k.demoStart + step > k.demoStart) || !(last + step > last) || !std::isfinite(last))
        fatalError("record_fps %g cannot be recorded: a frame of 1/%g s does not move the demo clock at %g s",
                   fps, fps, !(k.demoStart + step > k.demoStart) ? k.demoStart : last);

    double frames = k.demoEnd > 0 ? std::floor(((double)k.demoEnd - k.demoStart) * fps) + 1 : (double)rec.frameLimit;
    if (k.demoEnd > 0 && frames < 5e7) {
        // The clock's own float steps, so that "frame n of N" ends exactly at N.
        frames = 0;
        for (float t = k.demoStart; !(t > k.demoEnd); t += step) frames++;
    }
    if (frames < 1) frames = 1;
    if (rec.frameLimit && frames > (double)rec.frameLimit) frames = (double)rec.frameLimit;
    if (frames > 4294967295.0)
        fatalError("recording would take %.0f frames, more than the frame counter holds: shorten the demo or "
                   "lower record_fps", frames);
    rec.expectedFrames = (unsigned long long)frames;
    checkFreeSpace(frames);
    if (!rec.rawPath.empty()) openRawOutput();
}

bool recordingComplete() {
    const Kernel& k = dkernel;
    bool done = (rec.frameLimit && k.frameCount >= rec.frameLimit) ||
                (k.record && k.demoEnd > 0 && k.demoTime > k.demoEnd);
    if (done && k.record) showProgress(true);
    return done;
}

unsigned long long recordingExpectedFrames() { return rec.expectedFrames; }

// ---- public: benchmark ----

float benchmarkScore() {
    if (!(dkernel.demoTime > 0)) return 0;
    return dkernel.frameCount / dkernel.demoTime * 166.66667f;
}

void computeBenchmarkScore() {
    if (!(dkernel.demoTime > 0)) return;
    char text[64];
    snprintf(text, sizeof text, "Score: %.2f", benchmarkScore());
    printf("%s\n", text);
    fflush(stdout);
    trace("%s\n", text);
}
