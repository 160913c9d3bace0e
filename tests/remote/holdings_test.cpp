// What a section's load takes goes back when the section is deleted, replaced
// or refused half-way: the ledger's rules, then the real tables under the
// slave-mode operations.
#include "graphics/rendertarget.h"
#include "graphics/shader.h"
#include "graphics/texture.h"
#include "graphics/video.h"
#include "kernel/holdings.h"
#include "models/layers.h"
#include "remote/sectionops.h"

#include "../models/fixtures.h"
#include "../support/engine_run.h"
#include "fixture.h"

#include <GL/glew.h>
#include <unistd.h>

#include <string>
#include <vector>

using remotetest::Demo;

namespace {

std::vector<uintptr_t>& released() {
    static std::vector<uintptr_t> r;
    return r;
}
void releaseA(uintptr_t h) { released().push_back(h); }
void releaseB(uintptr_t h) { released().push_back(1000 + h); }

// The section whose load runs takes what `takes` lists.
std::vector<std::pair<HoldingRelease, uintptr_t>>& takes() {
    static std::vector<std::pair<HoldingRelease, uintptr_t>> t;
    return t;
}

class Holdings : public Demo {
protected:
    void SetUp() override {
        Demo::SetUp();
        released().clear();
        takes().clear();
        sectionTypes[remotetest::TEST_TYPE].load = [] {
            for (auto& t : takes()) holdings_take(t.first, t.second);
        };
    }
    void TearDown() override {
        for (Section* s = dkernel.allHead; s; s = s->allNext) holdings_release(s);
        Demo::TearDown();
    }
};

}  // namespace

// A resource goes when its last holder lets it go, once, newest first; what
// was taken outside any section's load stays for good.
TEST_F(Holdings, LastHolderReleasesOnceAndNewestFirst) {
    Section* a = find("a");
    Section* b = find("b");
    holdings_take(releaseA, 7);   // no load running: held for good
    takes() = {{releaseA, 1}, {releaseA, 2}, {releaseB, 2}, {releaseA, 1}, {releaseA, 7}};
    holdings_call_load(a);
    takes() = {{releaseA, 2}};
    holdings_call_load(b);
    EXPECT_EQ(holdings_count_of(a), 5);
    EXPECT_EQ(holdings_count_of(b), 1);

    holdings_release(a);
    EXPECT_EQ(released(), (std::vector<uintptr_t>{1, 1002})) << "A2 is still b's, A7 everybody's";
    EXPECT_EQ(holdings_count_of(a), 0);
    released().clear();
    holdings_release(b);
    EXPECT_EQ(released(), (std::vector<uintptr_t>{2}));
    released().clear();
    holdings_release(b);
    holdings_release(nullptr);
    EXPECT_TRUE(released().empty());
    EXPECT_EQ(holdings_count_of(nullptr), 1);
}

// Real tables: a texture, a framebuffer object and a shader slot per load.
// Replacing, refusing and deleting never takes a slot more than the first
// load did; slots freed are taken again.
TEST_F(Holdings, UpdatesAndRefusalsKeepTheTablesFlat) {
    sectionTypes[remotetest::TEST_TYPE].load = [] {
        tex_create(4, 4, GL_RGB, 3);
        fbo_create(8, 8);
        glslshad_init();
        if (!strcmp(dkernel.current->id, "bad")) sectionError("refuses to load");
    };
    std::string type = sectionTypes[remotetest::TEST_TYPE].name;
    std::string good = "[" + type + "]\nid e\nstart 0\nend 50\n";
    std::string bad = "[" + type + "]\nid bad\nstart 0\nend 50\n";
    std::string error;
    ASSERT_EQ(addSectionFromText(good.c_str(), &error), 0) << error;
    ASSERT_EQ(replaceSection("e", good.c_str(), &error), 0) << error;
    const int textures = tex_count(), fbos = fbo_count(), shaders = glslshad_count();
    for (int i = 0; i < 2 * TEX_TABLE_SIZE; i++) {
        ASSERT_EQ(replaceSection("e", good.c_str(), &error), 0) << i << ": " << error;
        ASSERT_EQ(replaceSection("e", bad.c_str(), &error), -1) << i;
        ASSERT_EQ(addSectionFromText(bad.c_str(), &error), -1) << i;
    }
    EXPECT_EQ(tex_count(), textures);
    EXPECT_EQ(fbo_count(), fbos);
    EXPECT_EQ(glslshad_count(), shaders);
    EXPECT_EQ(holdings_count_of(find("e")), 3);

    // Deleted, its slots are the next ones taken.
    int records = holdings_count();
    deleteSection("e");
    EXPECT_EQ(holdings_count(), records - 3);
    EXPECT_LT(tex_create(2, 2, GL_RGB, 3), textures) << "a freed slot is taken again";
}

