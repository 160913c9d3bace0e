// The gallery (examples/gallery): one demo per section type, layer render
// mode and efxRenderMesh formula, each with its picture in docs/gallery/.
// Every type of the registry must have a demo that uses it, a picture and its
// place in docs/sections.md; the shared assets must be what the generator
// writes; and the demos, recorded again, must give their pictures (the
// whole-engine check of every type, at the example demo's tolerance).
//
// After a deliberate change of a demo or of the engine's drawing, record the
// pictures again and look at them before committing:
//     scripts/gallery            (or scripts/gallery NAME... for a few)
#include <gtest/gtest.h>

#include <SDL/SDL_image.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../support/engine_run.h"
#include "../support/example_checks.h"
#include "kernel/section.h"
#include "models/layers.h"

using namespace testsupport;
namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
#define GALLERY_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GALLERY_SANITIZED 1
#endif
#endif

namespace {

const char* const kLayerModes[] = {"vertexes", "wireframe", "color",   "flat", "shaded", "normals", "texture",
                                   "environment", "cell",  "outline", "bump", "glsl",   "binormal"};
const int kMeshFormulas = 9;   // efxRenderMesh modes 0 to 8

std::string demoPath(const std::string& name) { return sourcePath("examples/gallery/demos/" + name + ".spo"); }
std::string picturePath(const std::string& name) { return sourcePath("docs/gallery/" + name + ".png"); }

// Every demo name the gallery must hold, with the section type (or layer
// mode) its script must name.
struct Expected {
    std::string demo;
    std::string mustContain;   // lower case
};

std::vector<Expected> expectedDemos() {
    std::vector<Expected> all;
    for (int i = 0; i < SECTION_TYPE_COUNT; i++)
        all.push_back({sectionTypes[i].name, "[" + lowerCase(sectionTypes[i].name) + "]"});
    for (const char* mode : kLayerModes) all.push_back({std::string("layer_") + mode, "layers/" + std::string(mode)});
    for (int m = 0; m < kMeshFormulas; m++)
        all.push_back({"efxRenderMesh_" + std::to_string(m), "fmesh " + std::to_string(m) + " "});
    return all;
}

Image readPng(const std::string& path) {
    Image img;
    SDL_Surface* s = IMG_Load(path.c_str());
    if (!s) return img;
    SDL_Surface* rgb = SDL_CreateRGBSurface(SDL_SWSURFACE, s->w, s->h, 24, 0x0000FF, 0x00FF00, 0xFF0000, 0);
    if (rgb) {
        SDL_BlitSurface(s, nullptr, rgb, nullptr);
        img.width = s->w;
        img.height = s->h;
        img.rgb.resize((size_t)s->w * s->h * 3);
        // Rows bottom to top, as readTga gives them.
        for (int y = 0; y < s->h; y++)
            memcpy(&img.rgb[(size_t)(s->h - 1 - y) * s->w * 3], (unsigned char*)rgb->pixels + (size_t)y * rgb->pitch,
                   (size_t)s->w * 3);
        SDL_FreeSurface(rgb);
    }
    SDL_FreeSurface(s);
    return img;
}

Image half(const Image& img, int which) {
    Image out;
    out.width = img.width / 2;
    out.height = img.height;
    out.rgb.resize((size_t)out.width * out.height * 3);
    for (int y = 0; y < out.height; y++)
        memcpy(&out.rgb[(size_t)y * out.width * 3], img.at(which * out.width, y), (size_t)out.width * 3);
    return out;
}

}  // namespace

