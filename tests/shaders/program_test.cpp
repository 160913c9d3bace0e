// The shader table, compile and link failures, the current-program cache and
// uniform lookup; glslshaderbind, glslshaderunbind and fbounbind driven
// in-process under a real OpenGL context.

#include "graphics/rendertarget.h"
#include "graphics/shader.h"
#include "graphics/texture.h"
#include "graphics/video.h"
#include "kernel/kernel.h"
#include "kernel/section.h"
#include "sections/types.h"
#include "../graphics/graphics_support.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace gfxtest;

namespace {

const testing::Environment* const environment = testing::AddGlobalTestEnvironment(new GraphicsEnvironment);

const char* const plainVertex = "void main() { gl_TexCoord[0] = gl_MultiTexCoord0; gl_Position = ftransform(); }\n";
// `unused` is declared but never read, so the driver drops it.
const char* const uniformFragment =
    "uniform vec3 tint;\n"
    "uniform float level;\n"
    "uniform float unused;\n"
    "uniform sampler2D first;\n"
    "uniform sampler2D second;\n"
    "void main() {\n"
    "    vec2 st = gl_TexCoord[0].st;\n"
    "    gl_FragColor = vec4(tint * level, 1.0) + texture2D(first, st) + texture2D(second, st);\n"
    "}\n";

void writeShaders() {
    scratchDir();
    testsupport::writeFile("data/plain.vert", plainVertex);
    testsupport::writeFile("data/uniform.frag", uniformFragment);
    testsupport::writeFile("data/plain.frag", "void main() { gl_FragColor = vec4(1.0); }\n");
    testsupport::writeFile("data/bad.vert", "void main() { gl_Position = undefinedThing; }\n");
    testsupport::writeFile("data/bad.frag", "void main() { gl_FragColor = vec4(1.0) }\n");
    // Compiles, but the function it calls is defined nowhere.
    testsupport::writeFile("data/unresolved.frag",
                           "vec4 shade();\nvoid main() { gl_FragColor = shade(); }\n");
}

GLint currentProgram() {
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    return program;
}

class ShaderPrograms : public testing::Test {
protected:
    static void SetUpTestSuite() {
        writeShaders();
        ensureVideo();
    }
    void SetUp() override { dkernel.playState = PLAY_PLAYING; }
    void TearDown() override {
        glUseProgramObjectARB(0);
        glslshad_forget_current();
        dkernel.playState = PLAY_LOADING;
    }
};

// A section of a type with the given strings and params, made current. The
// strings and private data stay allocated: sections live for the whole run.
Section* makeSection(const char* type, const std::vector<std::string>& strings, const std::vector<float>& params = {}) {
    // Never destroyed, so the sections stay reachable through the exit-time leak check.
    static std::vector<Section*>* kept = new std::vector<Section*>;
    Section* s = new Section();
    kept->push_back(s);
    s->type = findSectionType(type);
    s->end = s->duration = 10;
    s->enabled = 1;
    for (const std::string& text : strings) s->strings[s->stringCount++] = strdup(text.c_str());
    for (float p : params) s->params[s->paramCount++] = p;
    dkernel.current = s;
    return s;
}

}  // namespace

// ---- the shader table ----

