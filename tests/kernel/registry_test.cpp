/*
 * Tests the kernel's tables and lists. It checks the 48 section types in order with name lookup
 * that ignores case, the 61 configuration rows and their kinds, and the engine's random numbers
 * against a multiply-with-carry computed in the test. It also checks the ordering rules of the
 * ready queue and the run list. The section-list tests share dkernel's lists, so each starts and
 * ends with clearAll.
 */
#include "kernel/config.h"
#include "kernel/kernel.h"
#include "kernel/random.h"
#include "kernel/section.h"

#include <gtest/gtest.h>
#include <cstring>

TEST(Registry, HasTheFortyEightTypesInOrder) {
    static const char* expected[SECTION_TYPE_COUNT] = {
        "loading", "efxRepeat", "efxAccum", "efxBlackWhite", "efxBoxBlur", "efxColor", "efxDeform",
        "efxFader", "efxFog", "efxGlow", "efxGlow2", "efxHighPassFilter", "efxInverse", "efxMotionBlur",
        "efxMotionBlurAccum", "efxRadialBlur", "efxRadialBlur2", "efxRadialGlow", "efxRenderMesh",
        "efxRenderMesh2", "efxSwirl", "efxViewport", "background", "camera", "camera2", "camera3",
        "image", "image2", "image2D", "imageMatrix", "imagePart", "light", "macroBox", "objectExtruder",
        "objectMorph", "objectShader", "objectShader2", "particleMatrix2", "particleTex2", "ray", "sound",
        "saveBuffer", "renderBuffer", "fbobind", "fbounbind", "renderFbo", "glslshaderbind",
        "glslshaderunbind"};
    for (int i = 0; i < SECTION_TYPE_COUNT; i++) {
        EXPECT_STREQ(sectionTypes[i].name, expected[i]);
        EXPECT_EQ(findSectionType(expected[i]), i);
    }
    // Lookup ignores case ("EFXglow" gives 9, efxGlow's index), needs the whole name ("loadin"
    // fails) and returns -1 when nothing matches.
    EXPECT_EQ(findSectionType("LOADING"), 0);
    EXPECT_EQ(findSectionType("EFXglow"), 9);
    EXPECT_EQ(findSectionType("loadin"), -1);
    EXPECT_EQ(findSectionType(""), -1);
}

// Rows 30 to 59 hold three settings for each of ten fbos, from fbo_0_width to fbo_9_format (30 + 3
// × 10 = 60), so slave_bind lands at 60. Lookup by name ignores case, as "GL_WIDTH" shows.
TEST(Config, SixtyRowsInOrderThenTheEngineOwn) {
    ASSERT_EQ(configVariableCount(), 61);
    EXPECT_STREQ(configVariable(0)->name, "demo_name");
    EXPECT_STREQ(configVariable(14)->name, "slave");
    EXPECT_STREQ(configVariable(29)->name, "texture_detail");
    EXPECT_STREQ(configVariable(30)->name, "fbo_0_width");
    EXPECT_STREQ(configVariable(32)->name, "fbo_0_format");
    EXPECT_STREQ(configVariable(59)->name, "fbo_9_format");
    EXPECT_EQ(configVariable(59)->kind, CONFIG_STRING);
    EXPECT_STREQ(configVariable(60)->name, "slave_bind");
    EXPECT_EQ(findConfigVariable("GL_WIDTH"), configVariable(18));
    EXPECT_EQ(findConfigVariable("record_fps")->kind, CONFIG_FLOAT);
    EXPECT_EQ(findConfigVariable("nonsense"), nullptr);
}

TEST(EngineRandom, MultiplyWithCarryFromTheDefaultSeeds) {
    engineRandomSeed(0, 0);
    uint32_t z = 0x1F123BB5u, w = 0x159A55E5u;
    // Each step multiplies the low 16 bits of z and w by their own constants and adds the high
    // halves. The output joins z's low 16 bits, shifted up, with w's low 16 bits.
    for (int i = 0; i < 5; i++) {
        z = 23553u * (z & 0xFFFFu) + (z >> 16);
        w = 24699u * (w & 0xFFFFu) + (w >> 16);
        EXPECT_EQ(engineRandom(), (z << 16) + (w & 0xFFFFu));
    }
    // Seeding with (0, 0) gives the same first number as seeding with the two constants, so zero
    // seeds select them.
    engineRandomSeed(0, 0);
    uint32_t first = engineRandom();
    engineRandomSeed(0x1F123BB5u, 0x159A55E5u);
    EXPECT_EQ(engineRandom(), first);
}

namespace {
// newSection puts each new section at the head of the list of all sections, as the check that c
// heads it shows.
Section* make(float start, int layer) {
    Section* s = newSection();
    s->start = start;
    s->layer = layer;
    return s;
}
// The ready queue and the run list are emptied before any section is freed, so neither list is
// left holding a freed section.
void clearAll() {
    readyClear();
    runClear();
    while (dkernel.allHead) {
        Section* s = dkernel.allHead;
        unlinkAll(s);
        freeSection(s);
    }
}
}  // namespace

TEST(SectionLists, ReadyQueueByStartKeepsParseOrderForEqualStarts) {
    clearAll();
    Section* a = make(5, 0);  // parsed first
    Section* b = make(5, 0);
    Section* c = make(1, 0);
    EXPECT_EQ(dkernel.allHead, c);
    // The queue is filled walking the list of all sections, newest first.
    for (Section* s = dkernel.allHead; s; s = s->allNext) readyInsert(s);
    EXPECT_EQ(dkernel.readyHead, c);
    EXPECT_EQ(c->readyNext, a);
    EXPECT_EQ(a->readyNext, b);
    EXPECT_EQ(b->readyNext, nullptr);
    readyRemove(a);
    EXPECT_EQ(c->readyNext, b);
    EXPECT_FALSE(inReady(a));
    clearAll();
}

TEST(SectionLists, RunListByLayerNewestFirstAmongEquals) {
    clearAll();
    Section* a = make(0, 1);
    Section* b = make(0, 1);
    Section* low = make(0, -3);
    // Inserting a, low and then b yields low, b, a. The list runs by rising layer, with the latest
    // insert first among equal layers, and runRemove mends both the next and prev links.
    runInsert(a);
    runInsert(low);
    runInsert(b);
    EXPECT_EQ(dkernel.runHead, low);
    EXPECT_EQ(low->runNext, b);
    EXPECT_EQ(b->runNext, a);
    runRemove(b);
    EXPECT_EQ(low->runNext, a);
    EXPECT_EQ(a->runPrev, low);
    clearAll();
}
