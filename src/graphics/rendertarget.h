// Framebuffer objects, the engine's render targets and the screen copy.
#pragma once

enum {
    FBO_TABLE_SIZE = 256,
    RTT_COUNT = 10,           // rtt textures 0 ... 9
    ENGINE_FBO_COUNT = 10,    // framebuffer objects 0 ... 9
};

// OpenGL names are -1 until fbo_upload creates them.
struct Fbo {
    int framebuffer;
    int depth_buffer;
    int color_texture;
    int width, height;
    int filter;               // GL_NEAREST or GL_LINEAR
};

// Table indices of the targets scripts refer to by number.
// written by: render_targets_init / read by: sections, finishFrame, skybox
struct RenderTargets {
    int screenFirst, screenSecond;   // texture-table indices of the two screen copies
    int rtt[RTT_COUNT];              // texture-table indices
    int fbo[ENGINE_FBO_COUNT];       // fbo-table indices
};

extern RenderTargets dtargets;

int fbo_init();
int fbo_create(int width, int height);
void fbo_set_flags(int index, int flags);
void fbo_upload(int index, int shared);
void fbo_bind(int index);
void fbo_unbind();
void fbo_bind_texture(int index);

// The record behind an index; fatal for an index that was never handed out.
const Fbo* fbo_get(int index);
int fbo_count();
// fbo_bind calls not yet matched by fbo_unbind.
int fbo_bind_depth();
// Drops the cached framebuffer texture; tex_bind calls it on every real bind.
void fbo_forget_texture_cache();

// Copies the window's viewport rectangle into the texture bound to
// GL_TEXTURE_2D (level 0, at texel 0,0).
void rtt_copy_screen();

// Creates the two screen textures, the ten rtt textures and the ten
// framebuffer objects; openVideo calls it once, last.
void render_targets_init();
