// graphics/rendertarget.cpp: framebuffer objects, engine render targets, screen copy
// Owns:     the fbo table (FBO_TABLE_SIZE slots, never compacted; a slot released by the
//           section holdings is taken again by the next fbo), the bound framebuffer,
//           the bind depth, the framebuffer-texture cache, dtargets
// Not here: the texture table behind the screen and rtt textures (texture.cpp)
// Errors:   fatalError; upload messages start "fbo_upload: "

#include "graphics/rendertarget.h"

#include "graphics/texture.h"
#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "kernel/holdings.h"
#include "kernel/kernel.h"
#include "kernel/messages.h"

#include <GL/glew.h>
#include <GL/glu.h>

RenderTargets dtargets;

// ---- module state ----

namespace {

// written by: fbo_init, releaseFbo / read by: every fbo_ operation
Fbo* table[FBO_TABLE_SIZE];   // null: a released slot, free again
int used = 0;                 // slots ever handed out

// written by: fbo_bind, fbo_unbind, fbo_upload / read by: fbo_bind
int boundFramebuffer = -1;
int bindDepth = 0;
// written by: fbo_bind_texture, fbo_forget_texture_cache / read by: fbo_bind_texture
int cachedTexture = -1;

Fbo* slot(int index, const char* operation) {
    if (index < 0 || index >= used || !table[index]) fatalError("%s: Invalid fbo index %d", operation, index);
    return table[index];
}

// Deletes a framebuffer object no section holds any more; its slot is free again.
void releaseFbo(uintptr_t index) {
    Fbo* f = table[index];
    if (!f) return;
    if (f->framebuffer != -1) {
        if (boundFramebuffer == f->framebuffer) {
            glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
            boundFramebuffer = -1;
        }
        GLuint framebuffer = (GLuint)f->framebuffer;
        glDeleteFramebuffersEXT(1, &framebuffer);
    }
    if (f->depth_buffer != -1) {
        GLuint depth = (GLuint)f->depth_buffer;
        glDeleteRenderbuffersEXT(1, &depth);
    }
    if (f->color_texture != -1) {
        GLuint texture = (GLuint)f->color_texture;
        glDeleteTextures(1, &texture);
        tex_reset_bind_cache();
        cachedTexture = -1;
    }
    delete f;
    table[index] = nullptr;
}

void attach(const Fbo* f) {
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, (GLuint)f->color_texture,
                              0);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT,
                                 (GLuint)f->depth_buffer);
}

}  // namespace

// ---- public: creation ----

int fbo_init() {
    int index = 0;
    while (index < used && table[index]) index++;
    if (index == FBO_TABLE_SIZE) fatalError("Too many fbo's (limited to %d)", FBO_TABLE_SIZE);
    Fbo* f = new Fbo();
    f->framebuffer = -1;
    f->depth_buffer = -1;
    f->color_texture = -1;
    f->filter = GL_NEAREST;   // flags 0
    table[index] = f;
    if (index == used) used++;
    holdings_take(releaseFbo, (uintptr_t)index);
    return index;
}

int fbo_create(int width, int height) {
    int index = fbo_init();
    table[index]->width = width;
    table[index]->height = height;
    return index;
}

void fbo_set_flags(int index, int flags) { slot(index, "fbo_set_flags")->filter = (flags & 1) ? GL_LINEAR : GL_NEAREST; }

void fbo_upload(int index, int shared) {
    Fbo* f = slot(index, "fbo_upload");
    if (shared == 1 && dkernel.playState == PLAY_LOADING && f->color_texture != -1) return;
    GLenum error = glGetError();
    if (error != GL_NO_ERROR)
        fatalError("fbo_upload: Error before upload fbo '%d': %s", f->framebuffer, (const char*)gluErrorString(error));
    // Without the extension the entry points below are null.
    if (!GLEW_EXT_framebuffer_object)
        fatalError("fbo_upload: Error uploading fbo '%d': %s", f->framebuffer, "framebuffer objects not available");

    GLuint framebuffer = 0, depth = 0, texture = 0;
    glGenFramebuffersEXT(1, &framebuffer);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    glGenRenderbuffersEXT(1, &depth);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, depth);
    glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT, f->width, f->height);

    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, f->width, f->height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, (GLfloat)f->filter);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, (GLfloat)f->filter);
    // The texture was bound behind both caches' backs.
    tex_reset_bind_cache();
    fbo_forget_texture_cache();

    f->framebuffer = (int)framebuffer;
    f->depth_buffer = (int)depth;
    f->color_texture = (int)texture;
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, depth);
    attach(f);

    GLenum status = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    if (status != GL_FRAMEBUFFER_COMPLETE_EXT)
        fatalError("fbo_upload: Error uploading fbo '%d': framebuffer status 0x%04x", f->framebuffer, status);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);
    boundFramebuffer = -1;
}

