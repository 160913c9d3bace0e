// A background kept in an rtt texture by saveBuffer: the copy is made once
// and kept while nothing before it changes. Every scene here is drawn with and
// without kept copies, frame by frame, and must give the same pixels; each
// scene also changes between its frames, so a kept copy that went stale shows.

#include "graphics/rendertarget.h"
#include "graphics/texture.h"
#include "section_frames.h"
#include "sections/stills.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace testsupport;
using namespace sectionframes;

namespace {

struct Rgb {
    int r, g, b;
};

std::vector<unsigned char> solid(int w, int h, Rgb c, int components = 3, int alpha = 255) {
    std::vector<unsigned char> out;
    for (int i = 0; i < w * h; i++) {
        out.push_back((unsigned char)c.r);
        out.push_back((unsigned char)c.g);
        out.push_back((unsigned char)c.b);
        if (components == 4) out.push_back((unsigned char)alpha);
    }
    return out;
}

Rgb centre(const Image& img) {
    const unsigned char* p = img.at(img.width / 2, img.height / 2);
    return {p[0], p[1], p[2]};
}

bool near(Rgb a, Rgb b) { return abs(a.r - b.r) <= 8 && abs(a.g - b.g) <= 8 && abs(a.b - b.b) <= 8; }

std::string str(Rgb c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

class Stills : public SectionFrames {
protected:
    void SetUp() override {
        SectionFrames::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        writeTga24("data/red.tga", 16, 16, solid(16, 16, {255, 0, 0}));
        writeTga24("data/green.tga", 16, 16, solid(16, 16, {0, 255, 0}));
        writeTga24("data/blue.tga", 16, 16, solid(16, 16, {0, 0, 255}));
        writeTga24("data/white.tga", 16, 16, solid(16, 16, {255, 255, 255}));
        writeTgaFile("data/half-green.tga", 16, 16, 32, solid(16, 16, {0, 255, 0}, 4, 128));
    }
    void TearDown() override {
        stills_set_enabled(true);
        SectionFrames::TearDown();
    }

    // The copy into rtt texture 3 (the frame cleared after it), then the
    // texture drawn over the whole viewport.
    void copyAndShow(int layer) {
        add("saveBuffer", layer, {3, 1, 1}, {});
        add("renderBuffer", layer + 1, {3, 0, 0, 1}, {});
    }

    // The scene made by `scene` drawn at each time; the pictures recorded.
    std::vector<Image> frames(const std::function<void()>& scene, const std::vector<float>& times, bool kept) {
        removeSections();
        stills_set_enabled(kept);
        scene();
        std::vector<Image> out;
        for (float t : times) {
            dkernel.demoTime = t;
            out.push_back(frame());
        }
        return out;
    }
};

}  // namespace

TEST_F(Stills, KeptCopiesGiveTheSamePixelsAndFollowWhatChanges) {
    const float GREATER = GL_GREATER;
    struct Case {
        const char* what;
        std::function<void()> scene;
        std::vector<float> times;
        Rgb first, last;   // the centre of the first and last frames
    } cases[] = {
        {"the background's image changes",
         [&] {
             add("background", 1, {}, {"data/red.tga"}, {}, 0, 1);
             add("background", 1, {}, {"data/green.tga"}, {}, 1, 100);
             copyAndShow(5);
         },
         {0.2f, 0.5f, 1.2f, 1.5f},
         {255, 0, 0},
         {0, 255, 0}},
        {"a section that is not a still draws before the copy",
         [&] {
             // White, as the fader leaves the colour for renderBuffer's quad.
             add("background", 1, {}, {"data/red.tga"}, {}, 0, 100);
             add("efxFader", 2, {1, 1, 1, 1, 1, 1, 1, 0}, {}, {}, 0, 1);
             copyAndShow(5);
         },
         {0.25f, 0.5f, 0.75f, 1.5f},
         {255, 191, 191},
         {255, 0, 0}},
        {"the alpha test's reference ramps",
         [&] {
             add("background", 1, {}, {"data/red.tga"}, {}, 0, 100);
             Section* s = add("background", 2, {}, {"data/half-green.tga"}, {}, 0, 1);
             s->alphaOn = 1;
             s->alphaFunc = (int)GREATER;
             s->alphaFrom = 0;
             s->alphaTo = 1;
             copyAndShow(5);
         },
         // A section's render sees the run time of the frame before.
         {0.2f, 0.3f, 0.8f, 0.9f},
         {0, 255, 0},
         {255, 0, 0}},
        // Not cleared after the copy: the background held back is drawn at
        // the frame's end all the same.
        {"the frame is not cleared after the copy",
         [&] {
             add("background", 1, {}, {"data/red.tga"}, {}, 0, 100);
             add("saveBuffer", 5, {3, 0, 0}, {});
             add("background", 6, {}, {"data/blue.tga"}, {}, 1, 100);
         },
         {0.2f, 0.4f, 1.2f},
         {255, 0, 0},
         {0, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Image> fresh = frames(c.scene, c.times, false);
        std::vector<Image> kept = frames(c.scene, c.times, true);
        ASSERT_EQ(fresh.size(), kept.size());
        for (size_t i = 0; i < fresh.size(); i++) {
            ASSERT_TRUE(fresh[i].valid() && kept[i].valid()) << "frame " << i;
            EXPECT_TRUE(fresh[i].rgb == kept[i].rgb) << "frame " << i << " at " << c.times[i] << " s: "
                                                     << str(centre(fresh[i])) << " made anew, "
                                                     << str(centre(kept[i])) << " kept";
        }
        EXPECT_TRUE(near(centre(kept.front()), c.first)) << str(centre(kept.front()));
        EXPECT_TRUE(near(centre(kept.back()), c.last)) << str(centre(kept.back()));
    }
}

TEST_F(Stills, WhatTheTextureHoldsIsKeptUntilTheFrameChanges) {
    // Frame 1 copies the blue background; then the texture is painted red
    // behind the engine's back. A kept copy shows the red; a copy made anew,
    // with kept copies off, the blue again. The music's section comes first,
    // as in a demo, and draws nothing.
    dkernel.sound = 0;
    add("sound", 0, {}, {"data/music.ogg"});
    add("background", 1, {}, {"data/blue.tga"}, {}, 0, 100);
    copyAndShow(5);
    dkernel.demoTime = 0.1f;
    EXPECT_TRUE(near(centre(frame()), {0, 0, 255}));
    tex_bind(dtargets.rtt[3]);
    std::vector<unsigned char> red = solid(WIDTH, HEIGHT, {255, 0, 0});
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, WIDTH, HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, red.data());
    dkernel.demoTime = 0.2f;
    Rgb kept = centre(frame());
    EXPECT_TRUE(near(kept, {255, 0, 0})) << "the copy was made again: " << str(kept);
    stills_set_enabled(false);
    dkernel.demoTime = 0.3f;
    Rgb fresh = centre(frame());
    EXPECT_TRUE(near(fresh, {0, 0, 255})) << str(fresh);
}

TEST_F(Stills, ABackgroundDrawnOutsideTheFrameLoopDrawsAtOnce) {
    // As a tool or a test draws one section by itself: nothing may be held
    // back for a frame end that never comes.
    Section* s = add("background", 1, {}, {"data/green.tga"});
    dkernel.demoTime = 0.1f;
    frame();
    glClear(GL_COLOR_BUFFER_BIT);
    dkernel.current = s;
    callEntry(s, &SectionType::render);
    unsigned char pixel[3] = {0, 0, 0};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(WIDTH / 2, HEIGHT / 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, pixel);
    Rgb drawn = {pixel[0], pixel[1], pixel[2]};
    EXPECT_TRUE(near(drawn, {0, 255, 0})) << str(drawn);
}
