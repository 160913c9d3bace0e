// kernel/capture.cpp: screenshots, recorded frames, the TGA writer, the benchmark score
// Owns:     the capture buffers (kept between captures so recording does not
//           allocate a frame's worth of memory every frame); the recording options
//           of the command line, their start-up checks and the progress line
// Not here: when frames are recorded (timeline.cpp), the S key (events.cpp)
// Errors:   fatalError for a recording that does not fit on disk or runs out of room,
//           for bad recording options and for a raw frame output that closes early
//
// Recording options follow the demo folder on the command line:
//   vorlant DIR [--record] [--record-fps F] [--size WxH] [--frames N]
//               [--raw-frames PATH] [--audio-out PATH]
// --frames N stops any run after N frames; --raw-frames writes each recorded
// frame as width x height x 3 bytes of RGB, rows bottom to top, to PATH (a
// FIFO, /dev/fd/N or a file it creates) instead of TGA files. Relative paths
// of --raw-frames and --audio-out are taken from the folder the engine was
// started in, not from DIR. --size larger than the render textures raises
// gl_rttWidth and gl_rttHeight to the next powers of two that hold it, so that
// the frames are drawn at the size asked for (not in low-quality mode).
//
// A recording without end (demo_end 0 or below, no --frames) runs until
// Escape, with a warning. Every recording watches the free space where it
// writes: before the first frame and every DISK_CHECK_SECONDS it stops, with
// exit code 1, when a folder it writes into keeps less than the margin free
// (the smaller of 1 GiB and 5 % of its file system); what was written stays
// whole. VORLANT_RECORD_MIN_FREE (bytes) replaces that margin: it exists for
// the tests, which cannot fill a disk.

#include "kernel/capture.h"

#include "graphics/video_settings.h"
#include "kernel/kernel.h"
#include "kernel/messages.h"
#include "kernel/timeline.h"
#include "platform/disk.h"
#include "sound/sound.h"

#include <GL/gl.h>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

// ---- module state ----

namespace {
std::vector<unsigned char> framePixels;   // the window read back, RGB rows bottom-up
std::vector<unsigned char> packetBuffer;  // compressed output waiting to be written
char screenshotName[32];

const int MAX_PACKET = 127;

const int AUDIO_BYTES_PER_SECOND = 44100 * 4;   // the recording's 16-bit stereo WAV
const double PLAIN_PROGRESS_SECONDS = 10;        // between progress lines when stderr is no terminal
const double DISK_CHECK_SECONDS = 2;             // between free-space checks while recording
const double GIB = 1024.0 * 1024.0 * 1024.0;
const unsigned long long MARGIN_BYTES = 1ull << 30;   // kept free: 1 GiB, or 5 % of a smaller disk
const int MARGIN_PERCENT = 5;

// The recording options and the progress line.
// written by: checkRecordingSettings, recordFrame / read by: recordFrame, recordingComplete
struct Recording {
    unsigned long long frameLimit = 0;   // --frames; 0: none
    std::string rawPath;                 // --raw-frames; empty: TGA files
    int rawFd = -1;
    bool rawOnDisk = false;              // the raw output is a file (not a pipe)
    unsigned long long expectedFrames = 0;   // 0: a recording without end
    double lastDiskCheck = -1;           // monotonic seconds of the last free-space check
    double startedAt = -1;               // monotonic seconds at the first recorded frame
    double lastLineAt = 0;
    bool terminal = false;
    bool finished = false;
};
Recording rec;

// The folder the process started in, taken before the engine changes into
// DIR: relative output paths of the command line are meant from there.
std::string startFolder() {
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) ? cwd : "";
}
const std::string startDirectory = startFolder();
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

static double monotonicSeconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

static std::string fromStartDirectory(const char* path) {
    if (!path[0] || path[0] == '/' || startDirectory.empty()) return path;
    return startDirectory + "/" + path;
}

static int nextPowerOfTwo(int n) {
    int p = 1;
    while (p < n && p < (1 << 30)) p <<= 1;
    return p;
}

// --size larger than the render textures: the screen copies could not hold a
// frame and the window would drop into low-quality mode (the frames drawn
// small in their lower-left corner). The textures grow instead.
static void fitRenderTexturesTo(int width, int height) {
    VideoSettings& v = dvideo;
    if (v.lowquality || (v.rttWidth >= width && v.rttHeight >= height)) return;
    int w = v.rttWidth >= width ? v.rttWidth : nextPowerOfTwo(width);
    int h = v.rttHeight >= height ? v.rttHeight : nextPowerOfTwo(height);
    fprintf(stderr, "Note: --size %dx%d: gl_rttWidth x gl_rttHeight raised from %dx%d to %dx%d, so that the frames "
            "are drawn at full size\n", width, height, v.rttWidth, v.rttHeight, w, h);
    v.rttWidth = w;
    v.rttHeight = h;
}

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
            fitRenderTexturesTo(w, h);
        } else if (!strcmp(a, "--frames")) {
            if (!parseCount(value, rec.frameLimit)) fatalError("--frames: '%s' is not a frame count above 0", value);
        } else if (!strcmp(a, "--raw-frames")) {
            rec.rawPath = fromStartDirectory(value);
        } else if (!strcmp(a, "--audio-out")) {
            soundSetRecordFile(fromStartDirectory(value).c_str());
        }
        if (takesValue) i++;
    }
}

