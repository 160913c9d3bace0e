#include "graphics/video.h"

// Still to be written: the window and OpenGL context.
void openVideo() {}
void closeVideo() {}
