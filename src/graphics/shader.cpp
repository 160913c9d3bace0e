// graphics/shader.cpp: GLSL program pairs, compile and link, the current program
// Owns:     the shader table (GLSLSHAD_TABLE_SIZE slots, never compacted; a slot
//           released by the section holdings is taken again by the next pair) and
//           the current-program cache
// Not here: the sections that bind programs and feed uniforms (sections/targets.cpp)
// Errors:   fatalError; manager messages start "glslshad_<operation>: ", plus the
//           link and uniform messages of the GLSL family
//
// A compile or link that fails is always fatal. When the driver leaves its log
// empty the message says so instead of a log, so a program that did not build
// can never be bound as if it had.

#include "graphics/shader.h"

#include "kernel/holdings.h"
#include "kernel/kernel.h"
#include "kernel/messages.h"
#include "kernel/parser.h"

#include <GL/glew.h>

#include <cctype>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

// ---- module state ----

namespace {

// written by: glslshad_init / read by: every glslshad_ operation
GlslShader* table[GLSLSHAD_TABLE_SIZE];
int used = 0;

// written by: glslshad_bind, glslshad_upload, glslshad_forget_current / read by: glslshad_bind
int currentProgram = -1;

const char* const emptyLog = "(the driver gave no log)";

// ---- static helpers ----

char* copyText(const char* text) {
    size_t n = strlen(text);
    char* copy = new char[n + 1];
    memcpy(copy, text, n + 1);
    return copy;
}

// A shader source with its comments replaced by blanks, so that a name in a
// comment declares nothing.
std::string withoutComments(const char* source, long length) {
    std::string out(source, (size_t)length);
    size_t i = 0;
    while (i < out.size()) {
        if (out.compare(i, 2, "//") == 0) {
            while (i < out.size() && out[i] != '\n') out[i++] = ' ';
        } else if (out.compare(i, 2, "/*") == 0) {
            size_t end = out.find("*/", i + 2);
            end = end == std::string::npos ? out.size() : end + 2;
            for (; i < end; i++)
                if (out[i] != '\n') out[i] = ' ';
        } else {
            i++;
        }
    }
    return out;
}

bool wordChar(char c) { return isalnum((unsigned char)c) || c == '_'; }

// Whether a `uniform` declaration of the source declares `name` (an array
// element or a field: the part before '[' or '.'). In a declaration such as
// "uniform vec3 a, b[4];" or "uniform Light { vec3 colour; } light;" a name
// is a word followed by ',', ';', '[' or '='; the type words are not. A
// local variable or a word in a comment is no declaration.
bool declaresUniform(const char* source, long length, const char* name) {
    if (!source || length <= 0) return false;
    const std::string text = withoutComments(source, length);
    const std::string wanted(name, strcspn(name, "[."));
    if (wanted.empty()) return false;
    const char* keyword = "uniform";
    for (size_t at = text.find(keyword); at != std::string::npos; at = text.find(keyword, at + 1)) {
        size_t i = at + strlen(keyword);
        if ((at > 0 && wordChar(text[at - 1])) || (i < text.size() && wordChar(text[i]))) continue;
        // The declaration runs to the ';' outside braces.
        int depth = 0;
        while (i < text.size()) {
            char c = text[i];
            if (c == '{') depth++;
            else if (c == '}') depth--;
            else if (c == ';' && depth <= 0) break;
            if (!wordChar(c) || isdigit((unsigned char)c)) {
                i++;
                continue;
            }
            size_t start = i;
            while (i < text.size() && wordChar(text[i])) i++;
            size_t next = i;
            while (next < text.size() && isspace((unsigned char)text[next])) next++;
            bool declared = next < text.size() && strchr(",;[=", text[next]);
            if (declared && text.compare(start, i - start, wanted) == 0 && i - start == wanted.size()) return true;
        }
    }
    return false;
}

// Info-log length of a shader or program object (GL_INFO_LOG_LENGTH).
int logLength(GLhandleARB object) {
    GLint length = 0;
    glGetObjectParameterivARB(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
    return length;
}

std::string readLog(GLhandleARB object) {
    int length = logLength(object);
    if (length <= 1) return emptyLog;
    std::vector<char> log((size_t)length + 1, 0);
    GLsizei written = 0;
    glGetInfoLogARB(object, length, &written, log.data());
    if (written <= 0) return emptyLog;
    return std::string(log.data(), (size_t)written);
}

GLuint compileShader(GLenum kind, const char* source, long length) {
    GLuint shader = glCreateShader(kind);
    const GLchar* text = source;
    GLint size = (GLint)length;
    glShaderSource(shader, 1, &text, &size);
    return shader;
}

bool compiled(GLuint shader) {
    GLint status = 0;
    glGetObjectParameterivARB(shader, GL_OBJECT_COMPILE_STATUS_ARB, &status);
    return status != 0;
}

// Deletes a pair no section holds any more. The record stays, emptied and
// marked free, so that every lookup of the slot still finds a record
// without a program.
void releaseShader(uintptr_t index) {
    GlslShader* s = table[index];
    if (!s || s->released) return;
    if (s->program != -1) {
        if (currentProgram == s->program) {
            glUseProgramObjectARB(0);
            currentProgram = -1;
        }
        glDeleteObjectARB((GLhandleARB)s->program);
    }
    if (s->vertex_shader != -1) glDeleteObjectARB((GLhandleARB)s->vertex_shader);
    if (s->fragment_shader != -1) glDeleteObjectARB((GLhandleARB)s->fragment_shader);
    delete[] s->vertex_file;
    delete[] s->vertex_source;
    delete[] s->fragment_file;
    delete[] s->fragment_source;
    *s = GlslShader();
    s->program = s->vertex_shader = s->fragment_shader = -1;
    s->released = true;
}

}  // namespace

// ---- public: the table ----

int glslshad_init() {
    int index = 0;
    while (index < used && !table[index]->released) index++;
    if (index == GLSLSHAD_TABLE_SIZE)
        fatalError("glslshad_init: Too many GLSL shaders (limited to %d)", GLSLSHAD_TABLE_SIZE);
    GlslShader* s = index < used ? table[index] : new GlslShader();
    *s = GlslShader();
    s->program = -1;
    s->vertex_shader = -1;
    s->fragment_shader = -1;
    table[index] = s;
    if (index == used) used++;
    holdings_take(releaseShader, (uintptr_t)index);
    return index;
}

int glslshad_load(const char* vertexFile, const char* fragmentFile) {
    if (dkernel.playState == PLAY_LOADING) {
        for (int i = 0; i < used; i++) {
            if (table[i]->released || !table[i]->vertex_file || !table[i]->fragment_file) continue;
            if (!strcasecmp(table[i]->vertex_file, vertexFile) && !strcasecmp(table[i]->fragment_file, fragmentFile)) {
                holdings_take(releaseShader, (uintptr_t)i);
                return i;
            }
        }
    }
    // The slot first: it is held, so when a source file cannot be read the
    // refusal releases the slot with the source already in it. The names come
    // last, so a half-made slot is never shared.
    int index = glslshad_init();
    GlslShader* s = table[index];
    s->vertex_source = loadFile(vertexFile, &s->vertex_length);
    s->fragment_source = loadFile(fragmentFile, &s->fragment_length);
    s->vertex_file = copyText(vertexFile);
    s->fragment_file = copyText(fragmentFile);
    return index;
}

void glslshad_upload(int index) {
    if (index < 0 || index >= used || table[index]->released)
        fatalError("glslshad_upload: Invalid shader index %d", index);
    GlslShader* s = table[index];
    if (!s->vertex_source || !s->fragment_source) fatalError("glslshad_upload: Shader %d has no sources", index);

    GLuint vertex = compileShader(GL_VERTEX_SHADER, s->vertex_source, s->vertex_length);
    GLuint fragment = compileShader(GL_FRAGMENT_SHADER, s->fragment_source, s->fragment_length);
    s->vertex_shader = (int)vertex;
    s->fragment_shader = (int)fragment;
    glCompileShader(vertex);
    glCompileShader(fragment);
    bool vertexOk = compiled(vertex), fragmentOk = compiled(fragment);

    if (!vertexOk || !fragmentOk) {
        // The vertex shader is reported first when both failed. A shader that
        // compiled is never blamed, even when its log holds warnings.
        if (!vertexOk)
            fatalError("glslshad_upload: Error compiling Vertex Shader '%s': %s", s->vertex_file,
                       readLog(vertex).c_str());
        fatalError("glslshad_upload: Error compiling Fragment Shader '%s': %s", s->fragment_file,
                   readLog(fragment).c_str());
    }

    GLuint program = glCreateProgram();
    s->program = (int)program;
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked)
        fatalError("GLSL: Error Linking Shaders [v:'%s'] [f: '%s'] : %s", s->vertex_file, s->fragment_file,
                   readLog(program).c_str());
    currentProgram = -1;
}

