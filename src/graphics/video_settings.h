// Video and texture settings that configuration lines set before the window opens.
#pragma once
#include <string>

enum { FBO_SETTING_COUNT = 10 };

struct VideoSettings {
    int fullscreen;
    int panoramic;
    int info;
    int width;
    int height;
    int bpp;
    int zbuffer;
    int stencil;
    int accum;
    int multisampling;
    int rttWidth;
    int rttHeight;
    int lowquality;
    float gamma;
    int fboWidth[FBO_SETTING_COUNT];
    int fboHeight[FBO_SETTING_COUNT];
    std::string fboFormat[FBO_SETTING_COUNT];
    float aspectRatio;
};

extern VideoSettings dvideo;
// Index into the texture size limits 128 ... 4096; 5 at start, never reset.
extern int textureDetail;

void setVideoDefaults();
// Fatal "Invalid gl_width N: ..." (gl_height, gl_rttWidth, gl_rttHeight)
// when a size the scripts set is 0 or negative; run before the window opens.
void checkVideoSettings();
