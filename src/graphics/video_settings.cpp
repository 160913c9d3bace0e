#include "graphics/video_settings.h"

VideoSettings dvideo;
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
