// The many-tap passes drawn both ways, fixed-function quads and shader
// programs, over the same busy frame: the two must agree within the tolerance
// of the demo's reference frames, and the effect must change the frame. Also
// the caps on pass counts and blur radii.

#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "kernel/kernel.h"
#include "kernel/holdings.h"
#include "kernel/section.h"
#include "models/layers.h"
#include "sections/catalogue.h"
#include "sections/effect_passes.h"
#include "sections/effect_programs.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct SectionSpec {
    const char* type;
    std::vector<float> params;
    std::vector<const char*> strings;
    int blendSrc = 0, blendDst = 0;   // a blend line when non-zero
};

// A section of the kernel's list, loaded and made current, half-way through its second.
Section* makeSection(const SectionSpec& spec) {
    Section* s = newSection();
    s->type = findSectionType(spec.type);
    s->start = 0;
    s->end = s->duration = 1;
    s->runTime = 0.4f;
    s->paramCount = (int)spec.params.size();
    for (size_t i = 0; i < spec.params.size(); i++) s->params[i] = spec.params[i];
    s->stringCount = (int)spec.strings.size();
    for (size_t i = 0; i < spec.strings.size(); i++) s->strings[i] = strdup(spec.strings[i]);
    if (spec.blendSrc) {
        s->blendOn = 1;
        s->blendSrc = spec.blendSrc;
        s->blendDst = spec.blendDst;
    }
    holdings_call_load(s);   // what its load takes is released with it
    return s;
}

void rect(float x0, float y0, float x1, float y1, float r, float g, float b) {
    glColor3f(r, g, b);
    glBegin(GL_QUADS);
    glVertex2f(x0, y0);
    glVertex2f(x1, y0);
    glVertex2f(x1, y1);
    glVertex2f(x0, y1);
    glEnd();
}

// A frame with gradients, hard edges, bright spots and one-pixel lines, so
// that every tap of a blur or a radial copy lands on something different.
void drawPattern() {
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    overlayBegin();
    glBegin(GL_QUADS);
    glColor3f(0.1f, 0.2f, 0.4f);
    glVertex2f(0, 0);
    glVertex2f(1, 0);
    glColor3f(0.7f, 0.5f, 0.2f);
    glVertex2f(1, 1);
    glVertex2f(0, 1);
    glEnd();
    rect(0.2f, 0.3f, 0.35f, 0.6f, 1, 1, 1);
    rect(0.6f, 0.6f, 0.7f, 0.8f, 1, 0.2f, 0.1f);
    rect(0.75f, 0.1f, 0.95f, 0.25f, 0.1f, 0.9f, 0.3f);
    glColor3f(0.9f, 0.9f, 0.2f);
    glBegin(GL_LINES);
    for (int i = 1; i < 10; i++) {
        glVertex2f(i / 10.0f, 0.05f);
        glVertex2f(i / 10.0f, 0.95f);
    }
    glEnd();
    overlayEnd();
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
    glColor4f(1, 1, 1, 1);
}