TEST_F(ShaderPrograms, CompileAndLinkFailuresStopWithTheDriverLog) {
    struct Case {
        const char* vertex;
        const char* fragment;
        const char* expected;   // extended regular expression over standard error
    } cases[] = {
        {"data/bad.vert", "data/plain.frag", "glslshad_upload: Error compiling Vertex Shader 'data/bad.vert': .*error"},
        {"data/plain.vert", "data/bad.frag",
         "glslshad_upload: Error compiling Fragment Shader 'data/bad.frag': .*error"},
        {"data/bad.vert", "data/bad.frag", "Error compiling Vertex Shader 'data/bad.vert'"},
        {"data/plain.vert", "data/unresolved.frag",
         "GLSL: Error Linking Shaders \\[v:'data/plain.vert'\\] \\[f: 'data/unresolved.frag'\\] : .*shade"},
        {"data/plain.vert", "data/missing.frag", "loadFile: File error: 'data/missing.frag'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fragment);
        EXPECT_EXIT(
            {
                ensureVideo();
                glslshad_upload(glslshad_load(c.vertex, c.fragment));
            },
            testing::ExitedWithCode(1), c.expected);
    }
}

TEST_F(ShaderPrograms, TableHoldsAtMost256Pairs) {
    EXPECT_EXIT(
        {
            while (glslshad_count() < GLSLSHAD_TABLE_SIZE) glslshad_init();
            glslshad_init();
        },
        testing::ExitedWithCode(1), "glslshad_init: Too many GLSL shaders \\(limited to 256\\)");
}

// During loading a pair named again in another letter case is shared; later
// every load reads the files again into a record of its own.
TEST_F(ShaderPrograms, PairsAreSharedByNameOnlyWhileLoading) {
    dkernel.playState = PLAY_LOADING;
    int first = glslshad_load("data/plain.vert", "data/plain.frag");
    EXPECT_EQ(glslshad_load("DATA/Plain.VERT", "data/PLAIN.frag"), first);
    EXPECT_NE(glslshad_load("data/plain.vert", "data/uniform.frag"), first);

    testsupport::writeFile("data/plain.frag", "void main() { gl_FragColor = vec4(0.5); }\n");
    dkernel.playState = PLAY_PLAYING;
    int later = glslshad_load("data/plain.vert", "data/plain.frag");
    EXPECT_NE(later, first);
    EXPECT_NE(strstr(glslshad_get(later)->fragment_source, "0.5"), nullptr);
    EXPECT_EQ(glslshad_get(later)->fragment_length, (long)strlen(glslshad_get(later)->fragment_source));
    EXPECT_EQ(strstr(glslshad_get(first)->fragment_source, "0.5"), nullptr);
    writeShaders();

    // Every upload builds new objects, also for a shared record.
    glslshad_upload(first);
    int program = glslshad_get(first)->program;
    glslshad_upload(first);
    EXPECT_NE(glslshad_get(first)->program, program);
    EXPECT_GT(glslshad_get(first)->program, 0);
}

TEST_F(ShaderPrograms, BindSkipsTheCurrentProgramUntilItIsForgotten) {
    int index = glslshad_load("data/plain.vert", "data/plain.frag");
    EXPECT_EQ(glslshad_get(index)->program, -1);
    glslshad_upload(index);
    EXPECT_EQ(glslshad_current(), -1);   // an upload forgets the current program
    int program = glslshad_get(index)->program;

    glslshad_bind(index);
    EXPECT_EQ(currentProgram(), program);
    EXPECT_EQ(glslshad_current(), program);
    // Selected behind the cache's back: the next bind believes it is still current.
    glUseProgramObjectARB(0);
    glslshad_bind(index);
    EXPECT_EQ(currentProgram(), 0);
    glslshad_forget_current();
    EXPECT_EQ(glslshad_current(), -1);
    glslshad_bind(index);
    EXPECT_EQ(currentProgram(), program);
}

TEST_F(ShaderPrograms, UniformLookup) {
    int index = glslshad_load("data/plain.vert", "data/uniform.frag");
    EXPECT_EQ(glslshad_uniform(index, "tint"), -1);   // no program yet
    EXPECT_EQ(glslshad_uniform(GLSLSHAD_TABLE_SIZE, "tint"), -1);
    glslshad_upload(index);
    EXPECT_GE(glslshad_uniform(index, "tint"), 0);
    // Declared but unused: the driver may drop it. That is no reason to stop
    // the demo; it is left unset with a warning (seen in debug mode).
    int savedDebug = dkernel.debug;
    dkernel.debug = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(glslshad_uniform(index, "unused"), -1);
    std::string err = testing::internal::GetCapturedStderr();
    dkernel.debug = savedDebug;
    EXPECT_NE(err.find("GLSL: UNIFORM variable [unused] not found in shaders! Check shaders: Vert [data/plain.vert] "
                       "and Frag [data/uniform.frag]: the driver removed it as unused, it is not set"),
              std::string::npos)
        << err;
    // A name the shaders never mention is a mistake in the script: fatal.
    for (const char* name : {"nowhere", "tin"}) {
        std::string expected = std::string("GLSL: UNIFORM variable \\[") + name +
                               "\\] not found in shaders! Check shaders: Vert \\[data/plain.vert\\] and Frag "
                               "\\[data/uniform.frag\\]";
        EXPECT_EXIT(
            {
                ensureVideo();
                int i = glslshad_load("data/plain.vert", "data/uniform.frag");
                glslshad_upload(i);
                glslshad_uniform(i, name);
            },
            testing::ExitedWithCode(1), expected);
    }
}

// Whether a uniform name is the script's mistake is read from the sources'
// `uniform` declarations, comments removed: declared but dropped by the
// driver warns and is left unset; anything else is the fatal message, also a
// word that stands only in a comment, names a local variable or a type.
TEST_F(ShaderPrograms, UniformNamesAreJudgedByTheirDeclarations) {
    testsupport::writeFile("data/declared.frag",
                           "// uniform float inComment;\n"
                           "/* uniform float inBlock;\n   uniform float alsoInBlock; */\n"
                           "uniform vec3 tint; // level local\n"
                           "uniform float level, droppedA;\n"
                           "uniform float droppedB[4];\n"
                           "uniform /* a note */ float droppedC;\n"
                           "float global;\n"
                           "void main() {\n"
                           "    float local = 2.0;\n"
                           "    gl_FragColor = vec4(tint * level * local, 1.0);\n"
                           "}\n");
    enum Expected { LOCATED, WARNED, FATAL };
    struct {
        const char* name;
        Expected expected;
    } cases[] = {
        {"tint", LOCATED},       {"level", LOCATED},     {"droppedA", WARNED},    {"droppedB[2]", WARNED},
        {"droppedC", WARNED},    {"inComment", FATAL},   {"inBlock", FATAL},      {"alsoInBlock", FATAL},
        {"local", FATAL},        {"global", FATAL},      {"vec3", FATAL},         {"nowhere", FATAL},
    };
    int index = glslshad_load("data/plain.vert", "data/declared.frag");
    glslshad_upload(index);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expected == FATAL) {
            std::string expected = std::string("GLSL: UNIFORM variable \\[") + c.name +
                                   "\\] not found in shaders! Check shaders: Vert \\[data/plain.vert\\] and Frag "
                                   "\\[data/declared.frag\\]\n";
            EXPECT_EXIT(glslshad_uniform(index, c.name), testing::ExitedWithCode(1), expected);
            continue;
        }
        int savedDebug = dkernel.debug;
        dkernel.debug = 1;
        testing::internal::CaptureStderr();
        int location = glslshad_uniform(index, c.name);
        std::string err = testing::internal::GetCapturedStderr();
        dkernel.debug = savedDebug;
        if (c.expected == LOCATED) {
            EXPECT_GE(location, 0);
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(location, -1);
            EXPECT_NE(err.find("the driver removed it as unused, it is not set"), std::string::npos) << err;
        }
    }
}

