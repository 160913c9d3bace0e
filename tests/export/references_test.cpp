// The table of files each section reads, checked on the example demo (every
// file it ships is named, nothing else) and on the input forms that decide
// whether a string names a file.

#include "kernel/kernel.h"
#include "kernel/parser.h"
#include "kernel/references.h"
#include "kernel/section.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The loop ends only because unlinking and freeing the head moves dkernel.allHead on to the next
// section or to null; it empties the global list, so sections from an earlier parse or test cannot
// add references.
void clearSections() {
    while (Section* s = dkernel.allHead) {
        unlinkAll(s);
        freeSection(s);
    }
}

// Parses one script text and returns the kind:path list of its sections' references.
std::vector<std::string> referencesOf(const std::string& script) {
    // Cleared first so the result holds only the sections of this script text.
    clearSections();
    parseScript(script.c_str(), "test.spo");
    std::vector<std::string> out;
    // Sections are visited in allNext order and each section's references in the order
    // sectionReferences gives them, so every expected list below depends on both orders.
    for (const Section* s = dkernel.allHead; s; s = s->allNext) {
        std::vector<FileReference> refs;
        sectionReferences(*s, refs);
        // Each entry is written as kind, colon, path, for example "image:a.tga".
        for (const FileReference& r : refs) out.push_back(std::string(referenceKindName(r.kind)) + ":" + r.path);
    }
    // Cleared again so no parsed section outlives this call in the global kernel state.
    clearSections();
    return out;
}

typedef std::vector<std::string> Refs;

}  // namespace

TEST(References, ExampleDemoNamesEveryFileItShipsAndNothingElse) {
    std::string example = std::string(VORLANT_SOURCE_DIR) + "/examples/demo";
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(example.c_str()), 0);
    clearSections();
    // Paths in the reference table are relative, such as "data/models/knot.3ds", so scanning and
    // comparing happen inside the example folder and the old working directory is restored before
    // the checks.
    scanScripts("./data");
    std::vector<std::string> scripts;
    for (const auto& e : fs::directory_iterator("data"))
        if (e.path().extension() == ".spo") scripts.push_back("data/" + e.path().filename().string());
    std::vector<FileReference> refs;
    std::vector<std::string> unreadable;
    demoReferences(scripts, dkernel.allHead, refs, &unreadable);
    std::set<std::string> named, shipped;
    for (const FileReference& r : refs) named.insert(r.path);
    // The shipped set holds every regular file under data, the .spo scripts included, so the
    // equality below also needs demoReferences to name the scripts themselves.
    for (const auto& e : fs::recursive_directory_iterator("data"))
        if (e.is_regular_file()) shipped.insert(e.path().string());
    clearSections();
    ASSERT_EQ(chdir(cwd), 0);
    // Comparing whole sets fails both on a shipped file nobody names and on a named file that is
    // not shipped.
    EXPECT_EQ(named, shipped);
    EXPECT_TRUE(unreadable.empty());
    // The model's material texture and the layer file's texture come from scanning them.
    auto kindOf = [&](const std::string& path) {
        for (const FileReference& r : refs)
            if (r.path == path) return std::string(referenceKindName(r.kind));
        return std::string();
    };
    EXPECT_EQ(kindOf("data/models/checker.tga"), "texture");
    EXPECT_EQ(kindOf("data/models/env.tga"), "texture");
    EXPECT_EQ(kindOf("data/models/knot.3ds"), "model");
    EXPECT_EQ(kindOf("data/fonts/font.tga"), "font");
}

