// The engine-wide texture table. Everything outside holds textures by index.
#pragma once

struct SDL_Surface;

enum {
    TEX_LINEAR = 0x01,          // no mipmaps; clear: GL_LINEAR_MIPMAP_NEAREST
    TEX_CLAMP_TO_EDGE = 0x02,   // only when TEX_CLAMP is clear
    TEX_CLAMP = 0x04,           // wins over TEX_CLAMP_TO_EDGE; neither: GL_REPEAT
    TEX_MODULATE = 0x08,        // clear: GL_REPLACE
    TEX_1D = 0x10,              // clear: GL_TEXTURE_2D
    TEX_TABLE_SIZE = 256,
    MAX_TEXTURES = TEX_TABLE_SIZE,
};

// Pixel rows are padded to a multiple of 4 bytes, the unpack alignment OpenGL
// assumes, so a row of width * components bytes starts every tex_row_pitch bytes.
struct Texture {
    char* name;                 // owned copy of the path; null for buffer textures
    unsigned char* pixels;      // owned (directly or through surface) until uploaded
    SDL_Surface* surface;       // decoded image while it still owns pixels
    int gl_name;                // -1 until the first upload
    unsigned upload_serial;     // new with every upload: one serial, one picture
    int memory_bytes;           // what the upload occupies; 0 until uploaded
    int width, height;          // current size, after any downscale
    int decoded_width, decoded_height;
    int components;             // bytes per pixel
    int pixel_format;           // GL_RGB, GL_BGR, GL_RGBA, GL_BGRA, GL_LUMINANCE
    int target;                 // GL_TEXTURE_1D or GL_TEXTURE_2D
    int flags;
    int min_filter;             // GL_LINEAR or GL_LINEAR_MIPMAP_NEAREST
    int wrap;                   // GL_CLAMP, GL_CLAMP_TO_EDGE or GL_REPEAT, for S and T
    int env_mode;               // GL_MODULATE or GL_REPLACE
    bool is_buffer;
};

int tex_init();
int tex_create(int width, int height, int pixelFormat, int components);
int tex_load(const char* path, int shared);
void tex_set_flags(int index, int flags);
void tex_upload(int index, int shared);
void tex_bind(int index);
void tex_reset_bind_cache();
long tex_total_memory();

// The record behind an index; fatal for an index that was never handed out
// or whose texture was released.
const Texture* tex_get(int index);
// Slots handed out so far (released ones included: they are taken again first).
int tex_count();
// Largest width and height a loaded image keeps: 128 << texture_detail, with
// the setting clamped to 0 ... 5.
int tex_max_dimension();
int tex_row_pitch(int width, int components);