std::vector<unsigned char> readViewport() {
    std::vector<unsigned char> rgb((size_t)dviewport.viewportWidth * dviewport.viewportHeight * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(dviewport.viewportX, dviewport.viewportY, dviewport.viewportWidth, dviewport.viewportHeight, GL_RGB,
                 GL_UNSIGNED_BYTE, rgb.data());
    return rgb;
}

// The pattern, then the section on top, on one path; the viewport read back.
std::vector<unsigned char> drawWith(Section* s, EffectPath path) {
    setEffectPath(path);
    beginFrame(true);
    drawPattern();
    dkernel.current = s;
    sectionTypes[s->type].render();
    std::vector<unsigned char> rgb = readViewport();
    beginFrame(false);
    return rgb;
}

// As the reference-frame tests measure it.
struct Difference {
    double mean = 0;       // mean absolute difference over all channels
    double farShare = 0;   // share of pixels with a channel off by more than 24
    int worst = 0;
};

Difference compare(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    Difference d;
    size_t pixels = a.size() / 3, far = 0;
    double sum = 0;
    for (size_t i = 0; i < pixels; i++) {
        int worst = 0;
        for (int c = 0; c < 3; c++) {
            int diff = std::abs((int)a[i * 3 + c] - (int)b[i * 3 + c]);
            sum += diff;
            if (diff > worst) worst = diff;
        }
        if (worst > 24) far++;
        if (worst > d.worst) d.worst = worst;
    }
    d.mean = sum / (pixels * 3.0);
    d.farShare = (double)far / pixels;
    return d;
}

class EffectPaths : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!getenv("DISPLAY")) return;
        setVideoDefaults();
        dvideo.width = 320;
        dvideo.height = 240;
        dkernel.demoName = "Vorlant effect path tests";
        openVideo();
    }
    static void TearDownTestSuite() {
        setEffectPath(EFFECT_PATH_SHADERS);
#ifndef VORLANT_SANITIZED
        // Under the leak checker the window stays open to the end: closing it
        // unloads the driver, whose compiled programs keep allocations that
        // LeakSanitizer then cannot attribute to the driver.
        closeVideo();
#endif
    }
    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        if (!dcaps.shaders) GTEST_SKIP() << "the driver has no GLSL";
    }
};

}  // namespace

TEST_F(EffectPaths, ShadersGiveTheFixedFunctionPixelsWithinTheReferenceTolerance) {
    const char* threshold = "red=0.2;green=0.2;blue=0.2;";
    std::vector<SectionSpec> cases = {
        {"efxGlow", {0.2f, 0.2f, 0.2f, 3, 8}, {}},
        {"efxGlow", {0.1f, 0.3f, 0.1f, 9, 5}, {}},
        {"efxGlow2", {}, {threshold, "accumulation=4;", "radius=6;", "", ""}},
        {"efxGlow2", {}, {threshold, "accumulation=2;", "radius=3;", "", ""}, GL_SRC_ALPHA, GL_ONE},
        {"efxHighPassFilter", {}, {threshold, "accum=6;"}},
        {"efxBoxBlur", {8}, {}},
        {"efxBoxBlur", {1}, {}},
        {"efxBoxBlur", {6}, {}},
        {"efxBoxBlur", {5.5f}, {}},   // the last step between texels
        {"efxRadialGlow", {0.2f, 0.2f, 0.2f, 3, 8, 0, 0.5f, 0.5f, 0.2f, 0.2f, 0.3f, 0.6f, 0.7f, 0.4f}, {}},
        {"efxRadialGlow", {0.1f, 0.1f, 0.1f, 2, 12, 0, 0.3f, 0.6f, 0.4f, 0.1f, 0.5f, 0.5f, 0.2f, 0.9f}, {},
         GL_ONE, GL_ONE},
        {"efxRadialGlow", {0.1f, 0.1f, 0.1f, 2, 6, 0, 0.8f, 0.8f, -0.1f, -0.1f, 0.5f, 0.5f, 0.5f, 0.5f}, {},
         GL_ONE_MINUS_DST_COLOR, GL_ONE},
        {"efxRadialGlow", {0.2f, 0.2f, 0.2f, 3, 8, 1, 0.5f, 0.5f, 0.2f, 0.2f, 0.3f, 0.6f, 0.7f, 0.4f}, {}},
        // More quads than one radial program holds: blended one by one.
        {"efxRadialGlow", {0.3f, 0.3f, 0.3f, 3, 20, 0, 0.3f, 0.3f, 0.1f, 0.1f, 0.3f, 0.6f, 0.7f, 0.4f}, {}},
        {"efxRadialBlur", {8, 0, 0.5f, 0.5f, 0.3f, 0.3f, 0.3f, 0.6f, 0.7f, 0.4f}, {}, GL_SRC_ALPHA,
         GL_ONE_MINUS_SRC_ALPHA},
        // Unblended: every pass replaces the frame, so the shader path skips
        // quad 0 and passes the others through its own targets.
        {"efxRadialBlur", {6, 0, 0.5f, 0.5f, 0.02f, 0.08f, 0.3f, 0.6f, 0.7f, 0.4f}, {}},
        {"efxRadialBlur", {3, 0, 0.5f, 0.5f, -0.05f, -0.05f, 0.5f, 0.5f, 0.5f, 0.5f}, {}},   // shrinking
        {"efxRadialBlur2", {}, {"iterations=4;", "alpha=0.3;", "separation=0.05;", "originX=0.3;", "originY=-0.2;"}},
    };
    for (const SectionSpec& c : cases) {
        Section* s = makeSection(c);
        std::string what = std::string(c.type) + " " + std::to_string(c.params.size()) + " params, first " +
                           (c.params.empty() ? std::string(c.strings[1]) : std::to_string(c.params[0])) +
                           (c.blendSrc ? ", own blend" : "");
        SCOPED_TRACE(what);
        std::vector<unsigned char> fixed = drawWith(s, EFFECT_PATH_FIXED_FUNCTION);
        std::vector<unsigned char> shaders = drawWith(s, EFFECT_PATH_SHADERS);
        ASSERT_EQ(selectedEffectPath(), EFFECT_PATH_SHADERS) << "a program did not build";
        setEffectPath(EFFECT_PATH_FIXED_FUNCTION);
        beginFrame(true);
        drawPattern();
        std::vector<unsigned char> plain = readViewport();
        beginFrame(false);

        Difference d = compare(fixed, shaders);
        EXPECT_LT(d.mean, 2.0) << "mean difference " << d.mean;
        EXPECT_LE(d.farShare, 0.01) << d.farShare * 100 << "% of pixels far off";
        printf("  %-52s mean %.3f, far %.3f%%, worst %d\n", what.c_str(), d.mean, d.farShare * 100, d.worst);
        EXPECT_GT(compare(plain, shaders).mean, 2.0) << "the effect left the frame as it was";
        unlinkAll(s);
        holdings_release(s);
        freeSection(s);
    }
    dkernel.current = nullptr;
}

