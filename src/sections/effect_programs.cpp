// sections/effect_programs.cpp: the post effects' own GLSL programs and the choice of path
// Owns:     the selected path; the compiled programs of the current context and their uniform locations
// Not here: the scripts' shader table (graphics/shader.cpp): these programs never take one of its slots
// Errors:   a program the driver cannot build is a warning, and the fixed-function path is used from then on
//
// The programs are compiled on first use and kept for the life of the OpenGL
// context; a new context (the window opened again) compiles them again.
// Every program draws the viewport quad, unit 0 carrying the copy's coordinates.
//
// The radial quads stay fixed-function: on llvmpipe a single-texture quad
// blended onto the frame is cheap, and a program summing the same taps in a
// loop measured about 1.6 times their cost.

#include "sections/effect_programs.h"

#include "graphics/shader.h"
#include "graphics/video.h"
#include "kernel/messages.h"

#include <GL/glew.h>
#include <GL/glx.h>

#include <string>

// ---- constants and types ----

namespace {

const char* const vertexSource =
    "#version 110\n"
    "void main() {\n"
    "    gl_Position = ftransform();\n"
    "    gl_TexCoord[0] = gl_MultiTexCoord0;\n"
    "}\n";

// One step s of the blur: the horizontal half (the copy averaged with its
// copies shifted by +s and -s texels, half and half with the frame), then the
// vertical half on that result, summed at once: nine taps instead of two
// blended quads. Outside the copied part the texture keeps what it held, and
// the horizontal half never drew there; GL_REPEAT wraps coordinates first.
const char* const blurStepSource =
    "#version 110\n"
    "uniform sampler2D copy;\n"
    "uniform vec2 coverage;\n"
    "uniform vec2 shift;\n"
    "vec3 rowBlur(vec2 p) {\n"
    "    vec3 c = texture2D(copy, p).rgb;\n"
    "    vec2 w = fract(p);\n"
    "    if (w.x >= coverage.x || w.y >= coverage.y) return c;\n"
    "    vec2 dx = vec2(shift.x, 0.0);\n"
    "    return 0.5 * c + 0.25 * (texture2D(copy, p + dx).rgb + texture2D(copy, p - dx).rgb);\n"
    "}\n"
    "void main() {\n"
    "    vec2 p = gl_TexCoord[0].xy;\n"
    "    vec2 dy = vec2(0.0, shift.y);\n"
    "    gl_FragColor = vec4(0.5 * rowBlur(p) + 0.25 * (rowBlur(p + dy) + rowBlur(p - dy)), 1.0);\n"
    "}\n";

// The same for whole steps on a texture whose sides are powers of two, with
// texel fetches, which cost the driver less than any sampling. Needs GLSL 1.30.
const char* const blurTexelsSource =
    "#version 130\n"
    "uniform sampler2D copy;\n"
    "uniform vec2 coverage;\n"
    "uniform vec2 shift;\n"
    "ivec2 mask, copied;\n"
    "vec3 at(ivec2 p) { return texelFetch(copy, p & mask, 0).rgb; }\n"
    "vec3 rowBlur(ivec2 p, int dx) {\n"
    "    ivec2 w = p & mask;\n"
    "    vec3 c = texelFetch(copy, w, 0).rgb;\n"
    "    if (w.x >= copied.x || w.y >= copied.y) return c;\n"
    "    return 0.5 * c + 0.25 * (at(p + ivec2(dx, 0)) + at(p - ivec2(dx, 0)));\n"
    "}\n"
    "void main() {\n"
    "    ivec2 size = textureSize(copy, 0);\n"
    "    mask = size - 1;\n"
    "    copied = ivec2(coverage * vec2(size) + 0.5);\n"
    "    ivec2 s = ivec2(shift * vec2(size) + 0.5);\n"
    "    ivec2 p = ivec2(gl_TexCoord[0].xy * vec2(size));\n"
    "    ivec2 dy = ivec2(0, s.y);\n"
    "    gl_FragColor = vec4(0.5 * rowBlur(p, s.x) + 0.25 * (rowBlur(p + dy, s.x) + rowBlur(p - dy, s.x)), 1.0);\n"
    "}\n";

// The glow prepass at once: the frame less the threshold (clamped at 0),
// times 1 + twice the number of additive quads (clamped at 1).
const char* const thresholdSource =
    "#version 110\n"
    "uniform sampler2D copy;\n"
    "uniform vec3 threshold;\n"
    "uniform float scale;\n"
    "void main() {\n"
    "    vec3 rest = max(texture2D(copy, gl_TexCoord[0].xy).rgb - threshold, 0.0);\n"
    "    gl_FragColor = vec4(min(rest * scale, 1.0), 1.0);\n"
    "}\n";

const char* const fragmentSources[EFFECT_PROGRAM_COUNT] = {blurStepSource, blurTexelsSource, thresholdSource};
const char* const programNames[EFFECT_PROGRAM_COUNT] = {"blur step", "blur step by texels", "threshold"};
// Programs that only speed things up: a driver that cannot build them does without.
const bool optional[EFFECT_PROGRAM_COUNT] = {false, true, false};
const char* const uniformNames[EFFECT_UNIFORM_COUNT] = {"copy", "coverage", "shift", "scale", "threshold"};

// ---- module state ----

// written by: setEffectPath, buildAll (on failure) / read by: useEffectProgram
EffectPath selected = EFFECT_PATH_SHADERS;

// written by: buildAll / read by: useEffectProgram, effectUniform
struct Built {
    GLXContext context = nullptr;   // the context they belong to
    GLuint program[EFFECT_PROGRAM_COUNT] = {};   // 0 for an optional one that did not build
    GLint uniform[EFFECT_PROGRAM_COUNT][EFFECT_UNIFORM_COUNT] = {};
} built;

// ---- static helpers ----

std::string infoLog(GLuint object, bool isProgram) {
    GLint length = 0;
    if (isProgram) glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    if (length <= 1) return "(the driver gave no log)";
    std::string log((size_t)length, '\0');
    if (isProgram) glGetProgramInfoLog(object, length, nullptr, &log[0]);
    else glGetShaderInfoLog(object, length, nullptr, &log[0]);
    return log;
}

GLuint compile(GLenum kind, const char* source, std::string* error) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) *error = infoLog(shader, false);
    return shader;
}

