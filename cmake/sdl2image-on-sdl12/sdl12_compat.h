/* sdl12_compat.h: lets SDL2_image's loaders build against SDL 1.2
 * Owns:     the few SDL2 names those loaders use that SDL 1.2 lacks or spells differently
 * Not here: the interface programs include (SDL_image.h beside this file)
 *
 * Force-included (-include) into every SDL2_image source before its own
 * headers, so the sources stay exactly as Debian ships them. SDL2_image still
 * builds its headers and most loaders against SDL 1.2 (they test
 * SDL_VERSION_ATLEAST); what is left is mapped here.
 */
#ifndef SDL12_COMPAT_H
#define SDL12_COMPAT_H

#include "SDL.h"

#if SDL_VERSION_ATLEAST(2, 0, 0)
#error "sdl12_compat.h is for building against SDL 1.2"
#endif

/* ---- errors ---------------------------------------------------------------- */

/* SDL2's SDL_SetError returns -1, and the loaders write
 * "return IMG_SetError(...)"; SDL 1.2's returns nothing. */
int IMG_compat_SetError(const char *fmt, ...);
#define SDL_SetError IMG_compat_SetError

/* ---- reading ------------------------------------------------------------------ */

/* The PNG loader's read callback ignores the count, so a short read leaves libpng
 * the bytes its buffer held before: on a file cut short libpng can then meet the
 * same damaged chunk again and again and never stop (a cut colour-keyed PNG does,
 * under Windows). In IMG_png.c only, whatever a read could not deliver reads as
 * zero bytes, which libpng rejects. The other loaders keep their own handling of
 * short reads, which decides how a cut TGA or PCX comes out, as in SDL_image 1.2. */
int IMG_compat_RWread(SDL_RWops *ctx, void *ptr, int size, int maxnum);
#ifdef IMG_COMPAT_ZERO_SHORT_READS
#undef SDL_RWread
#define SDL_RWread(ctx, ptr, size, n) IMG_compat_RWread((ctx), (ptr), (int)(size), (int)(n))
#endif

/* ---- surfaces ---------------------------------------------------------------- */

/* SDL2 turns the colour key on with any true flag; SDL 1.2 wants
 * SDL_SRCCOLORKEY, and clears the key on any other flag. */
#define SDL_SetColorKey(surface, flag, key) \
    SDL_SetColorKey((surface), (flag) ? SDL_SRCCOLORKEY : 0, (key))

/* ---- the JPEG saver ---------------------------------------------------------- */

/* IMG_jpg.c compiles its libjpeg saver whatever SDL_IMAGE_SAVE_JPG says, and the
 * saver starts by testing the surface's SDL2 pixel-format code. Saving is built
 * off (SDL_IMAGE_SAVE_JPG 0), so nothing calls it; it is given a surface type
 * that has such a code so that it compiles, and SDL_ConvertSurfaceFormat always
 * fails. The loader half of the file is untouched by this. */
typedef struct {
    Uint32 format;
} IMG_compat_FormatCode;

typedef struct {
    IMG_compat_FormatCode *format;
    int w, h, pitch;
    void *pixels;
} IMG_compat_SaveOnlySurface;

#define IMG_SaveJPG_RW_jpeglib(surface_, dst_, freedst_, quality_) \
    IMG_SaveJPG_RW_jpeglib(IMG_compat_SaveOnlySurface *surface, SDL_RWops *dst, int freedst, int quality)
#define SDL_PIXELFORMAT_RGB24 0x17101803u
#define SDL_ConvertSurfaceFormat(surface, format, flags) \
    ((void)(surface), (void)(format), (void)(flags), IMG_compat_SetError("Saving is not built"), (SDL_Surface *)NULL)

#endif /* SDL12_COMPAT_H */
