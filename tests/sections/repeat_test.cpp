// efxRepeat driving a recording inner type through the frames of a demo.

#include "kernel/kernel.h"
#include "kernel/section.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct Call {
    char what;        // 'l'oad, 'i'nit, 'r'ender, 'e'nd
    float demoTime;
    float start;      // of the section the call received
    float runTime;
};

std::vector<Call> calls;
// Set by the recorder's load to the section that was current then, which is the inner section
// efxRepeat built; null until a load reaches the recorder.
Section* loaded = nullptr;

// Reads dkernel.current, so it relies on efxRepeat making the inner section current before each
// forwarded call.
void record(char what) {
    const Section* s = dkernel.current;
    calls.push_back({what, dkernel.demoTime, s->start, s->runTime});
}

// Installs the recorder in the glslshaderunbind row for the life of a test.
class RepeatTest : public testing::Test {
protected:
    // Swaps all four entries of the glslshaderunbind row for recorders, keeping the row to put
    // back in TearDown; naming that type in strings[0] makes efxRepeat load it as its inner
    // section.
    void SetUp() override {
        row = findSectionType("glslshaderunbind");
        saved = sectionTypes[row];
        sectionTypes[row].load = [] {
            loaded = dkernel.current;
            record('l');
        };
        sectionTypes[row].init = [] { record('i'); };
        sectionTypes[row].render = [] { record('r'); };
        sectionTypes[row].end = [] { record('e'); };
        calls.clear();
        loaded = nullptr;
    }
    void TearDown() override {
        sectionTypes[row] = saved;
        // Frees the strings duplicated in make; a test that never called make leaves outer zeroed,
        // so both loops and frees do nothing.
        for (int i = 0; i < outer.stringCount; i++) free(outer.strings[i]);
        dkernel.current = nullptr;
        free(outer.vars);
    }

    // params and strings are copied into the section's fixed arrays unchecked. Reading the first
    // test: p0 is the period, p1 the inner length and p2 the inner run time at each start, so {2,
    // 1, 0.5} gives an inner section from 10 to 11 entered at 0.5.
    void make(float start, float end, std::vector<float> params, std::vector<const char*> strings) {
        memset(&outer, 0, sizeof outer);
        outer.type = findSectionType("efxRepeat");
        outer.start = start;
        outer.end = end;
        outer.duration = end - start;
        outer.enabled = 1;
        outer.paramCount = (int)params.size();
        for (size_t i = 0; i < params.size(); i++) outer.params[i] = params[i];
        outer.stringCount = (int)strings.size();
        for (size_t i = 0; i < strings.size(); i++) outer.strings[i] = strdup(strings[i]);
        callEntry(&outer, &SectionType::load);
    }

    // The kernel's part: init at the first frame, then render and store the run time.
    void play(float from, float to, float step) {
        dkernel.demoTime = from;
        outer.runTime = from - outer.start;
        callEntry(&outer, &SectionType::init);
        for (float t = from; t <= to; t += step) {
            dkernel.demoTime = t;
            callEntry(&outer, &SectionType::render);
            // Stored after render, so each render sees the previous frame's run time, and the
            // first sees the one set before init.
            outer.runTime = t - outer.start;
        }
    }

    std::vector<Call> only(char what) {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.what == what) out.push_back(c);
        return out;
    }

    int row = 0;
    SectionType saved{};
    Section outer{};
};

}  // namespace

// Lookup of the inner type ignores case here, and only the strings after the first and the params
// after the third reach the inner section.
TEST_F(RepeatTest, InnerSectionGetsTheRestOfTheInputs) {
    make(10, 20, {2, 1, 0.5f, 7, 8}, {"GLSLSHADERUNBIND", "a", "b"});
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(dkernel.current, loaded);   // the inner section stays current after load
    EXPECT_EQ(loaded->type, row);
    EXPECT_FLOAT_EQ(loaded->start, 10);
    EXPECT_FLOAT_EQ(loaded->end, 11);
    EXPECT_FLOAT_EQ(loaded->runTime, 0.5f);
    ASSERT_EQ(loaded->paramCount, 2);
    EXPECT_EQ(loaded->params[0], 7);
    EXPECT_EQ(loaded->params[1], 8);
    ASSERT_EQ(loaded->stringCount, 2);
    EXPECT_STREQ(loaded->strings[0], "a");
    EXPECT_STREQ(loaded->strings[1], "b");
}

