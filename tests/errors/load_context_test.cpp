// A file that a section names and that cannot be loaded stops the engine with
// the loader's own text first, then where it was asked for: the section's
// type and id, the script and the line of its header, and for a model's
// texture the model that names it. One case per kind of file.
#include "../models/fixtures.h"
#include "../support/engine_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// The configuration and the loading screen take lines 1 to 9; a case's
// section header is line 10.
std::string script(const std::string& section) {
    return "sound 0\ndemo_end 0.2\n" + loadingSection("data/black.tga") + section;
}

// Builds a one-triangle 3ds model in memory with the fixtures helpers. An empty texture name
// writes no material chunk, so the model names no texture file. Any other name goes into material
// "M", which the face group uses, so loading the model asks for that file.
std::string triangle3ds(const std::string& texture) {
    using namespace fixtures;
    std::string material = texture.empty() ? "" : material3ds("M", chunk(0xA200, chunk(0xA300, cstr(texture))));
    // One object, "tri", with three vertices, one face and a texture coordinate for each vertex.
    return file3ds(material + object3ds("tri", vertices3ds({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}) +
                                                    faces3ds({{0, 1, 2}}, materialGroup("M", {0})) +
                                                    texcoords3ds({{0, 0}, {1, 0}, {0, 1}})));
}

// Builds an [objectShader] section with id jeep in which only the model and the layer file vary;
// the remaining lines are fixed expressions that give the section everything else it reads.
std::string objectShader(const std::string& model, const std::string& layers) {
    return "[objectShader]\nid jeep\nstart 0\nend 1\nfClear 0\nsDir data/\nsObj " + model + "\nsLay " + layers +
           "\nsPos default\nsP tx=0;\nsQ rx=0;\nsR sx=1;\nsP tx=0;\nsQ rx=0;\nsR sx=1;\n";
}

const char* const VERTEX = "void main() { gl_Position = ftransform(); }\n";
// The fragment shader declares the uniform level, so the uniform mismatch case, which binds levle,
// gets past compiling and fails only when the uniform is looked up.
const char* const FRAGMENT = "uniform float level;\nvoid main() { gl_FragColor = vec4(level); }\n";

// text must begin the message and where must appear somewhere in it; both are matched as plain
// substrings.
struct Case {
    const char* kind;
    std::string section;                                  // from line 10 of data/demo.spo
    std::function<void(const std::string& dir)> files;   // what else the folder holds; may be empty
    std::string text;                                     // the loader's own text, first
    std::string where;                                    // what follows it
};

std::vector<Case> cases() {
    const std::string at = "section ";
    const std::string line = ", file './data/demo.spo', line 10)";
    // A minimal layer file, written where the failure must come from the model rather than from
    // the layers.
    auto layers = [](const std::string& dir) { writeFile(dir + "/data/one.lay", "{\nmode flat\n}\n"); };
    auto shaders = [](const std::string& dir) {
        writeFile(dir + "/data/v.vert", VERTEX);
        writeFile(dir + "/data/f.frag", FRAGMENT);
    };
    return {
        {"image", "[image]\nid logo\nstart 0\nend 1\nparam 0 3\nstring data/missing.tga\nspline data/still.spl 1\n",
         [](const std::string& dir) { writeFile(dir + "/data/still.spl", "0.5 0.5 0 1 1\n0.5 0.5 0 1 1\n"); },
         "Error loading 'data/missing.tga'", "(section image 'logo'" + line},
        {"spline", "[camera]\nid fly\nstart 0\nend 1\nfFov 60\ncPath data/missing.spl\n", nullptr,
         "Error loading 'data/missing.spl'", "(section camera 'fly'" + line},
        {"shader", "[glslshaderbind]\nid glow\nstart 0\nend 1\nstring data/missing.vert\nstring data/f.frag\n",
         shaders, "loadFile: File error: 'data/missing.vert'", "(section glslshaderbind 'glow'" + line},
        {"layer file", objectShader("tri.3ds", "data/missing.lay"),
         [](const std::string& dir) { writeFile(dir + "/data/tri.3ds", triangle3ds("")); },
         "Error loading 'data/missing.lay'", "(section objectShader 'jeep'" + line},
        {"model", objectShader("broken.3ds", "data/one.lay"),
         [&](const std::string& dir) {
             layers(dir);
             using namespace fixtures;   // 100 vertices announced, none there
             writeFile(dir + "/data/broken.3ds", file3ds(object3ds("tri", chunk(0x4110, le16(100)))));
         },
         "model_load: 'data/broken.3ds': chunk 0x4110", "(section objectShader 'jeep'" + line},
        {"model texture", objectShader("tri.3ds", "data/one.lay"),
         [&](const std::string& dir) {
             layers(dir);
             // The model names jeep1.jpg, which is never written; the expected text shows the file
             // looked for under data/ and names the model that asked for it.
             writeFile(dir + "/data/tri.3ds", triangle3ds("jeep1.jpg"));
         },
         "Error loading 'data/jeep1.jpg'", "(texture of 'data/tri.3ds', section objectShader 'jeep'" + line},
        {"music", "[sound]\nid music\nstart 0\nend 1\nsMusic data/missing.ogg\n",
         [](const std::string& dir) { writeFile(dir + "/data/sound.spo", "sound 1\n"); },
         "sound (0, 0.000000 -> 1.000000): file 'data/missing.ogg' not found", "(section 'music'" + line},
        {"uniform mismatch",
         "[glslshaderbind]\nid glow\nstart 0\nend 1\nstring data/v.vert\nstring data/f.frag\nstring float levle 1\n",
         shaders, "GLSL: UNIFORM variable [levle] not found in shaders!", "(section glslshaderbind 'glow'" + line},
    };
}

}  // namespace

TEST(LoadErrors, NameTheSectionScriptAndLineAfterTheirOwnText) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.kind);
        std::string dir = makeTempDir("vorlant-load-context");
        writeTga24(dir + "/data/black.tga", 8, 8, std::vector<unsigned char>(8 * 8 * 3, 0));
        writeTga24(dir + "/data/fonts/font.tga", 256, 256, std::vector<unsigned char>(256 * 256 * 3, 255));
        writeFile(dir + "/data/demo.spo", script(c.section));
        if (c.files) c.files(dir);
        // The dummy SDL audio driver lets the run go without a sound device; the last argument
        // bounds the run, and an engine that hangs shows up as timedOut.
        RunResult r = runProgram({enginePath(), dir}, dir, {"SDL_AUDIODRIVER=dummy"}, 60);
        ASSERT_FALSE(r.timedOut) << "the engine did not end";
        EXPECT_EQ(r.exitCode, 1) << r.err;
        // The message is the rest of the line after the first "Error: ", whose seven characters
        // are skipped; when none is found, at is set to 0 so the remaining checks still run and
        // print the output.
        size_t at = r.err.find("Error: ");
        EXPECT_NE(at, std::string::npos) << r.err;
        if (at == std::string::npos) at = 0;
        std::string message = r.err.substr(at + 7, r.err.find('\n', at) - at - 7);
        // Lists each message in the test output so the texts can be read.
        printf("  %-16s %s\n", c.kind, message.c_str());
        // A zero compare over the first text.size() characters means the message begins with the
        // loader's own text.
        EXPECT_EQ(message.compare(0, c.text.size(), c.text), 0) << message;
        EXPECT_NE(message.find(c.where), std::string::npos) << message;
        // Said once: the section is not named twice.
        EXPECT_EQ(message.find("line 10"), message.rfind("line 10")) << message;
        runProgram({"/bin/rm", "-rf", dir});
    }
}
