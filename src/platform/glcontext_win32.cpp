// platform/glcontext_win32.cpp: the WGL side of platform/glcontext.h
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include "platform/glcontext.h"

#include <windows.h>

const void* glcontext_current() { return (const void*)wglGetCurrentContext(); }

const char* glcontext_window_extensions() {
    HDC dc = wglGetCurrentDC();
    if (!dc) return nullptr;
    // Both entry points come from the driver; the ARB one takes the device context.
    typedef const char*(WINAPI * ArbFn)(HDC);
    typedef const char*(WINAPI * ExtFn)(void);
    if (ArbFn arb = (ArbFn)(void*)wglGetProcAddress("wglGetExtensionsStringARB")) return arb(dc);
    if (ExtFn ext = (ExtFn)(void*)wglGetProcAddress("wglGetExtensionsStringEXT")) return ext();
    return nullptr;
}
