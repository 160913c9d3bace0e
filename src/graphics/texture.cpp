#include "graphics/texture.h"

// Still to be written: the texture table.
int tex_init() { return 0; }
int tex_create(int, int, int, int) { return 0; }
int tex_load(const char*, int) { return 0; }
void tex_set_flags(int, int) {}
void tex_upload(int, int) {}
void tex_bind(int) {}
void tex_reset_bind_cache() {}
long tex_total_memory() { return 0; }
