/* sdl12_compat.c: the functions behind sdl12_compat.h */

#include "sdl12_compat.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#undef SDL_SetError
#undef SDL_RWread

/* Formats into 1024 bytes, cutting longer text, and hands the result to SDL 1.2's SDL_SetError
   behind "%s", so a '%' in it is not read as a format a second time. */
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

int IMG_compat_RWread(SDL_RWops *ctx, void *ptr, int size, int maxnum)
{
    int got = ctx->read(ctx, ptr, size, maxnum);
    int whole = got < 0 ? 0 : got;

    /* With size 4, maxnum 3 and got 1, bytes 4 to 11 are zeroed; a negative got zeroes the whole
       request. */
    if (size > 0 && whole < maxnum)
        memset((Uint8 *)ptr + (size_t)whole * size, 0, (size_t)(maxnum - whole) * size);
    return got;
}