// Builds program i; false with the driver's log in *error.
bool build(int i, std::string* error) {
    GLuint vertex = compile(GL_VERTEX_SHADER, vertexSource, error);
    GLuint fragment = compile(GL_FRAGMENT_SHADER, fragmentSources[i], error);
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    glDeleteShader(vertex);     // they go with the program
    glDeleteShader(fragment);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok || !error->empty()) {
        if (error->empty()) *error = infoLog(program, true);
        glDeleteProgram(program);
        return false;
    }
    built.program[i] = program;
    for (int u = 0; u < EFFECT_UNIFORM_COUNT; u++) built.uniform[i][u] = glGetUniformLocation(program, uniformNames[u]);
    glUseProgram(program);
    if (built.uniform[i][EFFECT_UNIFORM_COPY] >= 0) glUniform1i(built.uniform[i][EFFECT_UNIFORM_COPY], 0);
    return true;
}

// Compiles every program for the current context; on failure warns and
// leaves the shader path.
bool buildAll() {
    built = Built();
    built.context = glXGetCurrentContext();
    for (int i = 0; i < EFFECT_PROGRAM_COUNT; i++) {
        std::string error;
        if (build(i, &error)) continue;
        if (optional[i]) {
            trace("The post effects' %s program did not build; they do without: %s", programNames[i], error.c_str());
            continue;
        }
        warning("The post effects' %s program did not build, they draw without shaders: %s", programNames[i],
                error.c_str());
        for (int j = 0; j < i; j++) glDeleteProgram(built.program[j]);
        built = Built();
        selected = EFFECT_PATH_FIXED_FUNCTION;
        break;
    }
    glUseProgram(0);
    glslshad_forget_current();
    return selected == EFFECT_PATH_SHADERS;
}

}  // namespace

// ---- public: the path ----

void setEffectPath(EffectPath path) { selected = path; }

EffectPath selectedEffectPath() { return selected; }

// ---- public: the programs ----

bool useEffectProgram(EffectProgram program) {
    if (selected != EFFECT_PATH_SHADERS || !dcaps.shaders) return false;
    bool current = built.context == glXGetCurrentContext() && built.program[0] != 0 && glIsProgram(built.program[0]);
    if (!current && !buildAll()) return false;
    if (built.program[program] == 0) return false;
    glUseProgram(built.program[program]);
    glslshad_forget_current();
    return true;
}

int effectUniform(EffectProgram program, EffectUniform uniform) { return built.uniform[program][uniform]; }

void endEffectProgram() {
    glUseProgram(0);
    glslshad_forget_current();
}
