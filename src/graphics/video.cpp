#include "graphics/video.h"

// Still to be written: the window and OpenGL context.
VideoState dviewport;
void openVideo() {}
void closeVideo() {}
bool hasExtension(const char*) { return false; }
void applyDefaultState() {}
void prepareViewport() {}
void beginFrame(bool) {}
void finishFrame() {}
void swapBuffers() {}
void drawViewportQuad() {}
void drawCoverQuad() {}
void enableTextureUnits() {}
void disableTextureUnits() {}
