// The engine-wide table of GLSL vertex/fragment program pairs and the
// current-program cache.
//
// Callers hold table indices. Check that the driver offers GLSL (dcaps.shaders)
// before calling anything here but glslshad_init, glslshad_load and the queries.
#pragma once

enum { GLSLSHAD_TABLE_SIZE = 256 };

// OpenGL names are -1 until glslshad_upload creates them.
struct GlslShader {
    char* vertex_file;       // owned copy of the name as given
    char* vertex_source;     // owned text of the file (loadFile buffer)
    long vertex_length;      // bytes
    char* fragment_file;
    char* fragment_source;
    long fragment_length;
    int program;
    int vertex_shader;
    int fragment_shader;
    bool released;           // a free slot: the pair was released and deleted
};

// Takes the next slot with an empty record; fatal past GLSLSHAD_TABLE_SIZE.
int glslshad_init();
// Reads both files whole into a new record. During the loading phase a pair
// already in the table under the same names (case ignored) is shared instead.
int glslshad_load(const char* vertexFile, const char* fragmentFile);
// Compiles both shaders and links them into a new program; a compile or link
// failure is fatal, with the driver's log (the vertex shader is reported first).
void glslshad_upload(int index);
// Selects the record's program unless it is already the current one.
void glslshad_bind(int index);
// Forgets the current program without touching OpenGL: whoever selects a
// program directly (program 0 included) calls this too.
void glslshad_forget_current();
// The program name last selected through glslshad_bind, -1 when none is cached.
int glslshad_current();
// Location of a uniform in the record's program; -1 for an empty slot or a
// record without a program. A name the program lacks (or does not use) is fatal.
int glslshad_uniform(int index, const char* name);

// The record behind an index, nullptr for a slot never handed out.
const GlslShader* glslshad_get(int index);
int glslshad_count();
