// platform/glcontext.h: what the engine asks of the window system's OpenGL
// binding (GLX on Linux, WGL on Windows), one side per system.
#pragma once

// The current OpenGL context of this thread as an opaque value; null when
// there is none. Equal values: the same context.
const void* glcontext_current();
// The window system's own extension list for the current context (GLX's for
// the current screen, WGL's for the current device context); null when the
// binding gives none.
const char* glcontext_window_extensions();
