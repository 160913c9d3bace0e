// sections/targets.cpp: saveBuffer, renderBuffer, fbobind, fbounbind, renderFbo,
//                       glslshaderbind and glslshaderunbind
// Owns:     the private data of glslshaderbind (the other six types keep none)
// Not here: the render targets and the screen copy (graphics/rendertarget.cpp),
//           the shader table (graphics/shader.cpp)
// Errors:   the shared load checks; glslshaderbind's variable limit, word lengths,
//           sampler names and uniform expressions
//
// fbobind/fbounbind and glslshaderbind/glslshaderunbind leave their draw target
// or program in force for the sections drawn after them.

#include "expr/driver/exprevaldriver.h"
#include "graphics/rendertarget.h"
#include "graphics/shader.h"
#include "graphics/texture.h"
#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "kernel/messages.h"
#include "sections/catalogue.h"
#include "sections/load_checks.h"
#include "sections/stills.h"
#include "sections/types.h"

#include <GL/glew.h>

#include <cstring>

// ---- constants and types ----

namespace {

enum {
    MAX_SHADER_VARS = 127,      // entries of one kind in one section
    UNIFORM_WORD_LENGTH = 127,  // longest type word and uniform name
    UNIFORM_VALUE_LENGTH = 511, // longest value word
};

// Value uniforms: float, vec3, vec4, in this order at render.
enum ValueKind { KIND_FLOAT, KIND_VEC3, KIND_VEC4, VALUE_KINDS };
const int valueKindSizes[VALUE_KINDS] = {1, 3, 4};
const char* const valueErrorPrefix[VALUE_KINDS] = {"vfloat", "vec3", "vec4"};
const char* const valueOutputs[4] = {"v1", "v2", "v3", "v4"};

enum SamplerKind { KIND_2D, KIND_CUBE, SAMPLER_KINDS };

struct ValueUniform {
    char name[UNIFORM_WORD_LENGTH + 1];
    int location;
    ExpressionRecord* expression;   // its text is the value word
    double* outputs[4];             // v1 ... v4 in the record; nullptr when the text never names one
    float values[4];                // last values read; an output never assigned stays 0
};

struct SamplerUniform {
    char name[UNIFORM_WORD_LENGTH + 1];
    int location;
    int texture;   // texture-table index, or fbo-table index when fromFbo
    bool fromFbo;
};

struct ShaderBindVars {
    int program;
    int valueCount[VALUE_KINDS];
    ValueUniform values[VALUE_KINDS][MAX_SHADER_VARS];
    int samplerCount[SAMPLER_KINDS];
    SamplerUniform samplers[SAMPLER_KINDS][MAX_SHADER_VARS];
};

// ---- static helpers ----

float param(int i) { return dkernel.current->params[i]; }
bool paramIsOne(int i) { return dkernel.current->params[i] == 1; }

void clearBuffers(bool colour, bool depth) {
    if (colour) glClear(GL_COLOR_BUFFER_BIT);
    if (depth) glClear(GL_DEPTH_BUFFER_BIT);
}

// renderBuffer and renderFbo: the texture bound by bindTexture (none for p0 = -1)
// drawn over the frame.
void drawBuffer(void (*bindTexture)(int number)) {
    clearBuffers(paramIsOne(1), paramIsOne(2));
    int number = truncateToInt(param(0));
    // Without GLSL nothing could colour the quad when no texture is named.
    if (!dcaps.shaders && number == -1) return;
    if (number >= 0) bindTexture(number);
    sectionBlendBegin();
    glDisable(GL_DEPTH_TEST);
    if (paramIsOne(3)) {
        overlayBegin();
        drawViewportQuad();
        overlayEnd();
    } else {
        float aspect = dvideo.aspectRatio, u = dviewport.rttCoverageS, v = dviewport.rttCoverageT;
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex2f(0, 0);
        glTexCoord2f(u, 0);
        glVertex2f(aspect, 0);
        glTexCoord2f(u, v);
        glVertex2f(aspect, 1);
        glTexCoord2f(0, v);
        glVertex2f(0, 1);
        glEnd();
    }
    glEnable(GL_DEPTH_TEST);
    sectionBlendEnd();
}

void bindRtt(int number) { tex_bind(dtargets.rtt[number]); }
void bindFboTexture(int number) { fbo_bind_texture(dtargets.fbo[number]); }

// Next word of a uniform string, as a "%s" conversion reads it: blanks skipped,
// then everything up to the next blank. Longer than `limit`: a section error.
const char* nextWord(const char* p, char* word, int limit, const char* what, const char* string) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') p++;
    int n = 0;
    while (*p && !strchr(" \t\n\r\v\f", *p)) {
        if (n == limit) sectionError("glslshaderbind: %s longer than %d characters in [%s]", what, limit, string);
        word[n++] = *p++;
    }
    word[n] = 0;
    return p;
}

