// graphics/texture.cpp: the texture table, image decoding and upload, the bind cache
// Owns:     the table (TEX_TABLE_SIZE slots, filled from 0, never compacted; a slot
//           released by the section holdings is taken again by the next texture),
//           the bind cache (last name bound, last environment mode set)
// Not here: the framebuffer texture cache (rendertarget.cpp), the skybox and the
//           normalization cube map (skybox.cpp, cubemap.cpp)
// Errors:   fatalError; upload messages start "tex_upload: "

#include "graphics/texture.h"

#include "graphics/rendertarget.h"
#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "kernel/archive.h"
#include "kernel/holdings.h"
#include "kernel/kernel.h"
#include "kernel/messages.h"

#include <GL/glew.h>
#include <GL/glu.h>
#include <SDL/SDL.h>
#include <SDL/SDL_image.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// ---- module state ----

namespace {

// written by: tex_init, releaseTexture / read by: every tex_ operation
Texture* table[TEX_TABLE_SIZE];   // null: a released slot, free again
int used = 0;                     // slots ever handed out

// written by: tex_upload / read by: tex_upload
unsigned uploads = 0;             // uploads so far: the last serial handed out

// written by: tex_bind, tex_reset_bind_cache / read by: tex_bind
int cachedName = -1;
int cachedEnvMode = -1;

const int detailLimit[] = {128, 256, 512, 1024, 2048, 4096};
const int DETAIL_LEVELS = sizeof detailLimit / sizeof detailLimit[0];

// ---- static helpers ----

Texture* slot(int index, const char* operation) {
    if (index < 0 || index >= used || !table[index]) fatalError("%s: Invalid texture index %d", operation, index);
    return table[index];
}

const char* displayName(const Texture* t) { return t->name ? t->name : "(buffer)"; }

bool isPowerOfTwo(int n) { return n >= 2 && (n & (n - 1)) == 0; }

// SDL_image reads through the archive layer, so images may sit inside a zip.
ArchiveFile* rwFile(SDL_RWops* rw) { return (ArchiveFile*)rw->hidden.unknown.data1; }

int SDLCALL rwSeek(SDL_RWops* rw, int offset, int whence) {
    long position = arc_seek(rwFile(rw), offset, whence);
    if (position < 0) {
        SDL_SetError("Seek failed");
        return -1;
    }
    return (int)position;
}

int SDLCALL rwRead(SDL_RWops* rw, void* buffer, int size, int count) {
    if (size <= 0 || count <= 0) return 0;
    long got = arc_read(rwFile(rw), buffer, (long)size * count);
    if (got < 0) {
        SDL_SetError("Read failed");
        return -1;
    }
    // Whole objects only: leave a trailing partial one unread.
    long partial = got % size;
    if (partial) arc_seek(rwFile(rw), -partial, SEEK_CUR);
    return (int)(got / size);
}

int SDLCALL rwWrite(SDL_RWops*, const void*, int, int) {
    SDL_SetError("Image files are read-only");
    return -1;
}

int SDLCALL rwClose(SDL_RWops* rw) {
    arc_close(rwFile(rw));
    SDL_FreeRW(rw);
    return 0;
}

SDL_Surface* decodeImage(const char* path) {
    ArchiveFile* file = arc_open(path);
    if (!file) {
        SDL_SetError("Couldn't open %s", path);
        return nullptr;
    }
    SDL_RWops* rw = SDL_AllocRW();
    if (!rw) {
        arc_close(file);
        return nullptr;
    }
    rw->seek = rwSeek;
    rw->read = rwRead;
    rw->write = rwWrite;
    rw->close = rwClose;
    rw->hidden.unknown.data1 = file;
    // The decoder is chosen by the text after the last dot.
    char type[32] = "";
    const char* dot = strrchr(path, '.');
    if (dot) snprintf(type, sizeof type, "%s", dot + 1);
    return IMG_LoadTyped_RW(rw, 1, type);
}

// Nearest-neighbour downscale into rows padded as tex_row_pitch says.
unsigned char* downscale(const SDL_Surface* image, int width, int height, int components, int newWidth,
                         int newHeight) {
    int pitch = tex_row_pitch(newWidth, components);
    unsigned char* out = (unsigned char*)calloc((size_t)pitch * newHeight, 1);
    if (!out) fatalError("Out of memory scaling a %dx%d texture", newWidth, newHeight);
    const unsigned char* base = (const unsigned char*)image->pixels;
    int64_t step = ((int64_t)width * 65536) / newWidth;
    for (int i = 0; i < newHeight; i++) {
        const unsigned char* src = base + (int64_t)i * height / newHeight * image->pitch;
        unsigned char* dst = out + (size_t)i * pitch;
        for (int j = 0; j < newWidth; j++) {
            int column = (int)(((step >> 1) + j * step) >> 16);
            memcpy(dst + (size_t)j * components, src + (size_t)column * components, components);
        }
    }
    return out;
}

// Copies a surface whose rows are not laid out as OpenGL reads them.
unsigned char* repack(const SDL_Surface* image, int width, int height, int components) {
    int pitch = tex_row_pitch(width, components);
    unsigned char* out = (unsigned char*)calloc((size_t)pitch * height, 1);
    if (!out) fatalError("Out of memory copying a %dx%d texture", width, height);
    for (int y = 0; y < height; y++)
        memcpy(out + (size_t)y * pitch, (const unsigned char*)image->pixels + (size_t)y * image->pitch,
               (size_t)width * components);
    return out;
}

void applyFlags(Texture* t, int flags) {
    t->flags = flags;
    t->min_filter = (flags & TEX_LINEAR) ? GL_LINEAR : GL_LINEAR_MIPMAP_NEAREST;
    if (flags & TEX_CLAMP) t->wrap = GL_CLAMP;
    else if (flags & TEX_CLAMP_TO_EDGE) t->wrap = GL_CLAMP_TO_EDGE;
    else t->wrap = GL_REPEAT;
    t->env_mode = (flags & TEX_MODULATE) ? GL_MODULATE : GL_REPLACE;
    t->target = (flags & TEX_1D) ? GL_TEXTURE_1D : GL_TEXTURE_2D;
}

void releasePixels(Texture* t) {
    if (t->surface) SDL_FreeSurface(t->surface);
    else free(t->pixels);
    t->surface = nullptr;
    t->pixels = nullptr;
}

// Frees a texture no section holds any more; its slot is free again.
void releaseTexture(uintptr_t index) {
    Texture* t = table[index];
    if (!t) return;
    if (t->gl_name != -1) {
        GLuint name = (GLuint)t->gl_name;
        glDeleteTextures(1, &name);
        if (cachedName == t->gl_name) tex_reset_bind_cache();
        fbo_forget_texture_cache();
    }
    releasePixels(t);
    free(t->name);
    delete t;
    table[index] = nullptr;
}

}  // namespace