// ---- the sections ----

// Values are set from their expressions at every render; samplers go to units
// 0, 1, ... in string order.
TEST_F(ShaderPrograms, BindSectionFeedsUniformsEveryFrame) {
    Section* s = makeSection("glslshaderbind", {"data/plain.vert", "data/uniform.frag", "vec3 tint v1=0;v2=1;v3=0;",
                                                "float level v1=t*2;", "sampler2D first rtt3",
                                                "sampler2D second fbo7"});
    glslshaderbind::load();
    EXPECT_EQ(currentProgram(), 0);   // loading leaves no program selected
    EXPECT_EQ(glslshad_current(), -1);

    int shader = glslshad_count() - 1;
    GLuint program = (GLuint)glslshad_get(shader)->program;
    GLint tint = glGetUniformLocation(program, "tint"), level = glGetUniformLocation(program, "level");
    GLint first = glGetUniformLocation(program, "first"), second = glGetUniformLocation(program, "second");
    for (float runTime : {0.5f, 1.25f}) {
        SCOPED_TRACE(runTime);
        s->runTime = runTime;
        glslshaderbind::render();
        EXPECT_EQ(currentProgram(), (GLint)program);
        float v[3] = {-1, -1, -1}, l = -1;
        glGetUniformfv(program, tint, v);
        glGetUniformfv(program, level, &l);
        EXPECT_EQ(v[0], 0);
        EXPECT_EQ(v[1], 1);
        EXPECT_EQ(v[2], 0);
        EXPECT_EQ(l, runTime * 2);
        glUniform3f(tint, 7, 7, 7);   // overwritten again by the next render
    }

    GLint unit = -1, active = 0, bound = 0;
    glGetUniformiv(program, first, &unit);
    EXPECT_EQ(unit, 0);
    glGetUniformiv(program, second, &unit);
    EXPECT_EQ(unit, 1);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, tex_get(dtargets.rtt[3])->gl_name);
    glActiveTexture(GL_TEXTURE1);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, fbo_get(dtargets.fbo[7])->color_texture);
    glActiveTexture(GL_TEXTURE0);

    makeSection("glslshaderunbind", {});
    glslshaderunbind::render();
    EXPECT_EQ(currentProgram(), 0);
    EXPECT_EQ(glslshad_current(), -1);
}