// While loading, sections naming the same image share one texture; it stays
// until the last of them goes, and an image taken outside any load (the
// overlay font) is never released.
TEST_F(Holdings, ImagesSharedWhileLoadingGoWithTheirLastSection) {
    std::string dir = testsupport::makeTempDir("vorlant-holdings");
    std::string image = dir + "/shared.tga";
    testsupport::writeTga24(image, 2, 2, std::vector<unsigned char>(12, 200));
    static std::string path;
    path = image;
    sectionTypes[remotetest::TEST_TYPE].load = [] { tex_load(path.c_str(), 1); };
    dkernel.playState = PLAY_LOADING;
    Section* a = find("a");
    Section* b = find("b");
    int font = tex_load(image.c_str(), 1);   // no load running
    holdings_call_load(a);
    holdings_call_load(b);
    EXPECT_EQ(holdings_count_of(a), 1);
    EXPECT_EQ(holdings_count_of(b), 1);
    dkernel.playState = PLAY_PLAYING;

    holdings_release(a);
    holdings_release(b);
    EXPECT_STREQ(tex_get(font)->name, image.c_str()) << "the font's texture stays";

    // Without the font's hold the texture goes with the last section.
    static int loaded;
    path = dir + "/other.tga";
    sectionTypes[remotetest::TEST_TYPE].load = [] { loaded = tex_load(path.c_str(), 1); };
    testsupport::writeTga24(path, 2, 2, std::vector<unsigned char>(12, 100));
    dkernel.playState = PLAY_LOADING;
    holdings_call_load(a);
    int first = loaded;
    holdings_call_load(b);
    EXPECT_EQ(loaded, first) << "shared by name";
    dkernel.playState = PLAY_PLAYING;
    holdings_release(a);
    EXPECT_EQ(std::string(tex_get(first)->name), path) << "still b's";
    holdings_release(b);
    EXPECT_EQ(tex_create(2, 2, GL_RGB, 3), first) << "b's was the last hold: the slot is free again";
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

// An object section's layer list goes with the section: replaced over and
// over, and refused by a bad statement after the file opened a layer, no
// layer record is left behind.
TEST_F(Holdings, ObjectLayerListsGoWithTheirSection) {
    using namespace fixtures;
    std::string dir = testsupport::makeTempDir("vorlant-holdings-layers");
    std::vector<Tri> face = {{0, 1, 2}};
    testsupport::writeFile(dir + "/tri.3ds", file3ds(object3ds("tri", vertices3ds({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}) +
                                                                          faces3ds(face))));
    testsupport::writeFile(dir + "/two.lay", "{\nmode flat\n}\n{\nmode wireframe\ncolor 1 1 1 1\n}\n");
    testsupport::writeFile(dir + "/bad.lay", "{\nmode flat\n}\n{\nmode nonsense\n}\n");
    auto text = [&](const char* layers) {
        return "[objectShader]\nid obj\nstart 0\nend 50\nfClear 0\nsDir " + dir + "/\nsObj tri.3ds\nsLay " + dir +
               "/" + layers + "\nsPos default\nsP tx=0;\nsQ rx=0;\nsR sx=1;\nsP tx=0;\nsQ rx=0;\nsR sx=1;\n";
    };
    std::string error;
    const int before = layer_count();
    ASSERT_EQ(addSectionFromText(text("two.lay").c_str(), &error), 0) << error;
    EXPECT_EQ(layer_count(), before + 2);
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(replaceSection("obj", text("two.lay").c_str(), &error), 0) << i << ": " << error;
        ASSERT_EQ(replaceSection("obj", text("bad.lay").c_str(), &error), -1) << i;
        EXPECT_NE(error.find("Unknown render mode"), std::string::npos) << error;
    }
    EXPECT_EQ(layer_count(), before + 2) << "replaced and refused lists were kept";
    deleteSection("obj");
    EXPECT_EQ(layer_count(), before);
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

// Refusals that come while a load holds memory of its own: the model file's
// bytes, a count message longer than a short string, the extruder's model
// path, a shader's first source, a skybox, a particle system's emitters and
// expression texts, an expression's error report, the extruder solver's text. A refusal jumps out of the load without running
// destructors, so each of these was lost once per refused edit; the sanitizer
// build's leak check at exit reports any that is left.
TEST_F(Holdings, RefusedLoadsLeaveNoMemoryOfTheirOwn) {
    using namespace fixtures;
    // What the engine learns of the driver at start-up: glslshaderbind loads
    // only where shaders are offered.
    ASSERT_EQ(glewInit(), (GLenum)GLEW_OK);
    checkExtensions();
    std::string dir = testsupport::makeTempDir("vorlant-holdings-refused-loads");
    std::vector<Tri> face = {{0, 1, 2}};
    testsupport::writeFile(dir + "/tri.3ds", file3ds(object3ds("tri", vertices3ds({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}) +
                                                                          faces3ds(face))));
    testsupport::writeFile(dir + "/v.vert", "void main() { gl_Position = ftransform(); }\n");
    const std::string particles = "[particleMatrix2]\nid sparks\nstart 0\nend 50\nfSprite 1 1\nsObject " + dir +
                                  "/tri.3ds\nsGenerate rate=10;initialParticles=5;\nsMove x=px0;y=py0;z=pz0;\n"
                                  "sColour red=1;green=1;blue=1;\nsFade alpha=1;size=1;\nsLife life=1-age;\n"
                                  "sSpin rx=0;ry=0;rz=0;\nsPlaceA tx=0;ty=0;tz=0;\nsPlaceB rx=0;ry=0;rz=0;\n"
                                  "sPlaceC sx=1;sy=1;sz=1;\n";
    // A main chunk longer than the file: read whole, then refused.
    testsupport::writeFile(dir + "/garbage.3ds", std::string("\x4d\x4d\xf0\xff\xff\xff", 6) + std::string(4090, '\0'));
    testsupport::writeFile(dir + "/flat.lay", "{\nmode flat\n}\n");
    struct Case {
        std::string text, error;
    } cases[] = {
        {"[objectShader]\nid obj\nstart 0\nend 50\nfClear 0\nsDir " + dir + "/\nsObj garbage.3ds\nsLay " + dir +
             "/flat.lay\nsPos default\nsP tx=0;\nsQ rx=0;\nsR sx=1;\nsP tx=0;\nsQ rx=0;\nsR sx=1;\n",
         "model_load: "},
        {"[efxBoxBlur]\nid blur\nstart 0\nend 50\nfRadius 1 2\n", "2 param(s) and 0 spline(s) given"},
        {"[objectExtruder]\nid ext\nstart 0\nend 50\nfClearDepth 0\nfUnused 0 0 0\nfNoExtrusion 0\nfUnused2 0\n"
         "sDirectory " +
             dir + "/\nsObject missing.3ds\nsLayers " + dir +
             "/flat.lay\nsSolver step=0.4;\nsSolver2 a=0;\nsSolver3 b=0;\nsSolver4 c=0;\n",
         "MeshScene: Error loading"},
        {"[glslshaderbind]\nid plasma\nstart 0\nend 50\nsVertex " + dir + "/v.vert\nsFragment " + dir +
             "/missing.frag\n",
         "missing.frag"},
        {"[macroBox]\nid box\nstart 0\nend 50\nfShells 4\nfAlpha 0.5 0.5\nfBeat 0\nfSource 1 0\nsImage " + dir +
             "/missing.tga\n",
         "missing.tga"},
        {std::string(particles).replace(particles.find("sLife life=1-age;"), 17, "sLife life=(;"),
         "Expression Parse Error"},
        {"[objectExtruder]\nid ext\nstart 0\nend 50\nfClearDepth 0\nfUnused 0 0 0\nfNoExtrusion 0\nfUnused2 0\n"
         "sDirectory " +
             dir + "/\nsObject tri.3ds\nsLayers " + dir +
             "/flat.lay\nsSolver step=(;\nsSolver2 a=0;\nsSolver3 b=0;\nsSolver4 c=0;\n",
         "Expression Parse Error"},
    };
    for (const Case& c : cases) {
        std::string error;
        for (int i = 0; i < 3; i++) {
            ASSERT_EQ(addSectionFromText(c.text.c_str(), &error), -1) << c.text;
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }

    // Loaded, replaced and deleted: the extruder's object (extruded mesh,
    // model, solver), the skybox and the particles' emitters go with them.
    testsupport::writeTga24(dir + "/sky.tga", 2, 2, std::vector<unsigned char>(12, 90));
    std::string extruder = cases[2].text, box = cases[4].text;
    extruder.replace(extruder.find("missing.3ds"), 11, "tri.3ds");
    box.replace(box.find("missing.tga"), 11, "sky.tga");
    const std::pair<std::string, std::string> loaded[] = {{"ext", extruder}, {"box", box}, {"sparks", particles}};
    for (const auto& [id, text] : loaded) {
        std::string error;
        ASSERT_EQ(addSectionFromText(text.c_str(), &error), 0) << error;
        for (int i = 0; i < 3; i++) ASSERT_EQ(replaceSection(id.c_str(), text.c_str(), &error), 0) << error;
        deleteSection(id.c_str());
    }
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}
