// The post effects: the blur step rule directly, fog state and load and
// evaluation failures in-process, and the pixels of the effects end to end
// through the real program recording its frames.

#include "kernel/kernel.h"
#include "kernel/section.h"
#include "graphics/texture.h"
#include "graphics/video_settings.h"
#include "sections/effect_passes.h"
#include "sections/types.h"
#include "../support/engine_run.h"

#include <GL/gl.h>
#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

std::vector<float> blurSteps(float radius) {
    std::vector<float> steps;
    for (float s = 1; s != 0 && steps.size() < 200; s = blurNextStep(s, radius)) steps.push_back(s);
    return steps;
}

// A zero-filled section of a type, made current.
struct CurrentSection {
    Section s{};
    explicit CurrentSection(const char* type, std::vector<float> params = {}) {
        s.type = findSectionType(type);
        s.start = 0;
        s.end = s.duration = 10;
        s.enabled = 1;
        s.paramCount = (int)params.size();
        for (size_t i = 0; i < params.size(); i++) s.params[i] = params[i];
        dkernel.current = &s;
    }
    void strings(std::vector<const char*> texts) {
        s.stringCount = (int)texts.size();
        for (size_t i = 0; i < texts.size(); i++) s.strings[i] = strdup(texts[i]);
    }
    ~CurrentSection() {
        for (int i = 0; i < s.stringCount; i++) free(s.strings[i]);
        free(s.vars);
        dkernel.current = nullptr;
    }
};

}  // namespace

TEST(BlurPass, StepsDoubleUpToTheRadius) {
    struct Case {
        float radius;
        std::vector<float> steps;
    };
    const float nan = std::nanf("");
    std::vector<Case> cases = {
        {0.5f, {1}},  {1, {1}},          {0, {1}},          {-3, {1}},       {nan, {1}},
        {2, {1, 2}},  {5, {1, 2, 4, 5}}, {6, {1, 2, 4, 6}}, {8, {1, 2, 4, 8}}, {1.5f, {1, 1.5f}},
    };
    for (const Case& c : cases) EXPECT_EQ(blurSteps(c.radius), c.steps) << "radius " << c.radius;
    // An endless radius still ends, after the steps overflow to infinity.
    std::vector<float> endless = blurSteps(INFINITY);
    EXPECT_LT(endless.size(), 200u);
    EXPECT_EQ(endless.back(), INFINITY);
}

// ---- in-process: fog state, the grey texture and failures ----

class WithWindow : public testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ASSERT_NE(SDL_SetVideoMode(32, 32, 0, SDL_OPENGL), nullptr) << SDL_GetError();
    }
    void TearDown() override { SDL_Quit(); }
};