TEST_F(RepeatTest, RunsOnePeriodApartAndDrawsNothingBetween) {
    make(10, 20, {2, 1, 0.5f}, {"glslshaderunbind"});
    play(10, 15, 0.25f);
    std::vector<float> rendered;
    for (const Call& c : only('r')) rendered.push_back(c.demoTime);
    std::vector<float> expected;
    for (float t = 10; t <= 15; t += 0.25f) {
        // phase is (t - 10) mod 2. At t = 11.25 it is 1.25, so nothing is drawn; at t = 12 it is
        // 0, so a repetition starts.
        float phase = t - 10 - 2 * (int)((t - 10) / 2);
        if (phase <= 1) expected.push_back(t);
    }
    EXPECT_EQ(rendered, expected);
    std::vector<Call> inits = only('i');
    ASSERT_EQ(inits.size(), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_FLOAT_EQ(inits[i].start, 10 + 2 * i);
        EXPECT_FLOAT_EQ(inits[i].runTime, 0.5f);   // every repetition begins at p2
    }
    // Within a repetition the run time follows the outer section's, one frame behind.
    std::vector<Call> renders = only('r');
    EXPECT_FLOAT_EQ(renders[0].runTime, 0.5f);
    // renders[4] is at t = 11 and sees outer run time 0.75; adding the 0.5 from p2 gives 1.25.
    EXPECT_FLOAT_EQ(renders[4].runTime, 1.25f);
}

TEST_F(RepeatTest, LongerThanThePeriodIsCutAndRestartsNextFrame) {
    // Period 1 is shorter than the inner length 3, so each repetition is cut.
    make(10, 20, {1, 3, 0}, {"glslshaderunbind"});
    play(10, 12.5f, 0.25f);
    std::vector<float> starts, renders;
    for (const Call& c : only('i')) starts.push_back(c.demoTime);
    for (const Call& c : only('r')) renders.push_back(c.demoTime);
    // The frame past each stop (11.25, 12.25) cuts the repetition and draws
    // nothing; the next one starts on the frame after.
    EXPECT_EQ(starts, (std::vector<float>{10, 11.5f, 12.5f}));
    EXPECT_EQ(renders, (std::vector<float>{10, 10.25f, 10.5f, 10.75f, 11, 11.5f, 11.75f, 12, 12.5f}));
}

TEST_F(RepeatTest, FirstInitAfterASeekStepsByTheInnerLength) {
    // From 10, one step of the inner length 4 reaches 14, which is at or before 17.5 and with 14 +
    // 4 past it. Stepping by the period of 10 would give 10 or 20 instead.
    make(10, 40, {10, 4, 0}, {"glslshaderunbind"});
    play(17.5f, 17.5f, 1);
    std::vector<Call> inits = only('i');
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_FLOAT_EQ(inits[0].start, 14);
}

TEST_F(RepeatTest, FarSeekDoesNotStepOneRepetitionAtATime) {
    // Reaching 900000 in steps of 0.001 takes 900 million repetitions. The one-second slack allows
    // for float rounding, whose spacing near 900000 is 0.0625.
    make(0, 1e6f, {0.001f, 0.001f, 0}, {"glslshaderunbind"});
    dkernel.demoTime = 900000;
    callEntry(&outer, &SectionType::init);
    Section* inner = loaded;
    EXPECT_LE(inner->start, 900000);
    EXPECT_GT(inner->start + inner->duration, 900000 - 1);
}

TEST_F(RepeatTest, EndReachesTheInnerSection) {
    make(10, 20, {2, 1, 0}, {"glslshaderunbind"});
    callEntry(&outer, &SectionType::end);
    ASSERT_EQ(only('e').size(), 1u);
    // After end the inner section is left current, as it is after load.
    EXPECT_EQ(dkernel.current, loaded);
}

TEST(RepeatDeathTest, UnknownInnerType) {
    // Loading an unknown inner type exits with code 1, naming the outer section's layer, start and
    // end.
    EXPECT_EXIT(
        {
            static Section s;
            s.type = findSectionType("efxRepeat");
            s.layer = 1;
            s.start = 0;
            s.end = 1;
            s.paramCount = 3;
            s.stringCount = 1;
            s.strings[0] = (char*)"efxNothing";
            callEntry(&s, &SectionType::load);
        },
        testing::ExitedWithCode(1), "efxRepeat \\(1, 0\\.000000 -> 1\\.000000\\): unknown section 'efxNothing'");
}
