// models/layers.h: render layers, read from layer files, and the thirteen
// render modes that draw a Scene.
//
// A layer file lists layers between "{" and "}" lines; each statement line
// ("mode shaded", "blend ONE ONE", "color 1 1 1 1", ...) sets a field of the
// last layer opened. An object section draws its Scene once per layer, in
// file order.
#pragma once

struct Scene;

enum LayerMode {
    LAYER_NONE = 0,   // no "mode" line: draws nothing
    LAYER_VERTEXES = 1,
    LAYER_WIREFRAME = 2,
    LAYER_COLOR = 3,
    LAYER_FLAT = 4,
    LAYER_SHADED = 5,
    LAYER_NORMALS = 6,
    LAYER_TEXTURE = 7,
    LAYER_ENVIRONMENT = 8,
    LAYER_CELL = 9,
    LAYER_OUTLINE = 10,
    LAYER_BUMP = 11,
    LAYER_GLSL = 12,
    LAYER_BINORMAL = 13,
    LAYER_MODE_COUNT = 14,
    LAYER_LINE_LENGTH = 511,   // characters per read, as for spline files
};

struct Layer {
    Layer* next;         // file order
    char* node;          // owned text of a "node" line; kept, not drawn
    int mode;            // LayerMode
    int blend_on;
    int blend_src, blend_dst;
    int alpha_on;        // checked and kept; drawing does not apply it
    int alpha_func;
    float alpha_from, alpha_to;
    float color[4];      // RGBA, default 0
    float line_width;    // default 1; also the point size of the vertexes mode
    int cull_mode;       // GL_FRONT or GL_BACK
    int cull_on;
    int texture;         // texture-table index; 0 when none
};

// Reads a layer file through the archive layer. Null when the file opens no
// layer. An unopenable file is fatal ("Error loading '%s'"); a bad statement
// is a script error naming the file and line.
Layer* layer_file_load(const char* path);
// The same for a section's load: the list goes in the holdings ledger as soon
// as its first layer is made, so it is freed with the section, also when a bad
// statement refuses the load half-way through the file.
Layer* layer_file_load_held(const char* path);
// Releases the records of a list (not the textures they name: the texture
// table keeps those). Lists from layer_file_load belong to the caller.
void layer_list_free(Layer* first);
// Number of layer records alive (for tests).
int layer_count();
// Name of a render mode (case ignored) to its number, or 0.
int layer_mode_by_name(const char* name);

// Draws the Scene once per layer; clearDepth 1 clears the depth buffer before
// each layer. Leaves blending off.
void layers_draw(Scene* scene, const Layer* first, int clearDepth);
// Draws the Scene in one layer's mode with the blending and colour in force.
void layer_draw(Scene* scene, const Layer* layer);

// ---- batched geometry ----
//
// Each Scene drawn gets buffer objects built from its faces the first time a
// mode needs them (polygons as triangle fans, in the written order, split
// wherever the material changes), then drawn with a few calls per layer.
// Code that moves vertices, normals or texture coordinates of a Scene it
// draws again says so with layers_scene_changed; face lists that change
// (another count or array) are noticed by themselves.

// The buffers of the Scene are refilled before its next draw.
void layers_scene_changed(const Scene* scene);
// Forgets the buffers of a Scene about to be freed (scene_free calls it).
void layers_scene_forget(const Scene* scene);
// 1: draw every face on its own in immediate mode, as before the buffers
// (kept for drivers that lack them and to compare the two); 0: buffers.
void layers_set_immediate(int on);
int layers_immediate();