TEST_F(WithWindow, FogInitSetsTheFogAndEndRemovesIt) {
    struct Case {
        const char* what;
        std::vector<float> params;
        float stale;   // what the slot after the last param holds
        int mode;
        float start, end, density;
    };
    std::vector<Case> cases = {
        {"linear, seven params", {0.1f, 0.2f, 0.3f, 0.4f, 0, 5, 50}, 0, GL_LINEAR, 5, 50, 7},
        {"linear, six params: no end", {0.1f, 0.2f, 0.3f, 0.4f, 0, 5}, 77, GL_LINEAR, 5, 0, 7},
        {"exponential", {0.1f, 0.2f, 0.3f, 0.4f, 1, 0.25f}, 0, GL_EXP, -1, -1, 0.25f},
        {"squared exponential", {0.1f, 0.2f, 0.3f, 0.4f, 2, 0.5f, 9}, 0, GL_EXP2, -1, -1, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CurrentSection section("efxFog", c.params);
        section.s.params[c.params.size()] = c.stale;
        glFogf(GL_FOG_START, -1);
        glFogf(GL_FOG_END, -1);
        glFogf(GL_FOG_DENSITY, 7);   // the start, end or density a mode does not set stays
        sectionTypes[section.s.type].load();
        sectionTypes[section.s.type].init();
        EXPECT_TRUE(glIsEnabled(GL_FOG));
        GLint mode = 0;
        GLfloat start, end, density, colour[4];
        glGetIntegerv(GL_FOG_MODE, &mode);
        glGetFloatv(GL_FOG_START, &start);
        glGetFloatv(GL_FOG_END, &end);
        glGetFloatv(GL_FOG_DENSITY, &density);
        glGetFloatv(GL_FOG_COLOR, colour);
        EXPECT_EQ(mode, c.mode);
        EXPECT_FLOAT_EQ(start, c.start);
        EXPECT_FLOAT_EQ(end, c.end);
        EXPECT_FLOAT_EQ(density, c.density);
        for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(colour[i], c.params[i]);
        sectionTypes[section.s.type].end();
        EXPECT_FALSE(glIsEnabled(GL_FOG));
    }
}

// Death tests start a fresh copy of the program: a forked copy of a process
// that held an OpenGL context may hang in the driver.
class EffectFailures : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Sections added while the demo runs preload their type again; the grey
// texture is made once, so the fixed texture table does not fill up.
TEST_F(WithWindow, BlackWhiteMakesOneGreyTexture) {
    setVideoDefaults();
    int type = findSectionType("efxBlackWhite");
    sectionTypes[type].preload();
    int count = tex_count();
    const Texture* grey = tex_get(count - 1);
    EXPECT_EQ(grey->pixel_format, GL_LUMINANCE);
    EXPECT_EQ(grey->components, 1);
    EXPECT_EQ(grey->width, dvideo.rttWidth);
    EXPECT_EQ(grey->height, dvideo.rttHeight);
    for (int i = 0; i < 3; i++) sectionTypes[type].preload();
    EXPECT_EQ(tex_count(), count);
}

TEST_F(EffectFailures, MotionBlurAccumNeedsTheAccumulationBufferBeforeItsParams) {
    dvideo.accum = 0;
    CurrentSection section("efxMotionBlurAccum");   // no params either
    EXPECT_EXIT(sectionTypes[section.s.type].load(), testing::ExitedWithCode(1), "accum buffer is not active");
    dvideo.accum = 1;
    EXPECT_EXIT(sectionTypes[section.s.type].load(), testing::ExitedWithCode(1), "1 param needed");
    dvideo.accum = 0;
}

TEST_F(EffectFailures, ExpressionErrorsStopWithTheTypesMessage) {
    struct Case {
        const char* type;
        int strings;
        const char* message;
    };
    std::vector<Case> cases = {
        {"efxGlow2", 5, "efxGlow2: render_efxGlow2: Expression evaluation Error \\(20\\): red=1/0;"},
        {"efxRadialBlur2", 5, "efxRadialBlur2: render_efxRadialBlur2: Expression evaluation Error \\(20\\): red=1/0;"},
        {"efxHighPassFilter", 2, "Expression evaluation Error \\(20\\): red=1/0;"},
    };
    for (const Case& c : cases) {
        CurrentSection section(c.type);
        std::vector<const char*> texts(c.strings, "");
        texts[0] = "red=1/0;";
        section.strings(texts);
        EXPECT_EXIT(
            {
                sectionTypes[section.s.type].load();
                sectionTypes[section.s.type].render();
            },
            testing::ExitedWithCode(1), c.message)
            << c.type;
    }
}

// ---- end to end: the pixels ----

namespace {

// One case = one second of the demo, [slot, slot + 1), with a colour drawn on
// layer 1 and the effect on layer 2. Frames are recorded at 4 per second, so
// frame 4 * slot + k shows the demo at slot + k / 4.
struct Rgb {
    double r, g, b;
};

std::string block(const std::string& type, int start, int layer, const std::string& lines) {
    return "[" + type + "]\nstart " + std::to_string(start) + "\nend " + std::to_string(start + 1) + "\nlayer " +
           std::to_string(layer) + "\n" + lines + "\n";
}

std::string rgba(Rgb c, double a = 1) {
    char text[96];
    snprintf(text, sizeof text, "%g %g %g %g", c.r, c.g, c.b, a);
    return text;
}

std::string colour(int start, Rgb c) {
    return block("efxFader", start, 1, "fParams " + rgba(c) + " " + rgba(c));
}

struct PixelCase {
    const char* what;
    std::string (*sections)(int slot);
    int quarter;          // which frame of the slot: 0 ... 3
    int x, y;             // in the 160 x 100 viewport
    Rgb expected;         // 0 ... 1
    int tolerance;        // in bytes
};

const Rgb kBase = {0.6, 0.5, 0.3};
const char* kThreshold = "sR red=0.2;green=0.2;blue=0.2;\n";

std::string highPass(int slot, int amount) {
    return colour(slot, kBase) + block("efxHighPassFilter", slot, 2,
                                       std::string(kThreshold) + "sA accum=" + std::to_string(amount) + ";");
}

std::string glow2(int slot, const std::string& blend) {
    return block("efxGlow2", slot, 2,
                 blend + kThreshold + "sA accumulation=1;\nsR radius=8;\nsX x=0;\nsY y=0;");
}

std::string halves(int slot) { return block("background", slot, 1, "sImage data/halves.tga"); }

std::string radialBlur2(int slot, int originX) {
    return block("efxRadialBlur2", slot, 2,
                 "sA iterations=2;\nsB alpha=1;\nsC separation=0.4;\nsD originX=" + std::to_string(originX) +
                     ";\nsE originY=0;");
}

std::vector<PixelCase> pixelCases() {
    return {
        {"inverse of a colour", [](int s) { return colour(s, {0.2, 0.6, 0.8}) + block("efxInverse", s, 2, ""); },
         2, 80, 50, {0.8, 0.4, 0.2}, 1},
        {"inverse of black", [](int s) { return block("efxInverse", s, 2, ""); }, 2, 3, 97, {1, 1, 1}, 0},
        {"inverse of the extremes",
         [](int s) { return colour(s, {1, 0, 0.5}) + block("efxInverse", s, 2, ""); }, 2, 150, 3, {0, 1, 0.5}, 1},
        // The section sees the run time stored after the previous frame: at
        // slot + 0.75 that is 0.5 of its one second.
        {"fader halfway",
         [](int s) { return block("efxFader", s, 1, "fParams 0 0.2 1 1 1 0.6 0 1"); }, 3, 80, 50, {0.5, 0.4, 0.5}, 2},
        {"fader halfway in alpha over a colour",
         [](int s) {
             return colour(s, {1, 1, 1}) + block("efxFader", s, 2, "fParams 0 0 0 0 0 0 0 1");
         },
         3, 80, 50, {0.5, 0.5, 0.5}, 2},
        {"black and white at alpha 1 gives grey",
         [](int s) { return colour(s, {0.8, 0.4, 0.2}) + block("efxBlackWhite", s, 2, "fParams 1 1"); },
         2, 80, 50, {0.8, 0.8, 0.8}, 1},
        {"black and white at alpha 0 keeps the colour",
         [](int s) { return colour(s, {0.8, 0.4, 0.2}) + block("efxBlackWhite", s, 2, "fParams 0 0"); },
         2, 80, 50, {0.8, 0.4, 0.2}, 1},
        // The prepass subtracts the threshold, then adds twice the rest amount / 2 times.
        {"glow prepass, amount 1: thresholded only", [](int s) { return highPass(s, 1); }, 2, 80, 50,
         {0.4, 0.3, 0.1}, 2},
        {"glow prepass, amount 2: one quad", [](int s) { return highPass(s, 2); }, 2, 80, 50, {1, 0.9, 0.3}, 2},
        {"glow prepass, amount 3: one quad", [](int s) { return highPass(s, 3); }, 2, 80, 50, {1, 0.9, 0.3}, 2},
        {"glow prepass, amount 4: two quads", [](int s) { return highPass(s, 4); }, 2, 80, 50, {1, 1, 0.5}, 2},
        // A blurred flat colour stays flat away from the edges (see the box blur
        // below); the frame before the glow is added back on top.
        {"glow, amount 1",
         [](int s) { return colour(s, kBase) + block("efxGlow", s, 2, "fParams 0.2 0.2 0.2 1 8"); }, 2, 80, 50,
         {1, 0.8, 0.4}, 2},
        {"glow from an expression", [](int s) { return colour(s, kBase) + glow2(s, ""); }, 2, 80, 50, {1, 0.8, 0.4}, 2},
        // The section's blend replaces (ONE, ONE) for the frame added back: (ZERO, ONE) drops it.
        {"glow from an expression, section blend",
         [](int s) { return colour(s, kBase) + glow2(s, "blend ZERO ONE\n"); }, 2, 80, 50, {0.4, 0.3, 0.1}, 2},
        {"radial glow, one pass, one copy",
         [](int s) {
             return colour(s, kBase) +
                    block("efxRadialGlow", s, 2, "fParams 0.2 0.2 0.2 1 1 0 1 1 0.5 0.5 0.3 0.5 0.3 0.5");
         },
         2, 80, 50, {1, 0.8, 0.4}, 2},
        {"radial glow, two passes, a copy per pass: left edge without the glow",
         [](int s) {
             return colour(s, kBase) +
                    block("efxRadialGlow", s, 2, "fParams 0.2 0.2 0.2 1 2 1 1 1 0.4 0.4 0.3 0.5 0.3 0.5");
         },
         2, 0, 50, kBase, 2},
        // Pass 1 of 2 grows the copy and shifts what it samples to the left of
        // the copied area, which is black; pass 0 alone changes nothing.
        {"radial blur, pass 0 alone: left edge unchanged",
         [](int s) { return colour(s, kBase) + block("efxRadialBlur", s, 2, "fParams 1 0 1 1 0.4 0.4 0.3 0.5 0.3 0.5"); },
         2, 0, 50, kBase, 1},
        {"radial blur, two passes: left edge from outside the copy",
         [](int s) { return colour(s, kBase) + block("efxRadialBlur", s, 2, "fParams 2 0 1 1 0.4 0.4 0.3 0.5 0.3 0.5"); },
         2, 0, 50, {0, 0, 0}, 1},
        {"radial blur, two passes: centre from inside the copy",
         [](int s) { return colour(s, kBase) + block("efxRadialBlur", s, 2, "fParams 2 0 1 1 0.4 0.4 0.3 0.5 0.3 0.5"); },
         2, 80, 50, kBase, 1},
        {"accum, no passes: copies but draws nothing",
         [](int s) { return colour(s, {0.2, 0.2, 0.2}) + block("efxAccum", s, 2, "blend ONE ONE\nfParams 0 1 1"); },
         2, 80, 50, {0.2, 0.2, 0.2}, 1},
        {"accum, two passes added",
         [](int s) { return colour(s, {0.2, 0.2, 0.2}) + block("efxAccum", s, 2, "blend ONE ONE\nfParams 2 1 1"); },
         2, 80, 50, {0.6, 0.6, 0.6}, 1},
        // The weights of the accumulation buffer (this driver's sums in between
        // are not linear, so only the two ends are checked).
        {"motion blur accumulation, factor 0: the current frame",
         [](int s) { return colour(s, {0.8, 0.8, 0.8}) + block("efxMotionBlurAccum", s, 2, "fParams 0"); }, 2, 80,
         50, {0.8, 0.8, 0.8}, 1},
        {"motion blur accumulation, factor 1: the history, cleared at init",
         [](int s) { return colour(s, {0.8, 0.8, 0.8}) + block("efxMotionBlurAccum", s, 2, "fParams 1"); }, 2, 80,
         50, {0, 0, 0}, 0},
        // At 4 frames a second every run time is a multiple of 0.25 s, so the
        // kept frame is never refreshed: the first frame draws nothing over the
        // colour, the later ones the texture as it was made, black.
        {"motion blur, first frame: nothing drawn",
         [](int s) { return colour(s, kBase) + block("efxMotionBlur", s, 2, "fParams 1 1"); }, 0, 80, 50, kBase, 1},
        {"motion blur, quarter seconds: the texture keeps its older frame",
         [](int s) { return colour(s, kBase) + block("efxMotionBlur", s, 2, "fParams 1 1"); }, 2, 80, 50, {0, 0, 0},
         0},
        // Over an image red on the left half and green on the right, the second
        // pass draws the copy 1.4 times as wide (separation 0.4, e = 0.2), grown
        // away from the edge that originX names: the red-green border moves from
        // x = 80 to 112 (origin -1) or to 48 (origin 1).
        {"radial blur by expression, origin -1: the copy grows to the right",
         [](int s) { return halves(s) + radialBlur2(s, -1); }, 2, 100, 50, {1, 0, 0}, 2},
        {"radial blur by expression, origin 1: the copy grows to the left",
         [](int s) { return halves(s) + radialBlur2(s, 1); }, 2, 60, 50, {0, 1, 0}, 2},
        // The last two: the same blur with its radius from a param and from a
        // spline (compared at the edge below).
        {"box blur, radius 8 from a param",
         [](int s) { return colour(s, kBase) + block("efxBoxBlur", s, 2, "fParams 8"); }, 2, 80, 50, kBase, 2},
        {"box blur, radius 8 from a spline",
         [](int s) { return colour(s, kBase) + block("efxBoxBlur", s, 2, "cRadius data/radius.spl"); }, 2, 80, 50,
         kBase, 2},
    };
}

}  // namespace

class EffectPixels : public testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    }
};