// In these cases a param value or the text of a string decides whether a string is a file: image
// with param 1 3 and imageMatrix with a second param of 1 read no file, glslshaderbind sampler
// strings naming rtt1 or fbo2 and the float entry are skipped while c.tga and fbo.tga count, and
// efxRepeat names the files of the inner section type it is given.
TEST(References, StringsNameFilesByTypeAndInputs) {
    struct Case {
        const char* what;
        const char* section;
        Refs expected;
    } cases[] = {
        {"image from a file", "[image]\nstring a.tga\nspline s.spl\n", {"image:a.tga", "spline:s.spl"}},
        {"image from rtt 3", "[image]\nparam 1 3\nstring a.tga\n", {}},
        {"image2 with one param reads its file", "[image2]\nparam 1\nstring a.tga\n", {"image:a.tga"}},
        {"imageMatrix from a buffer", "[imageMatrix]\nparam 0 1 2 0 0\nstring a.tga\n", {}},
        {"imageMatrix from a file", "[imageMatrix]\nparam 0 0 2 0 0\nstring a.tga\n", {"image:a.tga"}},
        {"macroBox without a file", "[macroBox]\nparam 0 0 0 0 0 0\n", {}},
        {"objectShader default positions",
         "[objectShader]\nstring dir/\nstring m.3ds\nstring l.lay\nstring default\n",
         {"model:dir/m.3ds", "layer:l.lay"}},
        {"objectShader positions model", "[objectShader]\nstring dir/\nstring m.3ds\nstring l.lay\nstring p.3ds\n",
         {"model:dir/m.3ds", "layer:l.lay", "model:p.3ds"}},
        {"objectMorph", "[objectMorph]\nstring a.3ds\nstring b.3ds\nstring l.lay\nstring tex/\n",
         {"model:a.3ds", "model:b.3ds", "layer:l.lay"}},
        {"particleTex2", "[particleTex2]\nstring p.tga\n", {"image:p.tga"}},
        {"sound", "[sound]\nstring m.ogg\n", {"music:m.ogg"}},
        {"glslshaderbind samplers",
         "[glslshaderbind]\nstring v.vert\nstring f.frag\nstring sampler2D a rtt1\nstring sampler2D b fbo2\n"
         "string sampler2D c c.tga\nstring samplerCube d fbo.tga\nstring float e t\n",
         {"shader:v.vert", "shader:f.frag", "image:c.tga", "image:fbo.tga"}},
        {"efxRepeat names its inner section's files", "[efxRepeat]\nparam 1 1 0\nstring IMAGE2D\nstring a.tga\nspline s.spl\n",
         {"image:a.tga", "spline:s.spl"}},
        {"efxRepeat inner image from rtt", "[efxRepeat]\nparam 1 1 0 1 3\nstring image\nstring a.tga\n", {}},
        {"camera reads its spline only", "[camera]\nparam 0\nspline c.spl\n", {"spline:c.spl"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(referencesOf(c.section), c.expected);
    }
}

// The loaders run on the real example files, so the paths are relative to the example demo folder.
TEST(References, ModelAndLayerTexturesFollowTheLoaders) {
    std::string example = std::string(VORLANT_SOURCE_DIR) + "/examples/demo";
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(example.c_str()), 0);
    std::vector<FileReference> out;
    FileReference model;
    model.kind = REF_MODEL;
    model.path = "data/models/knot.3ds";
    // Without loadsTextures the call succeeds and adds nothing, even for a model that has a
    // material texture.
    EXPECT_TRUE(modelTextureReferences(model, out));
    EXPECT_TRUE(out.empty()) << "a section that loads no textures names none";
    model.loadsTextures = true;
    model.texturePrefix = "data/models/";
    EXPECT_TRUE(modelTextureReferences(model, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].path, "data/models/checker.tga");
    // out still holds checker.tga here; only the false return for a model that does not exist is
    // checked.
    model.path = "data/models/none.3ds";
    EXPECT_FALSE(modelTextureReferences(model, out));
    // Emptied so the size check counts only what the layer file adds.
    out.clear();
    EXPECT_TRUE(layerTextureReferences("data/layers/knot_env.lay", out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].path, "data/models/env.tga");
    // A layer file that does not exist makes the call return false.
    EXPECT_FALSE(layerTextureReferences("data/layers/none.lay", out));
    ASSERT_EQ(chdir(cwd), 0);
}
