// kernel/capture.cpp: screenshots, recorded frames, the TGA writer, the benchmark score
// Owns:     the capture buffers (kept between captures so recording does not
//           allocate a frame's worth of memory every frame)
// Not here: when frames are recorded (timeline.cpp), the S key (events.cpp)

#include "kernel/capture.h"

#include "graphics/video_settings.h"
#include "kernel/kernel.h"
#include "kernel/messages.h"

#include <GL/gl.h>
#include <cerrno>
#include <sys/stat.h>
#include <cstdio>
#include <cstring>
#include <vector>

// ---- module state ----

namespace {
std::vector<unsigned char> framePixels;   // the window read back, RGB rows bottom-up
std::vector<unsigned char> packetBuffer;  // compressed output waiting to be written
char screenshotName[32];

const int MAX_PACKET = 127;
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
    char name[32];
    snprintf(name, sizeof name, "video/%08u.tga", dkernel.frameCount);
    unsigned char* pixels = readWindow(dvideo.width, dvideo.height);
    if (pixels) writeTga(name, pixels, dvideo.width, dvideo.height, dkernel.compressTga != 0);
}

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