// ---- public: the current program ----

void glslshad_bind(int index) {
    if (index < 0 || index >= used || table[index]->released)
        fatalError("glslshad_bind: Invalid shader index %d", index);
    int program = table[index]->program;
    if (program == currentProgram) return;
    glUseProgramObjectARB((GLhandleARB)program);
    currentProgram = program;
}

void glslshad_forget_current() { currentProgram = -1; }

int glslshad_current() { return currentProgram; }

int glslshad_uniform(int index, const char* name) {
    if (index < 0 || index >= used || table[index]->program == -1) return -1;
    const GlslShader* s = table[index];
    int location = glGetUniformLocationARB((GLhandleARB)s->program, name);
    // A name no `uniform` declaration of the sources gives is a mistake in the
    // script, also when the word stands in a comment or names a local
    // variable. One they declare but do not use may have been optimised away
    // by the driver: whether a demo starts must not depend on that, so it is
    // only left unset.
    if (location == -1 && !declaresUniform(s->vertex_source, s->vertex_length, name) &&
        !declaresUniform(s->fragment_source, s->fragment_length, name))
        fatalError("GLSL: UNIFORM variable [%s] not found in shaders! Check shaders: Vert [%s] and Frag [%s]", name,
                   s->vertex_file, s->fragment_file);
    if (location == -1)
        warning("GLSL: UNIFORM variable [%s] not found in shaders! Check shaders: Vert [%s] and Frag [%s]: the "
                "driver removed it as unused, it is not set",
                name, s->vertex_file, s->fragment_file);
    return location;
}

// ---- public: queries ----

const GlslShader* glslshad_get(int index) { return index >= 0 && index < used ? table[index] : nullptr; }

int glslshad_count() { return used; }