// ---- public: the table ----

int tex_row_pitch(int width, int components) { return (width * components + 3) & ~3; }

int tex_max_dimension() {
    int detail = textureDetail;
    if (detail < 0) detail = 0;
    if (detail >= DETAIL_LEVELS) detail = DETAIL_LEVELS - 1;
    return detailLimit[detail];
}

int tex_init() {
    int index = 0;
    while (index < used && table[index]) index++;
    if (index == TEX_TABLE_SIZE) fatalError("Too many textures (limited to %d)", TEX_TABLE_SIZE);
    Texture* t = new Texture();
    t->gl_name = -1;
    applyFlags(t, 0);
    table[index] = t;
    if (index == used) used++;
    holdings_take(releaseTexture, (uintptr_t)index);
    return index;
}

int tex_create(int width, int height, int pixelFormat, int components) {
    int index = tex_init();
    Texture* t = table[index];
    if (width < 1 || height < 1 || components < 1 || components > 4)
        fatalError("tex_create: Invalid buffer texture %dx%d with %d components", width, height, components);
    // Zero-filled so a target nobody drew into yet shows black.
    t->pixels = (unsigned char*)calloc((size_t)tex_row_pitch(width, components) * height, 1);
    if (!t->pixels) fatalError("Out of memory creating a %dx%d texture", width, height);
    t->width = t->decoded_width = width;
    t->height = t->decoded_height = height;
    t->pixel_format = pixelFormat;
    t->components = components;
    t->is_buffer = true;
    return index;
}

