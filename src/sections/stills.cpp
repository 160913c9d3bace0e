// sections/stills.cpp: still draws held back, and screen copies kept
// Owns:     the frame's print (the words of the stills drawn since the frame
//           began), the draws held back, and the print each rtt texture holds
// Not here: the copies themselves (graphics/rendertarget), the sections that
//           take part (background in images.cpp, saveBuffer in targets.cpp)
//
// A print is the list of every still's words in drawing order, with a marker
// for each colour clear, after the frame's own words (its viewport). Prints
// are compared word for word, so two frames match only when the same stills
// drew the same things in the same order onto the same cleared frame. Only a
// still drawn under the state the engine sets at every frame's start counts:
// a bound program, a framebuffer object, fog, lighting, another texture unit
// and the like (state a section may leave set across frames) make the frame
// not one of stills.

#include "sections/stills.h"

#include "graphics/rendertarget.h"
#include "graphics/texture.h"
#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "kernel/kernel.h"
#include "kernel/section.h"

#include <GL/glew.h>

#include <cstring>

namespace {

enum {
    PRINT_WORDS = 128,   // words of a print; a frame with more is not one of stills
    HELD_DRAWS = 8,      // draws held back at once; more are made as they come
    OTHER_UNITS = 3,     // texture units after the first that must be off
};

const uint64_t COLOUR_CLEARED = 0x436c656172656421ull;

struct Print {
    int count;   // -1: something that is not a still drew since the frame began
    uint64_t words[PRINT_WORDS];
};

struct Held {
    Section* section;
    void (*draw)();
    float runTime;   // the run loop moves it on after the render; the draw sees it as it was
};

struct Kept {
    bool valid;
    int texture;            // texture-table index of the rtt texture
    unsigned serial;        // its upload, so a new texture in the slot does not match
    Print print;
};

// written by: stills_set_enabled / read by: stills_frame_begin
bool enabled = true;
// written by: every stills_ call of the run loop and the sections. Outside the
// run loop's frames (a section drawn on its own) nothing is held back.
Print frame = {-1, {}};
Held held[HELD_DRAWS];
int heldCount = 0;
// written by: stills_copied, stills_kept / read by: stills_kept
Kept kept[RTT_COUNT];

// The types whose render keeps to this module's rules: a still draw, a copy
// and its clear, or nothing at all (the music, whose spectrum display says so
// first with stills_other_draw). Before any other section draws, the frame
// stops being one of stills.
bool takesPart(int type) {
    static const int background = findSectionType("background");
    static const int saveBuffer = findSectionType("saveBuffer");
    static const int sound = findSectionType("sound");
    return type == background || type == saveBuffer || type == sound;
}

void append(const uint64_t* words, int count) {
    if (frame.count < 0) return;
    if (frame.count + count > PRINT_WORDS) {
        frame.count = -1;
        return;
    }
    memcpy(frame.words + frame.count, words, sizeof(uint64_t) * count);
    frame.count += count;
}

// The held-back draws, in the order they were handed over, each with its
// section current and its run time as when it was handed over.
void makeHeld() {
    Kernel& k = dkernel;
    Section* current = k.current;
    for (int i = 0; i < heldCount; i++) {
        Section* s = held[i].section;
        float runTime = s->runTime;
        s->runTime = held[i].runTime;
        k.current = s;
        tex_reset_bind_cache();
        held[i].draw();
        s->runTime = runTime;
    }
    heldCount = 0;
    k.current = current;
    tex_reset_bind_cache();
}

uint64_t pack(float a, float b) {
    uint32_t x, y;
    memcpy(&x, &a, sizeof x);
    memcpy(&y, &b, sizeof y);
    return (uint64_t)x << 32 | y;
}

// True when nothing beyond the words of a still and the state every frame
// starts from can change what it draws.
bool defaultState() {
    GLint program = 0, framebuffer = 0, unit = 0;
    if (GLEW_VERSION_2_0) glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    if (GLEW_EXT_framebuffer_object) glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &framebuffer);
    if (program != 0 || framebuffer != 0) return false;
    const GLenum off[] = {GL_FOG,          GL_LIGHTING,     GL_TEXTURE_GEN_S,  GL_TEXTURE_GEN_T,
                          GL_STENCIL_TEST, GL_SCISSOR_TEST, GL_COLOR_LOGIC_OP, GL_TEXTURE_1D};
    for (GLenum cap : off)
        if (glIsEnabled(cap)) return false;
    bool cubeMaps = GLEW_VERSION_1_3 || GLEW_ARB_texture_cube_map;
    if (cubeMaps && glIsEnabled(GL_TEXTURE_CUBE_MAP)) return false;
    GLboolean mask[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    if (!mask[0] || !mask[1] || !mask[2] || !mask[3]) return false;
    GLint equation = GL_FUNC_ADD;
    if (GLEW_VERSION_1_4 || GLEW_EXT_blend_minmax) glGetIntegerv(GL_BLEND_EQUATION, &equation);
    if (equation != GL_FUNC_ADD) return false;
    GLfloat matrix[16];
    glGetFloatv(GL_TEXTURE_MATRIX, matrix);
    for (int i = 0; i < 16; i++)
        if (matrix[i] != (i % 5 == 0 ? 1.0f : 0.0f)) return false;
    if (!GLEW_VERSION_1_3) return true;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    if (unit != GL_TEXTURE0) return false;
    GLint units = 1;
    glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
    bool others = false;
    for (int i = 1; i <= OTHER_UNITS && i < units && !others; i++) {
        glActiveTexture(GL_TEXTURE0 + i);
        others = glIsEnabled(GL_TEXTURE_2D) || glIsEnabled(GL_TEXTURE_1D) || glIsEnabled(GL_TEXTURE_CUBE_MAP);
    }
    glActiveTexture(GL_TEXTURE0);
    return !others;
}

}  // namespace

