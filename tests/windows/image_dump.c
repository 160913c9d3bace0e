/* tests/windows/image_dump.c: what SDL_image makes of image files, one line each
 *
 *   image_dump FILE...
 *   image_dump - < NAMES      (one file name a line)
 *
 * Each file is decoded the way the engine does it: IMG_LoadTyped_RW with the
 * text after the last dot as the type. The line holds the file name and either
 * "error: " and SDL's error text, or the surface: size, depth, pitch, flags,
 * colour key, per-surface alpha, channel masks, the palette (count and a hash
 * of its colours) and a hash of the pixels (each row's width x bytes per pixel,
 * so row padding does not count). image_decoders.sh builds it against two
 * SDL_image libraries and compares their lines.
 */
#include <SDL.h>
#include <SDL_image.h>
#include <stdio.h>
#include <string.h>

#ifdef main
#undef main   /* a console program: no SDLmain */
#endif

/* 64-bit FNV-1a, continued from h. */
static Uint64 fnv(Uint64 h, const Uint8 *bytes, size_t n)
{
    size_t i;
    for (i = 0; i < n; i++) {
        h ^= bytes[i];
        h *= 1099511628211ULL;
    }
    return h;
}

static void dump(const char *path)
{
    const char *dot = strrchr(path, '.');
    SDL_RWops *rw = SDL_RWFromFile(path, "rb");
    SDL_Surface *s;
    const SDL_PixelFormat *f;
    Uint64 pixels = 14695981039346656037ULL, colours = 14695981039346656037ULL;
    int y, ncolours = 0;

    if (!rw) {
        printf("%s error: cannot open: %s\n", path, SDL_GetError());
        return;
    }
    SDL_ClearError();
    s = IMG_LoadTyped_RW(rw, 1, (char *)(dot ? dot + 1 : ""));
    if (!s) {
        printf("%s error: %s\n", path, SDL_GetError());
        return;
    }
    f = s->format;
    for (y = 0; y < s->h; y++)
        pixels = fnv(pixels, (const Uint8 *)s->pixels + (size_t)y * s->pitch, (size_t)s->w * f->BytesPerPixel);
    if (f->palette) {
        ncolours = f->palette->ncolors;
        for (y = 0; y < ncolours; y++) {
            Uint8 rgb[3];
            rgb[0] = f->palette->colors[y].r;
            rgb[1] = f->palette->colors[y].g;
            rgb[2] = f->palette->colors[y].b;
            colours = fnv(colours, rgb, sizeof rgb);
        }
    }
    printf("%s %dx%d bpp %d pitch %d flags %08x key %08x alpha %u masks %08x %08x %08x %08x palette %d:%016llx "
           "pixels %016llx\n",
           path, s->w, s->h, f->BitsPerPixel, s->pitch, (unsigned)s->flags, (unsigned)f->colorkey, (unsigned)f->alpha,
           (unsigned)f->Rmask, (unsigned)f->Gmask, (unsigned)f->Bmask, (unsigned)f->Amask, ncolours,
           f->palette ? (unsigned long long)colours : 0ULL, (unsigned long long)pixels);
    SDL_FreeSurface(s);
}

int main(int argc, char *argv[])
{
    char line[4096];
    int i;
    if (argc == 2 && strcmp(argv[1], "-") == 0) {
        while (fgets(line, sizeof line, stdin)) {
            line[strcspn(line, "\r\n")] = '\0';
            if (line[0]) dump(line);
        }
        return 0;
    }
    for (i = 1; i < argc; i++)
        dump(argv[i]);
    return 0;
}