int tex_load(const char* path, int shared) {
    if (shared == 1 && dkernel.playState == PLAY_LOADING) {
        // A one-dimensional texture holds only the first row of its image (a cell
        // layer's strip, loaded as its own): it never stands for the image.
        for (int i = 0; i < used; i++) {
            if (table[i] && table[i]->name && table[i]->target != GL_TEXTURE_1D && strcasecmp(table[i]->name, path) == 0) {
                holdings_take(releaseTexture, (uintptr_t)i);
                return i;
            }
        }
    }
    SDL_Surface* image = decodeImage(path);
    if (!image) fatalError("Error loading '%s': %s", path, SDL_GetError());
    if (image->format->palette) {
        // The decoder gives a greyscale image as a grey palette: say what to do.
        const SDL_Palette* palette = image->format->palette;
        bool grey = palette->ncolors > 0;
        for (int i = 0; i < palette->ncolors && grey; i++)
            grey = palette->colors[i].r == palette->colors[i].g && palette->colors[i].g == palette->colors[i].b;
        SDL_FreeSurface(image);
        if (grey) fatalError("Unsupported paletted texture '%s' (greyscale images are not supported: save as RGB)", path);
        fatalError("Unsupported paletted texture '%s'", path);
    }
    // A header may claim no columns or no rows: there is nothing to upload,
    // and the downscale would divide by the zero size.
    if (image->w < 1 || image->h < 1) {
        int w = image->w, h = image->h;
        SDL_FreeSurface(image);
        fatalError("Error loading '%s': empty image of %dx%d pixels", path, w, h);
    }
    int index = tex_init();
    Texture* t = table[index];
    t->name = strdup(path);
    t->surface = image;
    t->pixels = (unsigned char*)image->pixels;
    t->width = t->decoded_width = image->w;
    t->height = t->decoded_height = image->h;
    t->components = image->format->BytesPerPixel;
    bool redFirst = image->format->Rshift < image->format->Bshift;
    switch (image->format->BitsPerPixel) {
    case 24: t->pixel_format = redFirst ? GL_RGB : GL_BGR; break;
    case 32: t->pixel_format = redFirst ? GL_RGBA : GL_BGRA; break;
    default: fatalError("Unsupported format in '%s'", path);
    }

    int limit = tex_max_dimension();
    int newWidth = t->width < limit ? t->width : limit;
    int newHeight = t->height < limit ? t->height : limit;
    if (newWidth == t->width && newHeight == t->height) {
        if (image->pitch != tex_row_pitch(t->width, t->components)) {
            t->pixels = repack(image, t->width, t->height, t->components);
            SDL_FreeSurface(image);
            t->surface = nullptr;
        }
        return index;
    }
    t->pixels = downscale(image, t->width, t->height, t->components, newWidth, newHeight);
    t->width = newWidth;
    t->height = newHeight;
    SDL_FreeSurface(image);
    t->surface = nullptr;
    return index;
}

void tex_set_flags(int index, int flags) { applyFlags(slot(index, "tex_set_flags"), flags); }

// ---- public: upload ----

