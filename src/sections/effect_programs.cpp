// sections/effect_programs.cpp: the post effects' own GLSL programs and the choice of path
// Owns:     the selected path; the compiled programs of the current context and their uniform locations;
//           the two private render targets
// Not here: the scripts' shader table (graphics/shader.cpp): these programs never take one of its slots
// Errors:   a program the driver cannot build is a warning, and the fixed-function path is used from then on
//           (a radial program: a trace line, and the quads are drawn); so are targets it cannot make
//
// The programs are compiled on first use and kept for the life of the OpenGL
// context; a new context (the window opened again) compiles them again.
// Every program draws the viewport quad, unit 0 carrying the copy's coordinates.
//
// What llvmpipe charges, measured with callgrind at 640 x 480: a pass drawn
// into a private target costs about half of one drawn into the window; a
// nearest tap a quarter of a linear one; a tap at coordinates interpolated
// from the vertex program less than one at coordinates worked out per pixel;
// and a loop over a uniform count far more than the same taps written out
// (a radial program with such a loop cost more than the blended quads). So
// the blur steps pass between the targets with nearest taps, and the radial
// program is made for each count of quads with its coordinates as varyings.

#include "sections/effect_programs.h"

#include "graphics/rendertarget.h"
#include "graphics/shader.h"
#include "graphics/texture.h"
#include "graphics/video_settings.h"
#include "graphics/video.h"
#include "kernel/messages.h"
#include "platform/glcontext.h"

#include <GL/glew.h>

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
// blended quads. The texture is black outside the copied part, as the
// horizontal half leaves it, and GL_REPEAT wraps as it does for the quads.
#define VORLANT_BLUR_ROWS \
    "uniform sampler2D copy;\n" \
    "uniform vec2 shift;\n" \
    "vec3 rowBlur(vec2 p) {\n" \
    "    vec2 dx = vec2(shift.x, 0.0);\n" \
    "    return 0.5 * texture2D(copy, p).rgb + 0.25 * (texture2D(copy, p + dx).rgb + texture2D(copy, p - dx).rgb);\n" \
    "}\n" \
    "vec3 blur(vec2 p) {\n" \
    "    vec2 dy = vec2(0.0, shift.y);\n" \
    "    return 0.5 * rowBlur(p) + 0.25 * (rowBlur(p + dy) + rowBlur(p - dy));\n" \
    "}\n"

const char* const blurStepSource =
    "#version 110\n"
    VORLANT_BLUR_ROWS
    "void main() { gl_FragColor = vec4(blur(gl_TexCoord[0].xy), 1.0); }\n";

// The glow's last step: the frame kept before the glow added at once, as the
// additive quad would (the output clamps at 1 as the blend does).
const char* const blurStepAddSource =
    "#version 110\n"
    VORLANT_BLUR_ROWS
    "uniform sampler2D frame;\n"
    "void main() {\n"
    "    vec2 p = gl_TexCoord[0].xy;\n"
    "    gl_FragColor = vec4(blur(p) + texture2D(frame, p).rgb, 1.0);\n"
    "}\n";

#undef VORLANT_BLUR_ROWS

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

// Two copies summed, as an additive quad over the first would.
const char* const addSource =
    "#version 110\n"
    "uniform sampler2D copy;\n"
    "uniform sampler2D frame;\n"
    "void main() {\n"
    "    vec2 p = gl_TexCoord[0].xy;\n"
    "    gl_FragColor = vec4(texture2D(copy, p).rgb + texture2D(frame, p).rgb, 1.0);\n"
    "}\n";

const char* const fragmentSources[EFFECT_PROGRAM_COUNT] = {blurStepSource, blurStepAddSource, thresholdSource,
                                                           addSource};
const char* const programNames[EFFECT_PROGRAM_COUNT] = {"blur step", "blur step and add", "threshold", "add"};
const char* const uniformNames[EFFECT_UNIFORM_COUNT] = {"copy", "coverage", "shift", "scale", "threshold", "frame"};

// ---- module state ----

// written by: setEffectPath, buildAll (on failure) / read by: useEffectProgram
EffectPath selected = EFFECT_PATH_SHADERS;

// written by: buildAll / read by: useEffectProgram, effectUniform
struct Built {
    const void* context = nullptr;   // the context they belong to
    GLuint program[EFFECT_PROGRAM_COUNT] = {};
    GLint uniform[EFFECT_PROGRAM_COUNT][EFFECT_UNIFORM_COUNT] = {};
} built;

// written by: useRadialProgram / read by: radialUniform
struct RadialPrograms {
    const void* context = nullptr;
    // by count, clipping and blend; 0 until made
    GLuint program[EFFECT_RADIAL_MAX_QUADS + 1][2][RADIAL_BLEND_COUNT] = {};
    bool failed[EFFECT_RADIAL_MAX_QUADS + 1][2][RADIAL_BLEND_COUNT] = {};
    GLuint current = 0;
} radial;

