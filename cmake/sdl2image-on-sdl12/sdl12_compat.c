/* sdl12_compat.c: the functions behind sdl12_compat.h */

#include "sdl12_compat.h"

#include <stdarg.h>
#include <stdio.h>

#undef SDL_SetError

int IMG_compat_SetError(const char *fmt, ...)
{
    char text[1024];
    va_list args;

    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    SDL_SetError("%s", text);
    return -1;
}
