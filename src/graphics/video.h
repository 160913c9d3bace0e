// The window, the OpenGL context, the viewport and the per-frame steps.
#pragma once

// written by: video.cpp (openVideo, applyDefaultState, prepareViewport) / read by: everyone who draws
struct VideoState {
    int viewportX, viewportY, viewportWidth, viewportHeight;   // where the sections draw, in window pixels
    int letterboxHeight;            // low quality: the band the stretched render fills
    float rttCoverageS, rttCoverageT;   // fraction of an rtt texture a viewport copy fills
    int maxTextureSize, maxTextureUnits, maxColorAttachments, maxDrawBuffers;   // 0 when unknown
    bool opened;
};

// Driver capabilities found at start-up; written by checkExtensions only.
struct VideoCaps {
    bool multitexture;
    bool shaders;
    bool multisample;
    bool textureCompression;
    bool cubeMap;
    bool envAdd;
    bool envCombine;
    bool envDot3;
    bool anisotropic;
    bool compiledVertexArrays;
    bool blendSubtract;
    bool generateMipmap;
    bool windowSystemExtensions;   // the window system (GLX here) lists its own extensions
    bool pixelBuffers;
};

extern VideoState dviewport;
extern VideoCaps dcaps;

void openVideo();
// Shuts SDL's video subsystem down; harmless when it never opened.
void closeVideo();
bool hasExtension(const char* name);
// Queries the limits and sets the capability flags; fatal when a required one is missing.
void checkExtensions();
void printDriverInfo();
void applyDefaultState();
// Recomputes the viewport rectangle, letterbox band and coverages from dvideo (no OpenGL calls).
void computeViewportGeometry();
void prepareViewport();
void beginFrame(bool clear);
void finishFrame();
void swapBuffers();
void drawViewportQuad();
void drawCoverQuad();
void enableTextureUnits();
void disableTextureUnits();