void checkRoom(int count) {
    if (count == MAX_SHADER_VARS)
        sectionError("Too many variables! MAX_SHADER_VARS reached!! you need to recompile the engine or use less variables!");
}

void addValueUniform(ShaderBindVars* v, ValueKind kind, const char* name, const char* value) {
    checkRoom(v->valueCount[kind]);
    ValueUniform& u = v->values[kind][v->valueCount[kind]++];
    strcpy(u.name, name);
    u.location = glslshad_uniform(v->program, name);
    ExpressionRecord* record = newSectionExpressionRecord();
    size_t length = strlen(value);
    record->text = (char*)malloc(length + 1);
    memcpy(record->text, value, length + 1);
    initExpression(record);
    u.expression = record;
    for (int k = 0; k < valueKindSizes[kind]; k++) u.outputs[k] = expressionVariableAddress(record, valueOutputs[k]);
}

// "rttX" or "fboX" (fbo only for 2D samplers) name a render target; anything
// else is an image file.
void addSamplerUniform(ShaderBindVars* v, SamplerKind kind, const char* name, const char* value) {
    checkRoom(v->samplerCount[kind]);
    SamplerUniform& u = v->samplers[kind][v->samplerCount[kind]++];
    strcpy(u.name, name);
    bool rtt = !strncmp(value, "rtt", 3), fbo = kind == KIND_2D && !strncmp(value, "fbo", 3);
    if (rtt || fbo) {
        char digit = value[3];
        if (digit < '0' || digit > '9') {
            if (fbo)
                sectionError("sampler2D fbo not correct, it should be 'fboX', where X=>0 and X<=%d, you choosed: %s", 9,
                             value);
            if (kind == KIND_2D)
                sectionError(
                    "sampler2D buffer not correct, it should be 'rttX', where X=>0 and X<=%d, you choosed: %s", 9,
                    value);
            sectionError("SamplerCube buffer not correct, it should be 'rttX', where X=>0 and X<=%d, you choosed: %s",
                         9, value);
        }
        u.fromFbo = fbo;
        u.texture = fbo ? dtargets.fbo[digit - '0'] : dtargets.rtt[digit - '0'];
    } else {
        u.fromFbo = false;
        u.texture = tex_load(value, 1);
        tex_set_flags(u.texture, TEX_LINEAR);
        tex_upload(u.texture, 1);
    }
    u.location = glslshad_uniform(v->program, name);
}

}  // namespace

// ---- saveBuffer ----

namespace saveBuffer {
void preload() {}
void load() { checkSectionCounts(); }
void init() {}
// The frame so far into rtt texture p0; clearing afterwards lets later layers
// start from an empty frame while the copy keeps what was drawn.
// A frame of stills that the texture already holds is not copied again.
void render() {
    int number = truncateToInt(param(0));
    if (!stills_kept(number)) {
        tex_bind(dtargets.rtt[number]);
        rtt_copy_screen();
        stills_copied(number);
    }
    clearBuffers(paramIsOne(1), paramIsOne(2));
    if (paramIsOne(1)) stills_colour_cleared();
}
void end() {}
}  // namespace saveBuffer

// ---- renderBuffer ----

namespace renderBuffer {
void preload() {}
void load() { checkSectionCounts(); }
void init() {}
void render() { drawBuffer(bindRtt); }
void end() {}
}  // namespace renderBuffer

// ---- renderFbo ----

namespace renderFbo {
void preload() {}
void load() { checkSectionCounts(); }
void init() {}
void render() { drawBuffer(bindFboTexture); }
void end() {}
}  // namespace renderFbo

// ---- fbobind ----

namespace fbobind {
void preload() {}
void load() { checkSectionCounts(); }
void init() {}
// The clears act inside the framebuffer object.
void render() {
    fbo_bind(dtargets.fbo[truncateToInt(param(0))]);
    clearBuffers(paramIsOne(1), paramIsOne(2));
}
void end() {}
}  // namespace fbobind

// ---- fbounbind ----

