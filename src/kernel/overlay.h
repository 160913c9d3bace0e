// The bitmap font and the on-screen information drawn over the frame.
#pragma once

#include "kernel/messages.h"

struct Font {
    const char* path;
    const char* charMap;       // characters of the glyph cells, row by row from cell 0
    int texture;               // texture table index
    int columns, rows;
    float x, y;                // start of the text, window pixels from the top-left
    float size;                // glyph size in pixels: texture width / columns
    float advance;             // horizontal step in units of size
    float red, green, blue, alpha;
    short cellOf[256];         // first cell holding each byte, -1 for none
};

// The overlay font's character map (167 cells of the 16 x 16 grid).
extern const char overlayCharMap[];
extern Font overlayFont;

// Fills the lookup of the character map alone (no texture involved).
void setFontCharMap(Font* font, const char* charMap);
void loadFont(Font* font, const char* charMap, int columns, int rows, const char* path);
// "data/fonts/font.tga", 16 x 16 glyphs; a missing file is fatal.
void loadOverlayFont();
// First cell of the font's map that holds c, or -1.
int glyphCell(const Font* font, unsigned char c);

// printf-style text in window pixels, origin top-left; at most 255 characters.
void drawText(Font* font, const char* format, ...) VORLANT_PRINTF(2, 3);
void drawFrameRate();
void drawTimingOverlay();
// The timing overlay's text, as drawn.
void formatTimingOverlay(char* out, int size);