// written by: makeTargets, effectTargetsBegin / read by: the target functions
struct Targets {
    const void* context = nullptr;   // the context they belong to
    int width = 0, height = 0;      // their size: the rtt size when they were made
    GLuint framebuffer[EFFECT_TARGET_COUNT] = {};
    GLuint texture[EFFECT_TARGET_COUNT] = {};
    bool failed = false;            // the driver could not make them: not tried again
    GLint savedFramebuffer = 0;     // what effectTargetsBegin found
    GLint savedViewport[4] = {};
} targets;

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
    if (built.uniform[i][EFFECT_UNIFORM_FRAME] >= 0) glUniform1i(built.uniform[i][EFFECT_UNIFORM_FRAME], 1);
    return true;
}

// Compiles every program for the current context; on failure warns and
// leaves the shader path.
bool buildAll() {
    built = Built();
    built.context = glcontext_current();
    for (int i = 0; i < EFFECT_PROGRAM_COUNT; i++) {
        std::string error;
        if (build(i, &error)) continue;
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

// Makes both targets for the current context, black all over; false (and a
// warning) when the framebuffer is incomplete.
bool makeTargets() {
    Targets& t = targets;
    if (t.context == glcontext_current() && t.texture[0] != 0 && glIsTexture(t.texture[0])) {
        if (t.width == dvideo.rttWidth && t.height == dvideo.rttHeight) return true;
        glDeleteFramebuffersEXT(EFFECT_TARGET_COUNT, t.framebuffer);
        glDeleteTextures(EFFECT_TARGET_COUNT, t.texture);
    }
    t.context = glcontext_current();
    t.width = dvideo.rttWidth;
    t.height = dvideo.rttHeight;
    glGenTextures(EFFECT_TARGET_COUNT, t.texture);
    glGenFramebuffersEXT(EFFECT_TARGET_COUNT, t.framebuffer);
    bool complete = true;
    for (int i = 0; i < EFFECT_TARGET_COUNT; i++) {
        glBindTexture(GL_TEXTURE_2D, t.texture[i]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, t.width, t.height, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, t.framebuffer[i]);
        glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, t.texture[i], 0);
        if (glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) != GL_FRAMEBUFFER_COMPLETE_EXT) {
            complete = false;
            break;
        }
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glClearColor(0, 0, 0, 0);   // the engine clears to black too
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, (GLuint)t.savedFramebuffer);
    tex_reset_bind_cache();
    fbo_forget_texture_cache();
    if (complete) return true;
    warning("The post effects' own render targets (%d x %d) are not supported by the driver; they draw without them",
            t.width, t.height);
    glDeleteFramebuffersEXT(EFFECT_TARGET_COUNT, t.framebuffer);
    glDeleteTextures(EFFECT_TARGET_COUNT, t.texture);
    t = Targets();
    t.failed = true;
    return false;
}

}  // namespace

// ---- public: the path ----

void setEffectPath(EffectPath path) { selected = path; }

EffectPath selectedEffectPath() { return selected; }

// ---- public: the programs ----

