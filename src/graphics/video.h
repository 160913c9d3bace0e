// The window, the OpenGL context, the viewport and the per-frame steps.
#pragma once

struct VideoState {
    int viewportX, viewportY, viewportWidth, viewportHeight;
    int letterboxHeight;
    float rttCoverageS, rttCoverageT;
    int maxTextureSize, maxTextureUnits, maxColorAttachments, maxDrawBuffers;
    bool opened;
};

extern VideoState dviewport;

void openVideo();
// Shuts SDL's video subsystem down; harmless when it never opened.
void closeVideo();
bool hasExtension(const char* name);
void applyDefaultState();
void prepareViewport();
void beginFrame(bool clear);
void finishFrame();
void swapBuffers();
void drawViewportQuad();
void drawCoverQuad();
void enableTextureUnits();
void disableTextureUnits();
