// The engine-wide texture table. Everything outside holds textures by index.
#pragma once

enum {
    TEX_LINEAR = 0x01,
    TEX_CLAMP_TO_EDGE = 0x02,
    TEX_CLAMP = 0x04,
    TEX_MODULATE = 0x08,
    TEX_1D = 0x10,
    MAX_TEXTURES = 256,
};

int tex_init();
int tex_create(int width, int height, int pixelFormat, int components);
int tex_load(const char* path, int shared);
void tex_set_flags(int index, int flags);
void tex_upload(int index, int shared);
void tex_bind(int index);
void tex_reset_bind_cache();
long tex_total_memory();