static std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The space of the file system holding `path`'s folder (or of "." when the
// folder does not exist yet); false when unknown.
static bool freeSpaceOf(const std::string& path, DiskSpace& space, std::string& folder) {
    folder = folderOf(path);
    if (disk_space(folder, space)) return true;
    folder = ".";
    return disk_space(".", space);
}

// Bytes a recording leaves free on a file system of `total` bytes.
static double marginFor(unsigned long long total) {
    if (const char* forced = getenv("VORLANT_RECORD_MIN_FREE")) {
        char* end = nullptr;
        double v = strtod(forced, &end);
        if (end != forced && !*end && v >= 0) return v;
    }
    double percent = (double)total * MARGIN_PERCENT / 100;
    return percent < MARGIN_BYTES ? percent : (double)MARGIN_BYTES;
}

// The folders a recording writes into: the frames (TGA files in video/, or a
// raw output that is a file) and the sound.
static int recordingFolders(std::string paths[2]) {
    int n = 0;
    if (rec.rawPath.empty()) paths[n++] = "video/x";
    else if (rec.rawOnDisk) paths[n++] = rec.rawPath;
    if (dkernel.sound) paths[n++] = soundRecordFilePath();
    return n;
}

// Stops the recording when a folder it writes into keeps less than the margin
// free. Run before the first frame and every DISK_CHECK_SECONDS after.
static void checkMargin() {
    std::string paths[2];
    int count = recordingFolders(paths);
    for (int i = 0; i < count; i++) {
        DiskSpace space;
        std::string folder;
        if (!freeSpaceOf(paths[i], space, folder)) continue;
        double margin = marginFor(space.totalBytes);
        if ((double)space.freeBytes >= margin) continue;
        if (rec.startedAt < 0)
            fatalError("recording: only %.2f GB free in '%s', less than the %.2f GB a recording leaves free: "
                       "make room first", space.freeBytes / GIB, folder.c_str(), margin / GIB);
        fatalError("recording stopped: only %.2f GB free in '%s', less than the %.2f GB a recording leaves free; "
                   "the %u frames recorded so far and their sound are kept",
                   space.freeBytes / GIB, folder.c_str(), margin / GIB, dkernel.frameCount);
    }
}

// Refuses a recording whose estimated size does not fit: the frames as TGA
// files in video/ (run-length compression can only shrink them, so that is a
// warning) and the sound where it goes (both counted together when they share
// a file system).
static void checkFreeSpace(double frames) {
    const Kernel& k = dkernel;
    double frameBytes = rec.rawPath.empty() ? frames * (18.0 + 3.0 * dvideo.width * dvideo.height) : 0.0;
    double soundBytes = k.sound ? frames / k.recordFps * AUDIO_BYTES_PER_SECOND + 44 : 0;
    DiskSpace framesFs, soundFs;
    std::string framesFolder, soundFolder;
    if (!freeSpaceOf("video/x", framesFs, framesFolder) || !freeSpaceOf(soundRecordFilePath(), soundFs, soundFolder))
        return;
    bool shared = framesFs.volume == soundFs.volume;
    struct Need {
        double bytes;
        const DiskSpace* fs;
        const std::string* folder;
        bool onlyEstimate;   // compressed TGA: an upper bound
    } needs[2] = {{frameBytes + (shared ? soundBytes : 0), &framesFs, &framesFolder, k.compressTga && rec.rawPath.empty()},
                  {shared ? 0 : soundBytes, &soundFs, &soundFolder, false}};
    for (const Need& n : needs) {
        double freeBytes = (double)n.fs->freeBytes;
        if (n.bytes <= freeBytes) continue;
        if (n.onlyEstimate)
            warning("recording: %.0f frames may need up to %.2f GB in '%s', but only %.2f GB are free", frames,
                    n.bytes / GIB, n.folder->c_str(), freeBytes / GIB);
        else
            fatalError("recording: %.0f frames need about %.2f GB in '%s', but only %.2f GB are free", frames,
                       n.bytes / GIB, n.folder->c_str(), freeBytes / GIB);
    }
}