bool useEffectProgram(EffectProgram program) {
    if (selected != EFFECT_PATH_SHADERS || !dcaps.shaders) return false;
    bool current = built.context == glcontext_current() && built.program[0] != 0 && glIsProgram(built.program[0]);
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

// ---- public: radial quads in one program ----

namespace {

// One blend as the framebuffer does it: clamped, kept in 8 bits.
const char* const radialBlendSources[RADIAL_BLEND_COUNT] = {
    "uniform vec4 srcFactor;\n"
    "uniform vec4 dstFactor;\n"
    "vec3 blend(vec3 s, vec3 d) {\n"
    "    vec3 f = srcFactor.x + srcFactor.y * alpha + srcFactor.z * s + srcFactor.w * d;\n"
    "    vec3 g = dstFactor.x + dstFactor.y * alpha + dstFactor.z * s + dstFactor.w * d;\n"
    "    return floor(clamp(s * f + d * g, 0.0, 1.0) * 255.0 + 0.5) * (1.0 / 255.0);\n"
    "}\n",
    "vec3 blend(vec3 s, vec3 d) { return mix(d, s, alpha); }\n",
    "vec3 blend(vec3 s, vec3 d) { return min(s + d, 1.0); }\n",
};

// The vertex program works out where each quad samples the copy (affine in
// the viewport quad's coordinates p, so interpolating it is exact): one
// varying per quad but the first, which samples in place.
std::string radialVertexSource(int quads) {
    std::string src = "#version 110\n"
                      "uniform vec4 quad[" + std::to_string(quads) + "];\n";
    for (int i = 1; i < quads; i++) src += "varying vec2 t" + std::to_string(i) + ";\n";
    src += "void main() {\n"
           "    gl_Position = ftransform();\n"
           "    gl_TexCoord[0] = gl_MultiTexCoord0;\n"
           "    vec2 p = gl_MultiTexCoord0.xy;\n";
    for (int i = 1; i < quads; i++) {
        std::string q = "quad[" + std::to_string(i) + "]";
        src += "    t" + std::to_string(i) + " = p * " + q + ".xy + " + q + ".zw;\n";
    }
    return src + "}\n";
}

std::string radialSource(int quads, bool clipped, RadialBlend blend) {
    std::string n = std::to_string(quads);
    std::string src =
        "#version 110\n"
        "uniform sampler2D copy;\n"
        "uniform sampler2D frame;\n" +
        (clipped ? "uniform vec4 reach[" + n + "];\n" : std::string()) +
        "uniform float alpha;\n" + radialBlendSources[blend] +
        "uniform vec3 threshold;\n"
        "uniform float scale;\n";
    for (int i = 1; i < quads; i++) src += "varying vec2 t" + std::to_string(i) + ";\n";
    src +=
        "void main() {\n"
        "    vec2 p = gl_TexCoord[0].xy;\n"
        "    vec3 kept = texture2D(frame, p).rgb;\n"
        // What the copy holds here: the frame thresholded, as the prepass made it.
        "    vec3 d = min(max(kept - threshold, 0.0) * scale, 1.0);\n"
        "    vec2 r;\n";
    for (int i = 0; i < quads; i++) {
        // Quad 0 neither grows nor shifts: it samples what lies under it.
        std::string tap = i == 0 ? "d = blend(d, d);\n"
                                 : "d = blend(texture2D(copy, t" + std::to_string(i) + ").rgb, d);\n";
        if (clipped) {
            std::string c = "reach[" + std::to_string(i) + "]";
            src += "    r = p * " + c + ".xy + " + c + ".zw;\n"
                   "    if (r.x >= 0.0 && r.y >= 0.0 && r.x < 1.0 && r.y < 1.0) " + tap;
        } else {
            src += "    " + tap;
        }
    }
    src += "    gl_FragColor = vec4(d + kept, 1.0);\n"
           "}\n";
    return src;
}

}  // namespace

bool useRadialProgram(int quads, bool clipped, RadialBlend blend) {
    if (selected != EFFECT_PATH_SHADERS || !dcaps.shaders || quads < 1 || quads > EFFECT_RADIAL_MAX_QUADS)
        return false;
    if (radial.context != glcontext_current()) {
        radial = RadialPrograms();
        radial.context = glcontext_current();
    }
    GLuint& program = radial.program[quads][clipped][blend];
    if (program == 0) {
        if (radial.failed[quads][clipped][blend]) return false;
        std::string source = radialSource(quads, clipped, blend), error;
        std::string vertexText = radialVertexSource(quads);
        GLuint vertex = compile(GL_VERTEX_SHADER, vertexText.c_str(), &error);
        GLuint fragment = compile(GL_FRAGMENT_SHADER, source.c_str(), &error);
        GLuint made = glCreateProgram();
        glAttachShader(made, vertex);
        glAttachShader(made, fragment);
        glLinkProgram(made);
        glDeleteShader(vertex);
        glDeleteShader(fragment);
        GLint ok = 0;
        glGetProgramiv(made, GL_LINK_STATUS, &ok);
        if (!ok || !error.empty()) {
            if (error.empty()) error = infoLog(made, true);
            trace("The post effects' radial program for %d quads did not build; they do without: %s", quads,
                  error.c_str());
            glDeleteProgram(made);
            radial.failed[quads][clipped][blend] = true;
            glslshad_forget_current();
            return false;
        }
        program = made;
        glUseProgram(program);
        glUniform1i(glGetUniformLocation(program, "copy"), 0);
        glUniform1i(glGetUniformLocation(program, "frame"), 1);
    }
    glUseProgram(program);
    glslshad_forget_current();
    radial.current = program;
    return true;
}

int radialUniform(const char* name) { return glGetUniformLocation(radial.current, name); }

// ---- public: private targets ----

bool effectTargetsBegin() {
    if (targets.failed || !GLEW_EXT_framebuffer_object) return false;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &targets.savedFramebuffer);
    glGetIntegerv(GL_VIEWPORT, targets.savedViewport);
    return makeTargets();
}

void drawIntoEffectTarget(int i) {
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, targets.framebuffer[i]);
    // The part a screen copy fills (the whole texture in low-quality mode).
    if (dvideo.lowquality) glViewport(0, 0, dvideo.rttWidth, dvideo.rttHeight);
    else glViewport(0, 0, dviewport.viewportWidth, dviewport.viewportHeight);
}

void effectTargetsEnd() {
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, (GLuint)targets.savedFramebuffer);
    const GLint* v = targets.savedViewport;
    glViewport(v[0], v[1], v[2], v[3]);
}

unsigned effectTargetTexture(int i) { return targets.texture[i]; }