// Counts that would hold one frame for minutes are capped at load (or, from
// an expression, at the first frame that gives one), with a warning naming
// the section (on standard error in debug mode); the frame is then drawn with
// the capped count. The radial effects are not capped (below).
TEST_F(EffectPaths, HugeCountsAreCappedWithAWarningNamingTheSection) {
    dkernel.debug = 1;
    struct Case {
        SectionSpec spec;
        const char* warning;   // empty: capped silently, the pixels cannot change
    };
    std::vector<Case> cases = {
        {{"efxAccum", {1e9f, 0.1f, 0.1f}, {}}, "efxAccum (0, 0.000000 -> 1.000000): passes 1e+09 capped at 256"},
        {{"efxBoxBlur", {1e30f}, {}}, "efxBoxBlur (0, 0.000000 -> 1.000000): blur radius 1e+30 capped at 4096"},
        {{"efxGlow", {0.2f, 0.2f, 0.2f, 100000, 1e20f}, {}}, "efxGlow (0, 0.000000 -> 1.000000): blur radius 1e+20"},
        {{"efxHighPassFilter", {}, {"red=0.2;green=0.2;blue=0.2;", "accum=1000000000;"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec.type);
        testing::internal::CaptureStderr();
        Section* s = makeSection(c.spec);
        drawWith(s, EFFECT_PATH_SHADERS);
        if (!c.spec.strings.empty()) drawWith(s, EFFECT_PATH_SHADERS);   // warned at the first frame only
        std::string err = testing::internal::GetCapturedStderr();
        if (*c.warning) {
            EXPECT_NE(err.find(c.warning), std::string::npos) << err;
            EXPECT_EQ(err.find("capped"), err.rfind("capped")) << "warned more than once: " << err;
        } else {
            EXPECT_EQ(err, "");
        }
        unlinkAll(s);
        holdings_release(s);
        freeSection(s);
    }
    dkernel.current = nullptr;
    dkernel.debug = 0;
}

// The radial effects draw every pass they are given, past 256 too: the pass
// count enters the growth of every quad, so fewer passes would be another
// picture. Each case draws 300 passes and what a cap at 256 drew in their
// place; every quad replaces the frame (no blending, or alpha 1), and with a
// copy per pass the zooms compound (kept small, or both zoom into one
// colour). The pictures differ, the two paths agree, nothing warns.
TEST_F(EffectPaths, RadialEffectsDrawEveryPassTheyAreGiven) {
    dkernel.debug = 1;
    auto radialBlur = [](int n) {
        return SectionSpec{"efxRadialBlur", {(float)n, 0, 1, 1, 8e-6f, 8e-6f, 0.3f, 0.6f, 0.7f, 0.4f}, {}};
    };
    auto radialGlow = [](int n, float copyPerPass) {
        return SectionSpec{"efxRadialGlow",
                           {0.2f, 0.2f, 0.2f, 3, (float)n, copyPerPass, 1, 1, 8e-6f, 8e-6f, 0.3f, 0.6f, 0.7f, 0.4f},
                           {}};
    };
    // The capped count with the separation a cap left each pass (i / 300 of it).
    static std::vector<std::string> texts;
    auto radialBlur2 = [](int n, float separation) {
        texts.push_back("iterations=" + std::to_string(n) + ";");
        texts.push_back("separation=" + std::to_string(separation) + ";");
        return SectionSpec{"efxRadialBlur2",
                           {},
                           {texts[texts.size() - 2].c_str(), "alpha=1;", texts.back().c_str(), "originX=0.3;",
                            "originY=-0.2;"}};
    };
    texts.reserve(8);
    struct Case {
        SectionSpec many, fewer;
    };
    std::vector<Case> cases = {
        {radialBlur(300), radialBlur(256)},
        {radialGlow(300, 0), radialGlow(256, 0)},
        {radialGlow(300, 1), radialGlow(256, 1)},
        {radialBlur2(300, 0.0017f), radialBlur2(256, 0.0017f * 256 / 300)},
    };
    for (const Case& c : cases) {
        bool copyPerPass = c.many.params.size() > 5 && c.many.params[5] == 1;
        SCOPED_TRACE(std::string(c.many.type) + (copyPerPass ? " copy per pass" : ""));
        testing::internal::CaptureStderr();
        Section* many = makeSection(c.many);
        std::vector<unsigned char> shaders = drawWith(many, EFFECT_PATH_SHADERS);
        std::vector<unsigned char> fixed = drawWith(many, EFFECT_PATH_FIXED_FUNCTION);
        Section* fewer = makeSection(c.fewer);
        std::vector<unsigned char> fewerPasses = drawWith(fewer, EFFECT_PATH_SHADERS);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("capped"), std::string::npos) << err;

        Difference paths = compare(fixed, shaders), passes = compare(shaders, fewerPasses);
        printf("  %-16s paths: mean %.3f, worst %d; against %d passes: mean %.3f, worst %d\n", c.many.type,
               paths.mean, paths.worst, 256, passes.mean, passes.worst);
        EXPECT_LT(paths.mean, 2.0);
        EXPECT_LE(paths.farShare, 0.01);
        EXPECT_GT(passes.worst, 8) << "the passes past 256 changed nothing";
        for (Section* s : {many, fewer}) {
            unlinkAll(s);
            holdings_release(s);
            freeSection(s);
        }
    }
    dkernel.current = nullptr;
    dkernel.debug = 0;
}

// The warp grids drawn from arrays against the same grids sent corner by
// corner: a quad is two triangles, and which diagonal splits it changes the
// texture coordinates inside it wherever the grid is warped, so the arrays
// must split every cell as the corner-by-corner quads are split.
TEST_F(EffectPaths, WarpGridsFromArraysGiveTheCornerByCornerPixels) {
    std::vector<SectionSpec> cases = {
        {"efxRenderMesh2", {}, {"u=(x+1)/2+0.05*sin(r*9);v=(y+1)/2+0.04*cos(x*7);", "red=1;green=1;blue=1;alpha=1;"}},
        {"efxRenderMesh2", {}, {"u=(x+1)/2+0.2*x*y;v=(y+1)/2-0.1*x*x;", "red=0.9;green=1;blue=0.8;alpha=1;"}},
        {"efxRenderMesh", {4, 1, 1}, {}},
        {"efxRenderMesh", {2, 1, 1}, {}},
    };
    for (const SectionSpec& c : cases) {
        std::string what = std::string(c.type) + (c.strings.empty() ? " mode " + std::to_string((int)c.params[0])
                                                                     : std::string(" ") + c.strings[0]);
        SCOPED_TRACE(what);
        Section* s = makeSection(c);
        layers_set_immediate(1);
        std::vector<unsigned char> corners = drawWith(s, EFFECT_PATH_SHADERS);
        layers_set_immediate(0);
        std::vector<unsigned char> arrays = drawWith(s, EFFECT_PATH_SHADERS);
        size_t differing = 0;
        int worst = 0;
        for (size_t i = 0; i < corners.size(); i += 3) {
            int d = 0;
            for (int k = 0; k < 3; k++) d = std::max(d, std::abs((int)corners[i + k] - (int)arrays[i + k]));
            differing += d > 1;
            worst = std::max(worst, d);
        }
        printf("  %-70s %zu pixels differ, worst %d\n", what.c_str(), differing, worst);
        EXPECT_EQ(differing, 0u) << "worst " << worst;
        unlinkAll(s);
        holdings_release(s);
        freeSection(s);
    }
    dkernel.current = nullptr;
}

// efxRadialGlow blends its quads with the section's factors: the one-copy
// program mimics each pair, and must come within 3 levels of the quads the
// driver blends one by one, whichever pair, as the other effects do.
TEST_F(EffectPaths, RadialGlowWithEveryBlendPairComesWithinThreeLevels) {
    struct Case {
        int src, dst;
        const char* what;
        float alpha = 0.6f, strength = 0.2f, passes = 8;
    } cases[] = {
        {GL_DST_COLOR, GL_SRC_COLOR, "DST_COLOR SRC_COLOR"},
        {GL_SRC_COLOR, GL_DST_COLOR, "SRC_COLOR DST_COLOR"},
        {GL_SRC_ALPHA, GL_ONE, "SRC_ALPHA ONE"},
        {GL_SRC_ALPHA, GL_ONE, "SRC_ALPHA ONE, alpha 0.35", 0.35f, 0.3f, 12},
        {GL_DST_COLOR, GL_SRC_COLOR, "DST_COLOR SRC_COLOR, shrinking", 0.6f, -0.05f, 12},
        {GL_ONE_MINUS_DST_COLOR, GL_ONE, "ONE_MINUS_DST_COLOR ONE"},
        {GL_DST_COLOR, GL_ZERO, "DST_COLOR ZERO"},
        {GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA, "ONE_MINUS_SRC_COLOR SRC_ALPHA"},
        {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, "SRC_ALPHA ONE_MINUS_SRC_ALPHA"},
        {GL_ONE, GL_ONE, "ONE ONE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Section* s = makeSection({"efxRadialGlow",
                                  {0.2f, 0.2f, 0.2f, 3, c.passes, 0, c.alpha, c.alpha, c.strength, c.strength,
                                   0.3f, 0.6f, 0.7f, 0.4f},
                                  {},
                                  c.src,
                                  c.dst});
        std::vector<unsigned char> fixed = drawWith(s, EFFECT_PATH_FIXED_FUNCTION);
        std::vector<unsigned char> shaders = drawWith(s, EFFECT_PATH_SHADERS);
        Difference d = compare(fixed, shaders);
        printf("  %-36s mean %.3f, worst %d\n", c.what, d.mean, d.worst);
        EXPECT_LE(d.worst, 3);
        unlinkAll(s);
        holdings_release(s);
        freeSection(s);
    }
    dkernel.current = nullptr;
}