static void openRawOutput() {
    // A reader that goes away must end the run with a message, not a signal.
    signal(SIGPIPE, SIG_IGN);
    // A FIFO or /dev/fd/N is opened as it is; any other name is a file made new.
    struct stat st;
    bool exists = stat(rec.rawPath.c_str(), &st) == 0;
    int flags = O_WRONLY | O_CLOEXEC | (exists && !S_ISREG(st.st_mode) ? 0 : O_CREAT | O_TRUNC);
    rec.rawFd = open(rec.rawPath.c_str(), flags, 0644);
    if (rec.rawFd < 0) fatalError("--raw-frames: cannot open '%s': %s", rec.rawPath.c_str(), strerror(errno));
    rec.rawOnDisk = fstat(rec.rawFd, &st) == 0 && S_ISREG(st.st_mode);
}

static void writeRawFrame(const unsigned char* pixels, size_t size) {
    while (size > 0) {
        ssize_t n = write(rec.rawFd, pixels, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            fatalError("recording: the frame output '%s' closed at frame %u: %s", rec.rawPath.c_str(),
                       dkernel.frameCount, n < 0 ? strerror(errno) : "nothing written");
        pixels += n;
        size -= (size_t)n;
    }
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
        rec.terminal = isatty(2);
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
    if (rec.expectedFrames)
        fprintf(stderr, "%srecording: frame %llu of %llu, %.2f s, %.1f frames/s, %s left%s", rec.terminal ? "\r" : "",
                done, rec.expectedFrames, dkernel.demoTime, fps, left, rec.terminal ? "\033[K" : "\n");
    else   // until Escape
        fprintf(stderr, "%srecording: frame %llu, %.2f s, %.1f frames/s%s", rec.terminal ? "\r" : "", done,
                dkernel.demoTime, fps, rec.terminal ? "\033[K" : "\n");
    fflush(stderr);
}

// ---- public: the TGA writer ----

void writeTga(const char* path, unsigned char* pixels, int width, int height, bool compress) {
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return;
    FILE* f = fopen(path, "wb");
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
        FILE* f = fopen(screenshotName, "rb");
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
    if (mkdir("video", 0755) != 0 && errno != EEXIST) warning("Cannot create the folder 'video' for recorded frames");
}

void recordFrame() {
    double now = monotonicSeconds();
    if (rec.lastDiskCheck < 0 || now - rec.lastDiskCheck >= DISK_CHECK_SECONDS) {
        checkMargin();
        rec.lastDiskCheck = now;
    }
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
    bool endless = !(k.demoEnd > 0) && rec.frameLimit == 0;   // every demo_end <= 0 means no end
    // Each frame must move the clock, at the start and at the last time recorded.
    float step = 1.0f / fps;
    float last = k.demoEnd > 0 ? k.demoEnd
                 : endless     ? k.demoStart
                               : recordedFrameTime(k.demoStart, (double)rec.frameLimit, fps);
    if (!(k.demoStart + step > k.demoStart) || !(last + step > last) || !std::isfinite(last))
        fatalError("record_fps %g cannot be recorded: a frame of 1/%g s does not move the demo clock at %g s",
                   fps, fps, !(k.demoStart + step > k.demoStart) ? k.demoStart : last);

    double frames = 0;
    if (k.demoEnd > 0) {
        // The frames whose time, as the clock works it out, is not past demo_end,
        // so that "frame n of N" ends exactly at N.
        frames = std::floor(((double)k.demoEnd - k.demoStart) * fps) + 1;
        if (frames < 5e9) {
            while (frames > 0 && recordedFrameTime(k.demoStart, frames - 1, fps) > k.demoEnd) frames--;
            while (!(recordedFrameTime(k.demoStart, frames, fps) > k.demoEnd)) frames++;
        }
        if (frames < 1) frames = 1;
    }
    if (rec.frameLimit && (frames == 0 || frames > (double)rec.frameLimit)) frames = (double)rec.frameLimit;
    if (frames > 4294967295.0)
        fatalError("recording would take %.0f frames, more than the frame counter holds: shorten the demo or "
                   "lower record_fps", frames);
    rec.expectedFrames = (unsigned long long)frames;
    if (!endless) checkFreeSpace(frames);
    if (!rec.rawPath.empty()) openRawOutput();
    checkMargin();
    if (endless) {
        std::string paths[2];
        int count = recordingFolders(paths);
        DiskSpace space;
        std::string folder = count ? folderOf(paths[0]) : ".";
        double margin = count && freeSpaceOf(paths[0], space, folder) ? marginFor(space.totalBytes) : 0;
        notice("record 1 with demo_end %g: the demo has no end, so the recording runs until Escape or the window "
               "is closed; it stops by itself when less than %.2f GB stay free in '%s'",
               k.demoEnd, margin / GIB, folder.c_str());
    }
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