// ---- public: binding ----

void fbo_bind(int index) {
    const Fbo* f = slot(index, "fbo_bind");
    if (f->framebuffer == boundFramebuffer) return;
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, (GLuint)f->framebuffer);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, (GLuint)f->depth_buffer);
    attach(f);
    glPushAttrib(GL_VIEWPORT_BIT);
    glViewport(0, 0, f->width, f->height);
    bindDepth++;
    boundFramebuffer = f->framebuffer;
}

void fbo_unbind() {
    if (bindDepth <= 0) {
        trace("fbo_unbind [aborted]: System has tried to unbind an fbo, but it has been already unbinded!");
        return;
    }
    // Always back to the window, whatever was bound before.
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);
    boundFramebuffer = -1;
    glPopAttrib();
    bindDepth--;
}

void fbo_bind_texture(int index) {
    const Fbo* f = slot(index, "fbo_bind_texture");
    if (f->color_texture == cachedTexture) return;
    glBindTexture(GL_TEXTURE_2D, (GLuint)f->color_texture);
    tex_reset_bind_cache();
    cachedTexture = f->color_texture;
}

void fbo_forget_texture_cache() { cachedTexture = -1; }

// ---- public: queries ----

const Fbo* fbo_get(int index) { return slot(index, "fbo_get"); }
int fbo_count() { return used; }
int fbo_bind_depth() { return bindDepth; }

// ---- public: screen copy ----

void rtt_copy_screen() {
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, dviewport.viewportX, dviewport.viewportY, dviewport.viewportWidth,
                        dviewport.viewportHeight);
}

// ---- public: engine render targets ----

void render_targets_init() {
    int w = dvideo.rttWidth, h = dvideo.rttHeight;
    // Render textures keep their size where the driver takes any size
    // (tex_upload); elsewhere other sizes are scaled to powers of two, and
    // screen copies drawn back come out misplaced and shrunk.
    auto powerOfTwo = [](int n) { return n > 0 && (n & (n - 1)) == 0; };
    bool anySize = GLEW_VERSION_2_0 || GLEW_ARB_texture_non_power_of_two;
    if (!anySize && (!powerOfTwo(w) || !powerOfTwo(h)))
        warning("gl_rttWidth %d x gl_rttHeight %d: not powers of two; screen-copy effects will be misaligned "
                "(use e.g. 1024 x 512 or 2048 x 1024)", w, h);
    int* screens[2] = {&dtargets.screenFirst, &dtargets.screenSecond};
    for (int* screen : screens) {
        *screen = tex_create(w, h, GL_RGB, 3);
        tex_set_flags(*screen, TEX_LINEAR);
        tex_upload(*screen, 0);
    }
    for (int i = 0; i < RTT_COUNT; i++) {
        dtargets.rtt[i] = tex_create(w, h, GL_RGB, 3);
        tex_set_flags(dtargets.rtt[i], TEX_MODULATE);
        tex_upload(dtargets.rtt[i], 0);
    }
    for (int i = 0; i < ENGINE_FBO_COUNT; i++) {
        const char* format = dvideo.fboFormat[i].empty() ? "(not set)" : dvideo.fboFormat[i].c_str();
        trace("Fbo %i, width: %i, height: %i, format: %s", i, dvideo.fboWidth[i], dvideo.fboHeight[i], format);
    }
    for (int i = 0; i < ENGINE_FBO_COUNT; i++) {
        int fw = 64, fh = 64;
        if (i >= 4 && i <= 7) fw = 512, fh = 256;
        if (i >= 8) fw = w, fh = h;
        int index = fbo_create(fw, fh);
        fbo_set_flags(index, 9);
        fbo_upload(index, 0);
        dtargets.fbo[i] = index;
    }
}