TEST_F(EffectPixels, EachEffectInItsOwnSecond) {
    std::vector<PixelCase> cases = pixelCases();
    std::string dir = makeTempDir("vorlant-effects");
    std::vector<unsigned char> black(4 * 4 * 3, 0);
    writeTga24(dir + "/data/black.tga", 4, 4, black);
    writeTga24(dir + "/data/fonts/font.tga", 4, 4, black);
    writeFile(dir + "/data/radius.spl", "8\n8\n");
    std::vector<unsigned char> halves(64 * 4 * 3, 0);
    for (int i = 0; i < 64 * 4; i++) halves[i * 3 + (i % 64 < 32 ? 0 : 1)] = 255;
    writeTga24(dir + "/data/halves.tga", 64, 4, halves);
    makeDirs(dir + "/video");
    std::string script = "gl_width 160\ngl_height 120\ngl_accum 1\nrecord 1\nrecord_fps 4\ndemo_end " +
                         std::to_string(cases.size() + 1) + "\n" + loadingSection();
    for (size_t i = 0; i < cases.size(); i++) script += cases[i].sections((int)i + 1);
    writeFile(dir + "/data/demo.spo", script);

    RunResult r = runEngine(dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    for (size_t i = 0; i < cases.size(); i++) {
        const PixelCase& c = cases[i];
        char name[64];
        snprintf(name, sizeof name, "/video/%08d.tga", (int)(4 * (i + 1)) + c.quarter);
        Image frame = readTga(dir + name);
        ASSERT_TRUE(frame.valid()) << c.what << ": " << name;
        ASSERT_EQ(frame.width, 160);
        const unsigned char* px = frame.at(c.x, 10 + c.y);   // the viewport starts 10 rows up
        double expected[3] = {c.expected.r, c.expected.g, c.expected.b};
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(px[k], expected[k] * 255, c.tolerance + 0.5)
                << c.what << ", channel " << k << " at (" << c.x << ", " << c.y << ")";
    }

    // Near the left edge the blur mixes in the black beyond the copy, alike
    // for both sources of the radius.
    size_t last = cases.size() - 1;
    std::vector<Image> edge;
    for (size_t i : {last - 1, last}) {
        char name[64];
        snprintf(name, sizeof name, "/video/%08d.tga", (int)(4 * (i + 1)) + 2);
        edge.push_back(readTga(dir + name));
        ASSERT_TRUE(edge.back().valid()) << name;
    }
    for (int x = 0; x < 12; x++) {
        const unsigned char* byParam = edge[0].at(x, 60);
        const unsigned char* bySpline = edge[1].at(x, 60);
        for (int k = 0; k < 3; k++) EXPECT_EQ(byParam[k], bySpline[k]) << "x " << x << ", channel " << k;
    }
    EXPECT_LT(edge[0].at(0, 60)[0], kBase.r * 255 - 10);
    if (!HasFailure()) std::filesystem::remove_all(dir);   // the frames stay for a look when something failed
}

// The screen textures at a size that is not a power of two (as large as the
// window): each glow still adds its blurred, thresholded copy to the frame,
// and the blur keeps a flat colour, across the width.
TEST_F(EffectPixels, GlowsAndBlurAtAnRttSizeThatIsNotAPowerOfTwo) {
    struct Case {
        const char* what;
        std::string (*sections)(int slot);
        Rgb expected;
    };
    std::vector<Case> cases = {
        {"glow", [](int s) { return colour(s, kBase) + block("efxGlow", s, 2, "fParams 0.2 0.2 0.2 1 8"); },
         {1, 0.8, 0.4}},
        {"glow from an expression", [](int s) { return colour(s, kBase) + glow2(s, ""); }, {1, 0.8, 0.4}},
        {"box blur", [](int s) { return colour(s, kBase) + block("efxBoxBlur", s, 2, "fParams 8"); }, kBase},
    };
    std::string dir = makeTempDir("vorlant-effects-npot");
    std::vector<unsigned char> black(4 * 4 * 3, 0);
    writeTga24(dir + "/data/black.tga", 4, 4, black);
    writeTga24(dir + "/data/fonts/font.tga", 4, 4, black);
    makeDirs(dir + "/video");
    std::string script = "gl_width 320\ngl_height 200\ngl_rttWidth 320\ngl_rttHeight 200\nrecord 1\nrecord_fps 4\n"
                         "demo_end " + std::to_string(cases.size() + 1) + "\n" + loadingSection();
    for (size_t i = 0; i < cases.size(); i++) script += cases[i].sections((int)i + 1);
    writeFile(dir + "/data/demo.spo", script);
    RunResult r = runEngine(dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (size_t i = 0; i < cases.size(); i++) {
        char name[64];
        snprintf(name, sizeof name, "/video/%08d.tga", (int)(4 * (i + 1)) + 2);
        Image frame = readTga(dir + name);
        ASSERT_TRUE(frame.valid()) << name;
        ASSERT_EQ(frame.width, 320);
        double expected[3] = {cases[i].expected.r, cases[i].expected.g, cases[i].expected.b};
        for (int x : {40, 160, 280}) {
            const unsigned char* px = frame.at(x, 100);
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(px[k], expected[k] * 255, 2.5) << cases[i].what << ", channel " << k << " at x " << x;
        }
    }
    if (!HasFailure()) std::filesystem::remove_all(dir);
}