// Every registry type, layer mode and formula has a demo that uses it, a
// picture, and (for the types) its picture and script in the manual.
TEST(Gallery, EveryTypeModeAndFormulaHasDemoAndPicture) {
    ASSERT_EQ((int)(sizeof kLayerModes / sizeof *kLayerModes), LAYER_MODE_COUNT - 1);
    for (const char* mode : kLayerModes) EXPECT_NE(layer_mode_by_name(mode), 0) << mode;

    std::string manual = readFile(sourcePath("docs/sections.md"));
    std::string sheet = readFile(sourcePath("docs/gallery.md"));
    for (const Expected& e : expectedDemos()) {
        SCOPED_TRACE(e.demo);
        ASSERT_TRUE(fileExists(demoPath(e.demo))) << "no gallery demo " << demoPath(e.demo);
        std::string text = readFile(demoPath(e.demo));
        if (e.mustContain[0] == '[')
            EXPECT_TRUE(sectionHeaders(text).count(e.mustContain))
                << "the demo has no " << e.mustContain << " section";
        else
            EXPECT_NE(lowerCase(text).find(e.mustContain), std::string::npos) << "the demo does not use " << e.mustContain;
        EXPECT_TRUE(fileExists(picturePath(e.demo))) << "no picture " << picturePath(e.demo);
        EXPECT_NE(sheet.find("gallery/" + e.demo + ".png"), std::string::npos) << "not on docs/gallery.md";
    }
    for (int i = 0; i < SECTION_TYPE_COUNT; i++) {
        std::string name = sectionTypes[i].name;
        EXPECT_NE(manual.find("<!-- gallery " + name + " -->\n<img src=\"gallery/" + name + ".png\""),
                  std::string::npos)
            << name << ": no picture in docs/sections.md (scripts/gallery --docs writes it)";
    }
    // No stray demos: each one is expected (so a renamed type leaves no orphan).
    std::set<std::string> names;
    for (const Expected& e : expectedDemos()) names.insert(e.demo);
    for (auto& f : fs::directory_iterator(sourcePath("examples/gallery/demos")))
        EXPECT_TRUE(names.count(f.path().stem().string())) << f.path() << " is not a type, mode or formula";
}

// The manual shows each type's gallery script as it is now: the script
// without its opening comment lines.
TEST(Gallery, ManualShowsCurrentScripts) {
    std::string manual = readFile(sourcePath("docs/sections.md"));
    for (int i = 0; i < SECTION_TYPE_COUNT; i++) {
        std::string name = sectionTypes[i].name;
        std::string text = readFile(demoPath(name));
        size_t pos = 0;
        while (pos < text.size() && (text[pos] == ';' || text[pos] == '\n')) {
            size_t eol = text.find('\n', pos);
            pos = eol == std::string::npos ? text.size() : eol + 1;
        }
        std::string body = text.substr(pos);
        while (!body.empty() && isspace((unsigned char)body.back())) body.pop_back();
        EXPECT_NE(manual.find("```\n" + body + "\n```"), std::string::npos)
            << name << ": docs/sections.md shows an old script (run scripts/gallery --docs)";
    }
}

// The committed binary assets are exactly what the generator writes.
TEST(Gallery, GeneratorReproducesCommittedAssets) {
    expectGeneratorReproduces("examples/gallery/make_assets.py", "examples/gallery/data", 15);
}

// Every demo recorded again gives its committed picture, both frames.
TEST(Gallery, RecordedFramesMatchPictures) {
#ifdef GALLERY_SANITIZED
    GTEST_SKIP() << "the gallery recording runs in the release build only";
#endif
    std::string frames = makeTempDir("vorlant-gallery-frames");
    RunResult r = runProgram({"/usr/bin/env", "python3", sourcePath("scripts/gallery"), "--no-png", "--jobs", "2",
                              "--frames", frames, "--engine", enginePath()},
                             "", {"SDL_AUDIODRIVER=dummy"}, 900);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const Expected& e : expectedDemos()) {
        Image picture = readPng(picturePath(e.demo));
        for (int which = 0; which < 2; which++) {
            std::string frame = frames + "/" + e.demo + (which ? "_b.tga" : "_a.tga");
            expectFrameClose(readTga(frame), picture.valid() ? half(picture, which) : Image(),
                             e.demo + (which ? " second frame" : " first frame"));
        }
    }
    if (!HasFailure()) fs::remove_all(frames);
}