namespace fbounbind {
void preload() {}
void load() { checkSectionCounts(); }
void init() {}
// An unbind with nothing bound only traces; the clears happen regardless.
void render() {
    fbo_unbind();
    clearBuffers(paramIsOne(0), paramIsOne(1));
}
void end() {}
}  // namespace fbounbind

// ---- glslshaderbind ----

namespace glslshaderbind {
void preload() {}

void load() {
    if (!dcaps.shaders) return;
    checkSectionCounts();
    ShaderBindVars* v = sectionNewVars<ShaderBindVars>();
    v->program = glslshad_load(sectionString(0), sectionString(1));
    glslshad_upload(v->program);
    // Not made current here: finding a uniform needs no binding, and a load
    // refused half-way while the demo runs must leave no program behind it.

    const Section* s = dkernel.current;
    for (int i = 2; i < s->stringCount; i++) {
        const char* string = sectionString(i);
        char type[UNIFORM_WORD_LENGTH + 1], name[UNIFORM_WORD_LENGTH + 1], value[UNIFORM_VALUE_LENGTH + 1];
        const char* p = nextWord(string, type, UNIFORM_WORD_LENGTH, "type", string);
        p = nextWord(p, name, UNIFORM_WORD_LENGTH, "uniform name", string);
        nextWord(p, value, UNIFORM_VALUE_LENGTH, "value", string);
        trace("glslshaderbind: string_type [%s], string_name [%s], string_value [%s]", type, name, value);
        if (!strcmp(type, "float")) addValueUniform(v, KIND_FLOAT, name, value);
        else if (!strcmp(type, "vec3")) addValueUniform(v, KIND_VEC3, name, value);
        else if (!strcmp(type, "vec4")) addValueUniform(v, KIND_VEC4, name, value);
        else if (!strcmp(type, "sampler2D")) addSamplerUniform(v, KIND_2D, name, value);
        else if (!strcmp(type, "samplerCube")) addSamplerUniform(v, KIND_CUBE, name, value);
        else trace("glslshaderbind: unknown uniform type [%s] ignored", type);
    }
    // Loading leaves no program selected.
    glslshad_forget_current();
    glUseProgramObjectARB(0);
}

void init() {}

void render() {
    if (!dcaps.shaders) return;
    ShaderBindVars* v = sectionVars<ShaderBindVars>();
    glslshad_bind(v->program);

    for (int kind = 0; kind < VALUE_KINDS; kind++) {
        for (int e = 0; e < v->valueCount[kind]; e++) {
            ValueUniform& u = v->values[kind][e];
            if (u.location < 0) continue;
            ExpressionRecord* record = u.expression;
            setEngineVariables(record);
            record->error = evaluateExpression(record->expression, &record->value);
            if (record->error)
                sectionError("glslshaderbind: [%s] Expression evaluation Error (%d): %s", valueErrorPrefix[kind],
                             (int)record->error, record->text);
            for (int k = 0; k < valueKindSizes[kind]; k++)
                if (u.outputs[k]) u.values[k] = (float)*u.outputs[k];
            const float* f = u.values;
            if (kind == KIND_FLOAT) glUniform1fARB(u.location, f[0]);
            else if (kind == KIND_VEC3) glUniform3fARB(u.location, f[0], f[1], f[2]);
            else glUniform4fARB(u.location, f[0], f[1], f[2], f[3]);
        }
    }

    // From the last sampler to the first, so unit 0 ends up active; a cube
    // sampler shares its unit with the 2D sampler of the same number.
    for (int kind = 0; kind < SAMPLER_KINDS; kind++) {
        for (int e = v->samplerCount[kind] - 1; e >= 0; e--) {
            const SamplerUniform& u = v->samplers[kind][e];
            glActiveTextureARB(GL_TEXTURE0_ARB + e);
            // Both bind caches describe one unit at a time.
            tex_reset_bind_cache();
            fbo_forget_texture_cache();
            if (u.fromFbo) fbo_bind_texture(u.texture);
            else tex_bind(u.texture);
            glUniform1iARB(u.location, e);
        }
    }
    glActiveTextureARB(GL_TEXTURE0_ARB);
    tex_reset_bind_cache();
    fbo_forget_texture_cache();
}

void end() {}
}  // namespace glslshaderbind

// ---- glslshaderunbind ----

namespace glslshaderunbind {
void preload() {}
void load() {}
void init() {}
void render() {
    if (!dcaps.shaders) return;
    glslshad_forget_current();
    glUseProgramObjectARB(0);
}
void end() {}
}  // namespace glslshaderunbind