// A uniform the driver dropped is warned about once, when the section loads,
// and never set; the section draws on.
TEST_F(ShaderPrograms, BindSectionSkipsAUniformTheDriverRemoved) {
    int savedDebug = dkernel.debug;
    dkernel.debug = 1;
    testing::internal::CaptureStderr();
    makeSection("glslshaderbind", {"data/plain.vert", "data/uniform.frag", "float unused v1=1;", "float level v1=2;"});
    glslshaderbind::load();
    for (int frame = 0; frame < 3; frame++) glslshaderbind::render();
    std::string err = testing::internal::GetCapturedStderr();
    dkernel.debug = savedDebug;
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    size_t first = err.find("UNIFORM variable [unused]");
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find("UNIFORM variable [unused]", first + 1), std::string::npos) << "warned once:\n" << err;
    GLint program = currentProgram();   // the bind section leaves its program bound
    GLfloat level = 0;
    glGetUniformfv(program, glGetUniformLocation(program, "level"), &level);
    EXPECT_FLOAT_EQ(level, 2.0f) << "the other uniforms are still set";
    makeSection("glslshaderunbind", {});
    glslshaderunbind::render();
}

TEST_F(ShaderPrograms, BindSectionRejectsBadUniformStrings) {
    std::string longWord(128, 'a');
    struct Case {
        std::string uniform;
        std::string expected;
    } cases[] = {
        {"float nowhere v1=1;", "GLSL: UNIFORM variable \\[nowhere\\] not found in shaders!"},
        {"sampler2D first rttA",
         "sampler2D buffer not correct, it should be 'rttX', where X=>0 and X<=9, you choosed: rttA"},
        {"sampler2D first fbo", "sampler2D fbo not correct, it should be 'fboX', where X=>0 and X<=9, you choosed: fbo"},
        {"samplerCube first rtt-1",
         "SamplerCube buffer not correct, it should be 'rttX', where X=>0 and X<=9, you choosed: rtt-1"},
        {"float " + longWord + " v1=1;", "glslshaderbind: uniform name longer than 127 characters"},
        {"float level " + std::string(512, '1'), "glslshaderbind: value longer than 511 characters"},
        // Cut at the first space: the value is "v1", which is no statement.
        {"float level v1 = 1;", "Expression Parse Error 13"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uniform.substr(0, 40));
        EXPECT_EXIT(
            {
                ensureVideo();
                makeSection("glslshaderbind", {"data/plain.vert", "data/uniform.frag", c.uniform});
                glslshaderbind::load();
            },
            testing::ExitedWithCode(1), c.expected);
    }
}

TEST_F(ShaderPrograms, BindSectionExpressionErrorsNameTheirKind) {
    struct Case {
        const char* uniform;
        const char* expected;
    } cases[] = {
        {"float level v1=1/(t-t);", "glslshaderbind: \\[vfloat\\] Expression evaluation Error \\(20\\): v1=1/\\(t-t\\);"},
        {"vec3 tint v3=1/(t-t);", "glslshaderbind: \\[vec3\\] Expression evaluation Error \\(20\\)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uniform);
        EXPECT_EXIT(
            {
                ensureVideo();
                makeSection("glslshaderbind", {"data/plain.vert", "data/uniform.frag", c.uniform});
                glslshaderbind::load();
                glslshaderbind::render();
            },
            testing::ExitedWithCode(1), c.expected);
    }
}

// With nothing bound the unbind only traces, and its clears still happen.
TEST_F(ShaderPrograms, UnbindWithNothingBoundTracesAndClears) {
    ASSERT_EQ(fbo_bind_depth(), 0);
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0, 0, 0, 0);
    makeSection("fbounbind", {}, {1, 1});
    dkernel.slave = 1;   // traces reach standard output in slave mode
    testing::internal::CaptureStdout();
    fbounbind::render();
    std::string out = testing::internal::GetCapturedStdout();
    dkernel.slave = 0;
    EXPECT_NE(out.find("fbo_unbind [aborted]: System has tried to unbind an fbo, but it has been already unbinded!"),
              std::string::npos)
        << out;
    unsigned char pixel[3] = {9, 9, 9};
    glReadPixels(2, 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[1], 0);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}