void tex_upload(int index, int shared) {
    Texture* t = slot(index, "tex_upload");
    if (shared == 1 && dkernel.playState == PLAY_LOADING && t->gl_name != -1) return;
    // The pixels went to OpenGL with the first upload; a second one has
    // nothing to send, so the texture stays as it is.
    if (!t->pixels) return;

    GLenum error = glGetError();
    if (error != GL_NO_ERROR)
        fatalError("tex_upload: Error before upload texture '%s': %s", displayName(t),
                   (const char*)gluErrorString(error));

    bool mipmapped = t->min_filter != GL_LINEAR;
    int64_t bytes = 0;
    if (mipmapped) {
        for (int w = t->width, h = t->height; w != 1 || h != 1;) {
            bytes += (int64_t)w * h * t->components;
            if (w > 1) w /= 2;
            if (h > 1) h /= 2;
        }
    } else {
        bytes = (int64_t)t->width * t->height * t->components;
    }
    t->memory_bytes = (int)bytes;

    GLuint name = 0;
    glGenTextures(1, &name);
    t->gl_name = (int)name;
    t->upload_serial = ++uploads;
    glBindTexture(t->target, name);
    glTexParameteri(t->target, GL_TEXTURE_MIN_FILTER, t->min_filter);
    glTexParameteri(t->target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(t->target, GL_TEXTURE_WRAP_S, t->wrap);
    glTexParameteri(t->target, GL_TEXTURE_WRAP_T, t->wrap);

    GLint internalFormat = t->components;
    if (dcaps.textureCompression && !t->is_buffer) {
        if (t->components == 3) internalFormat = GL_COMPRESSED_RGB_ARB;
        if (t->components == 4) internalFormat = GL_COMPRESSED_RGBA_ARB;
    }
    GLint gluError = 0;
    bool powerOfTwo = isPowerOfTwo(t->width) && isPowerOfTwo(t->height);
    // A buffer texture (a render target: screen and rtt textures) keeps its
    // size where the driver takes any size: gluBuild2DMipmaps would scale it
    // to a power of two, and screen copies of the full size would then fail.
    if (t->is_buffer && (GLEW_VERSION_2_0 || GLEW_ARB_texture_non_power_of_two)) powerOfTwo = true;
    if (t->target == GL_TEXTURE_1D) {
        glTexImage1D(GL_TEXTURE_1D, 0, t->components, t->width, 0, t->pixel_format, GL_UNSIGNED_BYTE, t->pixels);
    } else if (!powerOfTwo) {
        gluError = gluBuild2DMipmaps(GL_TEXTURE_2D, t->components, t->width, t->height, t->pixel_format,
                                     GL_UNSIGNED_BYTE, t->pixels);
    } else if (!mipmapped) {
        glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, t->width, t->height, 0, t->pixel_format, GL_UNSIGNED_BYTE,
                     t->pixels);
    } else if (dcaps.generateMipmap) {
        glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP_SGIS, GL_TRUE);
        glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, t->width, t->height, 0, t->pixel_format, GL_UNSIGNED_BYTE,
                     t->pixels);
    } else {
        gluError = gluBuild2DMipmaps(GL_TEXTURE_2D, t->components, t->width, t->height, t->pixel_format,
                                     GL_UNSIGNED_BYTE, t->pixels);
    }

    error = glGetError();
    if (error == GL_NO_ERROR) error = (GLenum)gluError;
    if (error != GL_NO_ERROR)
        fatalError("tex_upload: Error uploading texture '%s': %s", displayName(t),
                   (const char*)gluErrorString(error));
    releasePixels(t);
    // The upload bound the new texture behind both caches' backs.
    tex_reset_bind_cache();
    fbo_forget_texture_cache();
}

// ---- public: binding ----

void tex_bind(int index) {
    const Texture* t = slot(index, "tex_bind");
    if (t->gl_name != cachedName) {
        glBindTexture(t->target, (GLuint)t->gl_name);
        fbo_forget_texture_cache();
        cachedName = t->gl_name;
    }
    if (t->env_mode != cachedEnvMode) {
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, t->env_mode);
        cachedEnvMode = t->env_mode;
    }
}

void tex_reset_bind_cache() {
    cachedName = -1;
    cachedEnvMode = -1;
}

// ---- public: queries ----

long tex_total_memory() {
    long total = 0;
    for (int i = 0; i < used; i++)
        if (table[i]) total += table[i]->memory_bytes;
    return total;
}

const Texture* tex_get(int index) { return slot(index, "tex_get"); }

int tex_count() { return used; }
