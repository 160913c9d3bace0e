// platform/glcontext_posix.cpp: the GLX side of platform/glcontext.h
#include "platform/glcontext.h"

#include <GL/glx.h>

const void* glcontext_current() { return (const void*)glXGetCurrentContext(); }

const char* glcontext_window_extensions() {
    Display* display = glXGetCurrentDisplay();
    // Null when this thread has no current display; otherwise GLX's list for the display's default
    // screen.
    return display ? glXQueryExtensionsString(display, DefaultScreen(display)) : nullptr;
}