void stills_set_enabled(bool on) { enabled = on; }

void stills_frame_begin() {
    heldCount = 0;
    frame.count = enabled ? 0 : -1;
    const VideoState& v = dviewport;
    const uint64_t words[] = {(uint64_t)(uint32_t)v.viewportX << 32 | (uint32_t)v.viewportY,
                              (uint64_t)(uint32_t)v.viewportWidth << 32 | (uint32_t)v.viewportHeight,
                              (uint64_t)dvideo.lowquality};
    append(words, 3);
}

void stills_before_render(const Section* s) {
    if (frame.count >= 0 && !takesPart(s->type)) stills_other_draw();
}

void stills_frame_end() { stills_other_draw(); }

void stills_other_draw() {
    makeHeld();
    frame.count = -1;
}

void stills_draw(const uint64_t* words, int count, void (*draw)()) {
    if (frame.count >= 0 && !defaultState()) frame.count = -1;
    if (frame.count >= 0) {
        GLfloat colour[4];
        glGetFloatv(GL_CURRENT_COLOR, colour);
        const uint64_t own[] = {(uint64_t)(uintptr_t)draw, pack(colour[0], colour[1]), pack(colour[2], colour[3])};
        append(own, 3);
        append(words, count);
    }
    if (frame.count < 0) {
        makeHeld();
        draw();
        return;
    }
    if (heldCount == HELD_DRAWS) makeHeld();
    held[heldCount++] = {dkernel.current, draw, dkernel.current->runTime};
}

bool stills_kept(int number) {
    Kept& k = kept[number];
    int texture = dtargets.rtt[number];
    bool same = frame.count >= 0 && k.valid && k.texture == texture &&
                k.serial == tex_get(texture)->upload_serial && k.print.count == frame.count &&
                memcmp(k.print.words, frame.words, sizeof(uint64_t) * frame.count) == 0;
    if (!same) makeHeld();
    return same;
}

void stills_copied(int number) {
    Kept& k = kept[number];
    k.valid = frame.count >= 0;
    if (!k.valid) return;
    k.texture = dtargets.rtt[number];
    k.serial = tex_get(k.texture)->upload_serial;
    k.print = frame;
}

void stills_colour_cleared() {
    heldCount = 0;
    append(&COLOUR_CLEARED, 1);
}
