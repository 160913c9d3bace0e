// remote/preview.cpp: the frame preview file
// Owns:     the private preview directory and the pixels of the last preview
// Not here: the TGA writer (kernel/capture.cpp); when a frame is drawn (kernel/timeline.cpp)
// Errors:   returned as text for the refusal's detail
//
// The file's place is never taken from a request: the directory comes from
// mkdtemp, and the file is written beside its final name and renamed, so a
// reader sees either the previous frame or the new one, whole.

#include "remote/preview.h"

#include "graphics/video_settings.h"
#include "kernel/capture.h"
#include "kernel/timeline.h"

#include <GL/gl.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// ---- module state ----

namespace {

// written by: the main thread only (requests) / read by: the same, and the exit handler
struct Preview {
    std::string dir;      // absolute; empty until the first preview
    std::string file;     // dir + "/frame.tga"
    std::string partial;  // dir + "/frame.tga.part", renamed to `file` when whole
    std::vector<unsigned char> pixels;
    bool written;         // set by the capture of the current request
};

Preview preview;

// ---- static helpers ----

void removePreview() {
    if (preview.dir.empty()) return;
    unlink(preview.partial.c_str());
    unlink(preview.file.c_str());
    rmdir(preview.dir.c_str());
    preview.dir.clear();
}

bool makeDirectory(std::string* error) {
    if (!preview.dir.empty()) {
        struct stat st;
        if (stat(preview.dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
        preview.dir.clear();  // removed under us: make a new one
    }
    const char* base = getenv("TMPDIR");
    if (!base || !*base) base = "/tmp";
    std::string pattern = std::string(base) + "/vorlant-preview-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (!mkdtemp(name.data())) {
        *error = std::string("Cannot make the preview directory in ") + base + ": " + strerror(errno);
        return false;
    }
    char absolute[PATH_MAX];
    preview.dir = realpath(name.data(), absolute) ? absolute : name.data();
    preview.file = preview.dir + "/frame.tga";
    preview.partial = preview.file + ".part";
    static bool registered = false;
    if (!registered) {
        atexit(removePreview);
        registered = true;
    }
    return true;
}

// Called by the render pass where recorded frames are saved.
void captureFrame() {
    int width = dvideo.width, height = dvideo.height;
    if (width <= 0 || height <= 0) return;
    preview.pixels.resize((size_t)width * height * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, preview.pixels.data());
    unlink(preview.partial.c_str());
    writeTga(preview.partial.c_str(), preview.pixels.data(), width, height, false);
    struct stat st;
    off_t expected = 18 + (off_t)width * height * 3;
    preview.written = stat(preview.partial.c_str(), &st) == 0 && st.st_size == expected;
}

}  // namespace

// ---- public ----

bool savePreviewFrame(std::string* result) {
    if (!makeDirectory(result)) return false;
    preview.written = false;
    renderPassCapturing(captureFrame);
    if (!preview.written || rename(preview.partial.c_str(), preview.file.c_str()) != 0) {
        unlink(preview.partial.c_str());
        *result = "Cannot save the frame preview in " + preview.dir;
        return false;
    }
    *result = preview.file;
    return true;
}
