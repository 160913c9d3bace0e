/*
 * Holds the global video settings and the texture detail level; setVideoDefaults fills in the
 * defaults, and checkVideoSettings stops the engine when a window or render-texture size is 0 or
 * less.
 */
#include "graphics/video_settings.h"

#include "kernel/messages.h"

VideoSettings dvideo;
// 5 gives 128 << 5 = 4096 as the largest width and height a loaded texture keeps.
int textureDetail = 5;

void setVideoDefaults() {
    dvideo.fullscreen = 0;
    dvideo.panoramic = 1;
    dvideo.info = 0;
    dvideo.width = 640;
    dvideo.height = 480;
    dvideo.bpp = 32;
    dvideo.zbuffer = 16;
    dvideo.stencil = 0;
    dvideo.accum = 0;
    // 0 is off; openVideo turns 1 into 2 samples and 2 into 4.
    dvideo.multisampling = 0;
    dvideo.rttWidth = 1024;
    dvideo.rttHeight = 512;
    dvideo.lowquality = 0;
    dvideo.gamma = 1.0f;
    for (int i = 0; i < FBO_SETTING_COUNT; i++) {
        dvideo.fboWidth[i] = 0;
        dvideo.fboHeight[i] = 0;
    }
    dvideo.aspectRatio = 1.6f;
}

void checkVideoSettings() {
    // A window or screen copy of no pixels cannot be drawn into: every size
    // below is divided by or allocated from.
    const char* const why = "the window and its screen copies need a size greater than 0";
    if (dvideo.width <= 0) fatalError("Invalid gl_width %d: %s (default 640)", dvideo.width, why);
    if (dvideo.height <= 0) fatalError("Invalid gl_height %d: %s (default 480)", dvideo.height, why);
    if (dvideo.rttWidth <= 0) fatalError("Invalid gl_rttWidth %d: %s (default 1024)", dvideo.rttWidth, why);
    if (dvideo.rttHeight <= 0) fatalError("Invalid gl_rttHeight %d: %s (default 512)", dvideo.rttHeight, why);
}
