// kernel/overlay.cpp: the overlay font, drawText, the frame-rate and timing overlays
// Owns:     overlayFont
// Not here: the texture table (graphics/texture.cpp), the sound figures (sound/sound.cpp)

#include "kernel/overlay.h"

#include "graphics/texture.h"
#include "graphics/video_settings.h"
#include "kernel/kernel.h"
#include "kernel/timeline.h"
#include "sound/sound.h"

#include <GL/gl.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// ---- constants and module state ----

// Cells 0-94 are codes 32-126 with '-' where '_' would be; then the accented
// and repeated glyphs of the lower rows.
const char overlayCharMap[] =
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^-`abcdefghijklmnopqrstuvwxyz{|}~"
    "\x20\x43\xAA\x3C\xBA\x2B\x27\xBA\x27\x3E\xBF\xC0\xC1\xC2\x41\x41\x41\x41\xC7\xC8\xC9\x45\x45\xCC"
    "\xCD\x49\x49\xD1\xD2\xD3\x4F\x4F\x4F\x30\xD9\xDA\x55\x55\xDD\x70\x62\xE0\xE1\x61\x61\x61\x61\x61"
    "\xE7\xE8\xE9\x65\x65\xEC\xED\x69\x69\xF1\xF2\xF3\x6F\x6F\x6F\x6F\xF9\xFA\x75\x75\xFD\x79\x79\x20";

// The shared font that loadOverlayFont fills and that drawFrameRate and drawTimingOverlay draw
// with.
Font overlayFont;

// ---- public: the font ----

void setFontCharMap(Font* font, const char* charMap) {
    font->charMap = charMap;
    // Every byte starts unmapped so glyphCell returns -1 for any byte the map lacks.
    for (int c = 0; c < 256; c++) font->cellOf[c] = -1;
    for (int cell = 0; charMap[cell]; cell++) {
        unsigned char c = (unsigned char)charMap[cell];
        // A byte that appears in several cells keeps its first one: '-' stays at cell 13 even
        // though it also fills the cell where '_' would be.
        if (font->cellOf[c] < 0) font->cellOf[c] = (short)cell;
    }
}

// A plain table lookup; an unsigned char always indexes inside the 256 entries.
int glyphCell(const Font* font, unsigned char c) { return font->cellOf[c]; }

void loadFont(Font* font, const char* charMap, int columns, int rows, const char* path) {
    font->path = path;
    setFontCharMap(font, charMap);
    font->texture = tex_load(path, 1);
    tex_set_flags(font->texture, TEX_LINEAR | TEX_CLAMP);
    tex_upload(font->texture, 1);
    font->columns = columns;
    font->rows = rows;
    font->x = 0;
    font->y = 0;
    font->red = font->green = font->blue = font->alpha = 1;
    font->advance = 1.0f;
    GLint width = 0;
    tex_bind(font->texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    // The glyph size follows from the texture's real width, so a 256-pixel-wide texture with 16
    // columns gives 16-pixel glyphs; zero columns gives size 0.
    font->size = columns > 0 ? (float)width / columns : 0;
}

void loadOverlayFont() { loadFont(&overlayFont, overlayCharMap, 16, 16, "data/fonts/font.tga"); }

// ---- public: text ----

static void drawGlyph(const Font* font, unsigned char c, float x, float y) {
    int cell = glyphCell(font, c);
    if (cell < 0 || font->columns <= 0 || font->rows <= 0) return;
    // With the 16 x 16 grid, cell 33 lies in column 1 and row 2, so its texture coordinates run
    // from 1/16 to 2/16 across and from 2/16 to 3/16 down.
    float column = (float)(cell % font->columns), row = (float)(cell / font->rows);
    float s = font->size;
    glPushMatrix();
    glTranslatef(x, y, 0);
    glBegin(GL_QUADS);
    glTexCoord2f(column / 16, row / 16);
    glVertex2f(0, 0);
    glTexCoord2f(column / 16, (row + 1) / 16);
    glVertex2f(0, s);
    glTexCoord2f((column + 1) / 16, (row + 1) / 16);
    glVertex2f(s, s);
    glTexCoord2f((column + 1) / 16, row / 16);
    glVertex2f(s, 0);
    glEnd();
    glPopMatrix();
}

static void drawTextV(Font* font, const char* format, va_list args) {
    if (!format) return;
    char text[256];
    // Longer text is cut to 255 characters.
    vsnprintf(text, sizeof text, format, args);

    glPushAttrib(GL_ENABLE_BIT);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    // Additive blending: glyph pixels add their colour, scaled by alpha, to the frame beneath.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    tex_bind(font->texture);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Top is 0 and bottom is the window height, so font->x and font->y count pixels from the
    // top-left corner.
    glOrtho(0, dvideo.width, dvideo.height, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glColor4f(font->red, font->green, font->blue, font->alpha);

    float x = font->x, y = font->y;
    for (const char* p = text; *p; p++) {
        if (*p == '\n') {
            // Starts one glyph to the left because the step below still runs; with advance 1 the
            // next line begins at x 0, not at font->x.
            x = -font->size;
            y += font->size;
        } else {
            drawGlyph(font, (unsigned char)*p, x, y);
        }
        x += font->advance * font->size;
    }

    glDisable(GL_BLEND);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    // Restores the depth test, texturing and blending the frame had before the text.
    glPopAttrib();
    glDisable(GL_BLEND);
}

void drawText(Font* font, const char* format, ...) {
    va_list args;
    va_start(args, format);
    drawTextV(font, format, args);
    va_end(args);
}

// ---- public: overlays ----

void drawFrameRate() { drawText(&overlayFont, "fps %.0f", dkernel.framesPerSecond); }

void formatTimingOverlay(char* out, int size) {
    const Kernel& k = dkernel;
    // Five lines: frame rate, frame count with demo time and end, sound load and playing channels,
    // texture memory in mebibytes, and the play state.
    snprintf(out, size, "fps %.0f\n%d - %.1f/%.1f\nsound %0.1f%% chan %d\ntexmem %.2fM\n%s", k.framesPerSecond,
             (int)k.frameCount, k.demoTime, k.demoEnd, soundCpuUsage(), soundChannelsPlaying(),
             tex_total_memory() / 1048576.0, playStateText(k.playState));
}

void drawTimingOverlay() {
    char text[256];
    formatTimingOverlay(text, sizeof text);
    drawText(&overlayFont, "%s", text);
}
