// remote/preview.cpp: the frame preview file
// Owns:     the private preview directory and the pixels of the last preview
// Not here: the TGA writer (kernel/capture.cpp); when a frame is drawn (kernel/timeline.cpp)
// Errors:   returned as text for the refusal's detail
//
// The file's place is never taken from a request: the directory comes from
// platform_make_temp_directory, and the file is written beside its final name and renamed, so a
// reader sees either the previous frame or the new one, whole.

#include "remote/preview.h"

#include "graphics/video_settings.h"
#include "kernel/capture.h"
#include "kernel/timeline.h"
#include "platform/platform.h"

#include <GL/gl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    platform_remove_file(preview.partial.c_str());
    platform_remove_file(preview.file.c_str());
    platform_remove_directory(preview.dir.c_str());
    preview.dir.clear();
}

bool makeDirectory(std::string* error) {
    if (!preview.dir.empty()) {
        if (platform_file_kind(preview.dir.c_str()) == PLATFORM_DIRECTORY) return true;
        preview.dir.clear();  // removed under us: make a new one
    }
    preview.dir = platform_make_temp_directory("vorlant-preview-");
    if (preview.dir.empty()) {
        *error = "Cannot make the preview directory in " + platform_temp_directory() + ": " + platform_error_reason();
        return false;
    }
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
    platform_remove_file(preview.partial.c_str());
    writeTga(preview.partial.c_str(), preview.pixels.data(), width, height, false);
    long long expected = 18 + (long long)width * height * 3;
    preview.written = platform_file_size(preview.partial.c_str()) == expected;
}

}  // namespace

// ---- public ----

bool savePreviewFrame(std::string* result) {
    if (!makeDirectory(result)) return false;
    preview.written = false;
    renderPassCapturing(captureFrame);
    if (!preview.written || !platform_rename(preview.partial.c_str(), preview.file.c_str())) {
        platform_remove_file(preview.partial.c_str());
        *result = "Cannot save the frame preview in " + preview.dir;
        return false;
    }
    *result = preview.file;
    return true;
}
