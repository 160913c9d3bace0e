// The window, the OpenGL context and the per-frame steps.
#pragma once

void openVideo();
// Shuts SDL's video subsystem down; harmless when it never opened.
void closeVideo();
