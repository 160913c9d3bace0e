/*
 * Tests the script parser. parseScript reads a text into the configuration globals in dvideo and
 * dkernel and into sections prepended to dkernel.allHead. scanScripts and loadFile bring scripts
 * in from folders, archives and files, and parseVector and the name tables read values. A script
 * error exits with status 1 after one line on standard error naming the message, file and line, so
 * those cases run in a child process under EXPECT_EXIT and compare the whole of standard error.
 * The Parser fixture empties the global section list around each test, and tests that change
 * dvideo or dkernel fields set them back, because those globals outlive a test.
 */
#include "animation/spline.h"
#include "graphics/video_settings.h"
#include "kernel/archive.h"
#include "kernel/kernel.h"
#include "kernel/parser.h"
#include "kernel/section.h"

#include "../support/engine_run.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// Frees every section, newest first; the loop re-reads allHead each pass, so it ends only because
// unlinkAll and freeSection between them take s off the list.
void clearSections() {
    while (Section* s = dkernel.allHead) {
        unlinkAll(s);
        freeSection(s);
    }
}

// Matches the whole of standard error, not a pattern.
testing::Matcher<const std::string&> stderrIs(const std::string& text) {
    // A matcher built from a plain string compares for equality, so any extra warning or trace on
    // standard error makes the check fail.
    return testing::Matcher<const std::string&>(text);
}

std::string scriptErrorText(const std::string& message, const std::string& file, int line) {
    return "Error: " + message + " (file '" + file + "', line " + std::to_string(line) + ")\n";
}

class Parser : public testing::Test {
protected:
    // Sections live in dkernel, not in the fixture, so without this an earlier test's sections
    // would show up in allHead and sectionCount.
    void SetUp() override { clearSections(); }
    void TearDown() override { clearSections(); }

    // Parses one text and returns the newest section (or null).
    Section* parse(const std::string& text) {
        // New sections are prepended, so allHead is the newest one; if the text made none, it is
        // whatever was already there.
        parseScript(text.c_str(), "demo.spo");
        return dkernel.allHead;
    }
    int sectionCount() {
        int n = 0;
        for (Section* s = dkernel.allHead; s; s = s->allNext) n++;
        return n;
    }
};

// numbers(3) gives "1 2 3 " with a trailing blank; used to fill an exact count of float slots.
std::string numbers(int count) {
    std::string out;
    for (int i = 0; i < count; i++) out += std::to_string(i + 1) + " ";
    return out;
}

// Each copy ends in LF, so copy k is line k of the result, and line k+1 once a header line is put
// before it.
std::string repeatLine(const std::string& line, int count) {
    std::string out;
    for (int i = 0; i < count; i++) out += line + "\n";
    return out;
}

}  // namespace

TEST_F(Parser, ScriptErrorsNameMessageFileAndLine) {
    struct Case {
        std::string text, message;
        int line;
    } cases[] = {
        {"[nothing]\n", "Unknown section type", 1},
        {"\n\n[loading ]\n",
         "Unknown section type 'loadin' (the header '[loading ]' loses its last character 'g' before the blank, "
         "taken for the ']': write '[loading]')",
         3},
        {"[loading\n",
         "Unknown section type 'loadin' (the header '[loading' loses its last character 'g' before the line end, "
         "taken for the ']': write '[loading]')",
         1},
        {"[]\n", "Unknown section type", 1},
        {"bogus 1\n", "Unknown variable", 1},
        {"gl_width 640\n \t \n", "Unknown variable", 2},
        {" ; not a comment\n", "Unknown variable", 1},
        {"[loading]\n \t \n", "unknown section variable was found", 2},
        {"[loading]\nstart -1\n", "Invalid start", 2},
        {"[loading]\nstart soon\n", "Invalid start", 2},
        {"[loading]\nend\n", "Invalid end", 2},
        {"[loading]\nstart 5\nend 5\n", "Invalid duration", 3},
        {"[loading]\nstart 5\nend 4\n", "Invalid duration", 3},
        {"[loading]\nlayer top\n", "Invalid layer", 2},
        {"[loading]\nblend ONE\n", "Invalid blend", 2},
        {"[loading]\nblend ONE TWO\n", "Invalid blend factor", 2},
        {"[loading]\nalpha GREATER\n", "Invalid alpha", 2},
        {"[loading]\nalpha BIGGER 0.5\n", "Invalid alpha function", 2},
        {"[loading]\nparam " + numbers(32) + "\nfMore 1\n", "Too many params", 3},
        {"[loading]\n" + repeatLine("sName x", 33), "Too many strings", 34},
        {"[loading]\n" + repeatLine("cPath a.spl 1", 33), "Too many splines", 34},
        {"[loading]\nspline\n", "Invalid spline", 2},
        {"[loading]\nmodify 1\n", "unknown section variable was found", 2},
        {"[loading]\nmode 1\n", "unknown section variable was found", 2},
        {"[loading]\nSpeed 3\n", "unknown section variable was found", 2},
        {"[loading]\nstart 1\n\n; comment\nduration 2\n", "unknown section variable was found", 5},
        // Each CR LF line end counts as two lines.
        {"[loading]\r\nstart 1\r\nlayer x\r\n", "Invalid layer", 5},
        {"demo_name " + std::string(300, 'x') + "\n", "Line too long", 1},
    };
    // Each case needs a child process, because a script error ends the program with status 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EXIT(parseScript(c.text.c_str(), "./data/demo.spo"), testing::ExitedWithCode(1),
                    stderrIs(scriptErrorText(c.message, "./data/demo.spo", c.line)));
    }
}

// An empty name and a null name both print as an empty file name.
TEST_F(Parser, NetworkTextHasAnEmptyFileName) {
    EXPECT_EXIT(parseScript("[loading]\nlayer x\n", ""), testing::ExitedWithCode(1),
                stderrIs(scriptErrorText("Invalid layer", "", 2)));
    EXPECT_EXIT(parseScript("nope\n", nullptr), testing::ExitedWithCode(1),
                stderrIs(scriptErrorText("Unknown variable", "", 1)));
}

// 33 floats on one line overflow the 32 slots inside parseVector, whose message quotes the
// vector's text and names no file or line.
TEST_F(Parser, TooManyFloatsInOneLineIsFatalWithTheWholeText) {
    std::string line = numbers(33);
    EXPECT_EXIT(parseScript(("[loading]\nparam " + line + "\n").c_str(), "demo.spo"), testing::ExitedWithCode(1),
                stderrIs("Error: Script parser: too many floats in vector '" + line + "'\n"));
    // The limit is the number of free slots, not 32 per line.
    std::string full = "[loading]\nfA " + numbers(30) + "\nfB 1 2 3\n";
    // fA takes 30 of the 32 slots, leaving 2 for fB, which brings 3.
    EXPECT_EXIT(parseScript(full.c_str(), "demo.spo"), testing::ExitedWithCode(1),
                stderrIs("Error: Script parser: too many floats in vector '1 2 3'\n"));
}

// Each parseScript call starts outside any section: after a [loading] section parsed from an
// earlier text, 'start 1' is looked up as a configuration variable and refused.
TEST_F(Parser, EveryFileStartsInConfigurationContext) {
    parse("[loading]\nstart 0\n");
    EXPECT_EXIT(parseScript("start 1\n", "b.spo"), testing::ExitedWithCode(1),
                stderrIs(scriptErrorText("Unknown variable", "b.spo", 1)));
}

// Headers match in any letter case, blanks after '[' are skipped and anything after ']' is
// ignored. A bare header makes one enabled section that starts at 0. The types are the numbers the
// parser gives, loading being 0.
TEST_F(Parser, HeaderForms) {
    struct Case {
        const char* header;
        int type;
    } cases[] = {
        {"[loading]", 0},
        {"[loading] ; comment", 0},
        {"[ \tloading]", 0},
        {"[LOADING]", 0},
        {"[image2D]", 28},
        {"[glslshaderunbind] trailing words", 47},
    };
    // Cleared per case so that each header alone gives exactly one section.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        clearSections();
        Section* s = parse(std::string(c.header) + "\n");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->type, c.type);
        EXPECT_EQ(s->enabled, 1);
        EXPECT_EQ(s->start, 0.0f);
        EXPECT_EQ(sectionCount(), 1);
    }
}

// The kind follows the key in any letter case: f or param for floats, s or string for strings, c
// or spline for splines, so 'Spline' counts as a spline though it starts with s. 'fNothing x' adds
// no float because its value holds no number.
TEST_F(Parser, KeyPrefixesChooseTheValueKind) {
    struct Case {
        const char* line;
        int params, strings, splines;
    } cases[] = {
        {"fSpeed 1 2", 2, 0, 0},
        {"PARAM 3", 1, 0, 0},
        {"f 4", 1, 0, 0},
        {"sTexture data/a.jpg", 0, 1, 0},
        {"String x", 0, 1, 0},
        {"cPath cam.spl 4", 0, 0, 1},
        {"Spline cam.spl", 0, 0, 1},
        {"fNothing x", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        clearSections();
        Section* s = parse(std::string("[efxFader]\n") + c.line + "\n");
        EXPECT_EQ(s->paramCount, c.params);
        EXPECT_EQ(s->stringCount, c.strings);
        EXPECT_EQ(s->splineCount, c.splines);
    }
}

// 'end 5' comes before 'start 2', so the duration 5 is computed from start 0 and stays. layer 010
// is read as octal, 8. fA and fB share one params array, so fB's 3 lands at index 2. The id keeps
// only its first word and the string its trailing blanks.
TEST_F(Parser, SectionValues) {
    Section* s = parse(
        "[image2]\n"
        "id  cam1 more words\n"
        "end 5\n"
        "start 2\n"
        "layer 010\n"
        "blend src_alpha ONE_MINUS_SRC_ALPHA\n"
        "alpha GREATER 0.5\n"
        "fA 1 2\n"
        "fB 3\n"
        "sText hello world  \n"
        "cPath cam.spl\n"
        "cOther other.spl 2.5\n"
        "enabled 0\n");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->id, "cam1");
    // end before start: the duration was taken from start 0 and stays.
    EXPECT_EQ(s->start, 2.0f);
    EXPECT_EQ(s->end, 5.0f);
    EXPECT_EQ(s->duration, 5.0f);
    EXPECT_EQ(s->layer, 8);
    // Blend and alpha fields hold the codes the name tables return for these names, found in any
    // letter case.
    EXPECT_EQ(s->blendOn, 1);
    EXPECT_EQ(s->blendSrc, 0x0302);
    EXPECT_EQ(s->blendDst, 0x0303);
    EXPECT_EQ(s->alphaOn, 1);
    EXPECT_EQ(s->alphaFunc, 0x0204);
    EXPECT_EQ(s->alphaFrom, 0.5f);
    EXPECT_EQ(s->alphaTo, 0.5f);
    ASSERT_EQ(s->paramCount, 3);
    EXPECT_EQ(s->params[2], 3.0f);
    ASSERT_EQ(s->stringCount, 1);
    EXPECT_STREQ(s->strings[0], "hello world  ");
    ASSERT_EQ(s->splineCount, 2);
    EXPECT_STREQ(s->splineFiles[0], "cam.spl");
    // cPath names no duration, so its spline takes the section's duration, 5; cOther gives its
    // own, 2.5.
    EXPECT_EQ(s->splineDurations[0], 5.0f);
    EXPECT_EQ(s->splineDurations[1], 2.5f);
    EXPECT_EQ(s->enabled, 0);
}

// Section integers take a sign and hex (0x10 is 16) or octal (010 is 8) prefixes. A value that is
// not a number leaves the field as it was, so 'enabled x' keeps the default 1.
TEST_F(Parser, IntegerAndAlphaForms) {
    struct Case {
        const char* line;
        int layer;
        int enabled;
    } layers[] = {{"layer 0x10", 16, 1}, {"layer -3", -3, 1}, {"layer 010", 8, 1}, {"enabled x", 0, 1},
                  {"enabled 0x2", 0, 2}};
    for (const Case& c : layers) {
        SCOPED_TRACE(c.line);
        clearSections();
        Section* s = parse(std::string("[loading]\n") + c.line + "\n");
        EXPECT_EQ(s->layer, c.layer);
        EXPECT_EQ(s->enabled, c.enabled);
    }
    // With two numbers they set the from and to bounds; with one, as in the second line, the to
    // bound is that number.
    Section* s = parse("[loading]\nalpha greater 0 1\n");
    EXPECT_EQ(s->alphaFunc, 0x0204);
    EXPECT_EQ(s->alphaFrom, 0.0f);
    EXPECT_EQ(s->alphaTo, 1.0f);
    s = parse("[loading]\nalpha Always 0.25 x\n");
    EXPECT_EQ(s->alphaFunc, 0x0207);
    EXPECT_EQ(s->alphaTo, 0.25f);
}

// Configuration keys match in any case, and unlike section integers gl_width 010 is read as
// decimal 10. demo_name drops the blanks before its value but keeps those after it. The globals
// are set back at the end because later tests read them.
TEST_F(Parser, ConfigurationLines) {
    dvideo.width = 640;
    dvideo.gamma = 1.0f;
    dkernel.demoName = "before";
    std::string format = dvideo.fboFormat[3];
    parse(
        "; settings\n"
        "GL_WIDTH 010\n"
        "gl_gamma 1.5\n"
        "gl_height lots\n"
        "demo_name  My Demo  \n"
        "fbo_3_format rgba16f\n");
    EXPECT_EQ(dvideo.width, 10);
    EXPECT_EQ(dvideo.gamma, 1.5f);
    EXPECT_EQ(dkernel.demoName, "My Demo  ");
    EXPECT_EQ(dvideo.fboFormat[3], "rgba16f");
    EXPECT_EQ(sectionCount(), 0);
    dvideo.width = 640;
    dvideo.gamma = 1.0f;
    dvideo.fboFormat[3] = format;
}

// Without a length the text ends at its first zero byte, so the bogus line and the unknown header
// after it are never read.
TEST_F(Parser, TextEndsAtAZeroByte) {
    dvideo.height = 480;
    std::string text = "gl_height 320\n";
    text += '\0';
    text += "bogus line\n[nothing]\n";
    parseScript(text.data(), "demo.spo");
    EXPECT_EQ(dvideo.height, 320);
    EXPECT_EQ(sectionCount(), 0);
    dvideo.height = 480;
    // A line of exactly the longest length is accepted.
    Section* s = parse("[loading]\nsLong " + std::string(SCRIPT_LINE_LENGTH - 6, 'y') + "\n");
    // 'sLong ' is six characters, so the whole line is exactly SCRIPT_LINE_LENGTH characters
    // before its LF.
    ASSERT_EQ(s->stringCount, 1);
    EXPECT_EQ(strlen(s->strings[0]), (size_t)SCRIPT_LINE_LENGTH - 6);
}

// Tools and messages find a section's script and the line of its header.
TEST_F(Parser, SectionsRememberTheirFileAndHeaderLine) {
    parseScript("gl_width 640\n\r\n[loading]\r\nstart 0\r\n[efxGlow]\n", "./data/demo.spo");
    ASSERT_EQ(sectionCount(), 2);
    EXPECT_STREQ(dkernel.allHead->file, "./data/demo.spo");
    EXPECT_EQ(dkernel.allHead->line, 8);   // CR LF counts twice, as in every message
    EXPECT_EQ(dkernel.allHead->allNext->line, 4);
    clearSections();
    // An empty file name is kept as a null file, as text from the network has no file.
    parseScript("\n[loading]\n", "");
    EXPECT_EQ(dkernel.allHead->file, nullptr);
    EXPECT_EQ(dkernel.allHead->line, 2);
}

// A file is read with its length: a zero byte inside it is a mistake, not its end.
TEST_F(Parser, AZeroByteInsideAFileIsAnError) {
    std::string text = "gl_height 320\n";
    text += '\0';
    text += "[loading]\n";
    EXPECT_EXIT(parseScript(text.data(), "./data/demo.spo", (long)text.size()), testing::ExitedWithCode(1),
                stderrIs(scriptErrorText("NUL byte in script: the file is not plain text", "./data/demo.spo", 2)));
    // The terminating zero itself is the end.
    parseScript(text.data(), "./data/demo.spo", 14);
    // A length of 14 covers only "gl_height 320\n", so the zero right after it ends the text and
    // [loading] is never reached.
    EXPECT_EQ(sectionCount(), 0);
    // The parse set gl_height to 320; the default the other tests expect is put back.
    dvideo.height = 480;
}

// Zero bytes that pad a file's end are not text: the first one ends it and the
// script plays. A zero byte with anything but zeros after it is a mistake.
TEST_F(Parser, ZeroBytesPaddingAFilePlayOthersAreRefused) {
    // Zeros running to the very end are padding. A zero with 'x' or a LF after it, or with more
    // text after it, makes the first zero's line the error line.
    const std::string z(1, '\0');
    struct Case {
        std::string text;
        int errorLine;   // 0: the script is read, with a loading section and gl_height 320
    } cases[] = {
        {"gl_height 320\n[loading]\n" + z, 0},
        {"gl_height 320\n[loading]\n" + z + z + z + z, 0},
        {"gl_height 320\r\n[loading]" + z + z, 0},   // the zero also ends the last line
        {"gl_height 320\n" + z + "[loading]\n", 2},
        {"gl_height 320\n[loading]\n" + z + z + "x", 3},
        {"gl_height 320\n[load" + z + "ing]\n", 2},
        {"gl_height 320\n[loading]\n" + z + "\n", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        if (c.errorLine) {
            EXPECT_EXIT(parseScript(c.text.data(), "./data/demo.spo", (long)c.text.size()), testing::ExitedWithCode(1),
                        stderrIs(scriptErrorText("NUL byte in script: the file is not plain text", "./data/demo.spo",
                                                 c.errorLine)));
            continue;
        }
        // In a child of its own: a refusal must not end the test program.
        EXPECT_EXIT(
            {
                parseScript(c.text.data(), "./data/demo.spo", (long)c.text.size());
                bool read = dvideo.height == 320 && sectionCount() == 1 &&
                            dkernel.allHead->type == findSectionType("loading");
                exit(read ? 0 : 3);
            },
            testing::ExitedWithCode(0), stderrIs(""));
    }
}

// What a script file loses without an error is said on standard error, also
// without `debug`, with the file and line: a section that can never play, a
// start read after the end, a header whose last character is not the ']'.
TEST_F(Parser, SilentLossesAreWarned) {
    // Every warning ends with the file and the line of the section's header.
    const std::string file = " (file './data/demo.spo', line ";
    struct Case {
        std::string text;
        std::string warnings;   // the whole of standard error
        const char* newestType;
    } cases[] = {
        {"[efxInverse]\nstart 1\n",
         "Warning: Section never plays: [efxInverse] has no 'end' line, so its end stays 0" + file + "1)\n",
         "efxInverse"},
        {"gl_width 640\n[efxInverse]\nlayer 2\n[efxFader]\nstart 0\nend 1\n",
         "Warning: Section never plays: [efxInverse] has no 'start' and no 'end' line, so its end stays 0" + file +
             "2)\n",
         "efxFader"},
        {"[efxInverse]\nend 5\nstart 7\n",
         "Warning: Section never plays: 'start 7' comes after 'end 5' and is not before it" + file + "3)\n",
         "efxInverse"},
        {"[efxInverse]\nend 5\nstart 2\n",
         "Warning: 'start 2' comes after 'end 5': the duration stays 5 (from the start before it) while the section "
         "runs 3 s; put 'start' first" + file + "3)\n",
         "efxInverse"},
        {"[image2D ]\nstart 0\nend 1\n",
         "Warning: Section header read as type 'image2' (the header '[image2D ]' loses its last character 'D' before "
         "the blank, taken for the ']': write '[image2D]')" + file + "1)\n",
         "image2"},
        {"\n[image2D\nstart 0\nend 1\n",
         "Warning: Section header read as type 'image2' (the header '[image2D' loses its last character 'D' before "
         "the line end, taken for the ']': write '[image2D]')" + file + "2)\n",
         "image2"},
        // Nothing lost: no word.
        {"[loading]\n", "", "loading"},   // the loading screen is drawn whatever its span
        {"[efxInverse]\nstart 0\nend 1\n", "", "efxInverse"},
        {"[ image2D] ; note\nend 1\n", "", "image2D"},
    };
    // debug is cleared to show warnings come without it; standard error must equal the case's
    // text, so cases that lose nothing expect an empty string.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        clearSections();
        dkernel.debug = 0;
        testing::internal::CaptureStderr();
        parseScript(c.text.c_str(), "./data/demo.spo");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warnings);
        ASSERT_NE(dkernel.allHead, nullptr);
        EXPECT_EQ(dkernel.allHead->type, findSectionType(c.newestType));
    }
    // Text from the network has no file: a section without an end may still be
    // moved into the played range by the editor.
    clearSections();
    testing::internal::CaptureStderr();
    // Text with an empty file name draws no warning for a section without an end.
    parseScript("[efxInverse]\nstart 1\n", "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The gl_width case set the width; it is set back to 640.
    dvideo.width = 640;
}

// Runs in a child so the changed globals go with it. 'demo_end forty' warns and keeps 20, and
// 'gl_width 800x600' draws no warning, since the expected standard error is only the demo_end
// line.
TEST_F(Parser, ConfigurationValuesThatAreNotNumbersAreWarned) {
    EXPECT_EXIT(
        {
            dkernel.debug = 0;
            dkernel.demoEnd = 20;
            parseScript("; timing\ndemo_end forty\ngl_width 800x600\n", "./data/demo.spo");
            exit(dkernel.demoEnd == 20 ? 0 : 2);
        },
        testing::ExitedWithCode(0),
        stderrIs("Warning: Not a number: 'demo_end forty' leaves demo_end unchanged "
                 "(file './data/demo.spo', line 2)\n"));
}

// parseVector skips blanks, commas, tabs and braces between numbers and stops at any other
// character, returning the count. '+1' gives 0, and '1e3' stops at the 'e'. A lone '-' or '.' is
// counted but leaves the slot's old 7, and '1-2' stops after the 1.
TEST(ParseVector, StopsAtTheFirstForeignCharacter) {
    struct Case {
        const char* text;
        int count;
        std::vector<float> values;
    } cases[] = {
        {"{1, 2, 3}", 3, {1, 2, 3}},
        {"1 2 x 3", 2, {1, 2}},
        {"1e3", 1, {1}},
        {"+1", 0, {}},
        {"", 0, {}},
        {"  {{ ,,\t4", 1, {4}},
        {"1.5,-2\t.25", 3, {1.5f, -2, 0.25f}},
        {"-", 1, {7}},      // counts, keeps the old value
        {"1 . 2", 3, {1, 7, 2}},
        {"1-2", 1, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        float out[8] = {7, 7, 7, 7, 7, 7, 7, 7};
        EXPECT_EQ(parseVector(c.text, out, 8), c.count);
        for (size_t i = 0; i < c.values.size(); i++) EXPECT_EQ(out[i], c.values[i]) << i;
    }
    // At capacity two values fit; a third ends the program instead of being cut off.
    float out[2];
    EXPECT_EQ(parseVector("1 2", out, 2), 2);
    EXPECT_EXIT(parseVector("1 2 3", out, 2), testing::ExitedWithCode(1),
                stderrIs("Error: Script parser: too many floats in vector '1 2 3'\n"));
}

// Names match in any letter case; unknown or empty names give -1, and a blend factor name such as
// SRC_ALPHA is not an alpha function.
TEST(NameTables, BlendFactorsAndAlphaFunctions) {
    EXPECT_EQ(findBlendFactor("ZERO"), 0);
    EXPECT_EQ(findBlendFactor("one"), 1);
    EXPECT_EQ(findBlendFactor("One_Minus_Constant_Alpha"), 0x8004);
    EXPECT_EQ(findBlendFactor("SRC_ALPHA_SATURATE"), 0x0308);
    EXPECT_EQ(findBlendFactor("ONE_MINUS_SRC_COLOR"), 0x0301);
    EXPECT_EQ(findBlendFactor("TWO"), -1);
    EXPECT_EQ(findBlendFactor(""), -1);
    EXPECT_EQ(findAlphaFunction("never"), 0x0200);
    EXPECT_EQ(findAlphaFunction("GEQUAL"), 0x0206);
    EXPECT_EQ(findAlphaFunction("ALWAYS"), 0x0207);
    EXPECT_EQ(findAlphaFunction("SRC_ALPHA"), -1);
}

// Shares Parser's emptying of the section list around each test.
class ScanScripts : public Parser {};

// Only files in the folder itself whose names contain lower-case '.spo' are read, in name order.
// So c.spo.bak counts, and DEMO.SPO, notes.txt and the file under Vorlant.app, each of which would
// fail, are never parsed. gl_width 800 from b.spo overrides 320 from a.spo.
TEST_F(ScanScripts, ReadsScriptsInNameOrderAndTheLaterOneWins) {
    std::string dir = makeTempDir();
    writeFile(dir + "/data/b.spo", "gl_width 800\n[efxFader]\n");
    writeFile(dir + "/data/a.spo", "gl_width 320\n[loading]\n");
    writeFile(dir + "/data/c.spo.bak", "[efxGlow]\n");
    writeFile(dir + "/data/DEMO.SPO", "garbage that would fail\n");
    writeFile(dir + "/data/notes.txt", "garbage that would fail\n");
    writeFile(dir + "/data/Vorlant.app/inner.spo", "garbage that would fail\n");
    dvideo.width = 640;
    scanScripts((dir + "/data").c_str());
    EXPECT_EQ(dvideo.width, 800);
    // Prepended in reading order: the newest first.
    std::vector<int> types;
    for (Section* s = dkernel.allHead; s; s = s->allNext) types.push_back(s->type);
    // 9 is the efxGlow section from c.spo.bak, 7 the efxFader from b.spo and 0 the loading section
    // from a.spo.
    EXPECT_EQ(types, (std::vector<int>{9, 7, 0}));
    dvideo.width = 640;
    runProgram({"/bin/rm", "-rf", dir});
}

// Only names with ".spo" in lower case are read; the others are named on
// standard error, so a script saved as DEMO.SPO is not lost without a word.
TEST_F(ScanScripts, ScriptsInOtherLetterCasesAreWarnedAbout) {
    // Of the four files only a.spo is read, and only the two names with '.spo' in another case are
    // warned about.
    std::string dir = makeTempDir();
    writeFile(dir + "/data/a.spo", "[loading]\n");
    writeFile(dir + "/data/DEMO.SPO", "garbage that would fail\n");
    writeFile(dir + "/data/Intro.Spo", "garbage that would fail\n");
    writeFile(dir + "/data/notes.txt", "garbage that would fail\n");
    testing::internal::CaptureStderr();
    scanScripts((dir + "/data").c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sectionCount(), 1);
    for (const char* name : {"DEMO.SPO", "Intro.Spo"})
        EXPECT_NE(err.find("Warning: Script not read: only names containing '.spo' in lower case are read (file '" +
                           dir + "/data/" + name + "')\n"),
                  std::string::npos)
            << err;
    // Files without '.spo' in any case, and files that are read, draw no warning.
    EXPECT_EQ(err.find("notes.txt"), std::string::npos) << err;
    EXPECT_EQ(err.find("a.spo"), std::string::npos) << err;
    runProgram({"/bin/rm", "-rf", dir});
}

// With no data folder the scripts come from data.dat beside it, a zip of src. two.spo is read
// after one.spo, so its efxGlow, type 9, is newest. A name with neither folder nor archive gives
// no sections and no error.
TEST_F(ScanScripts, ScriptsInsideAnArchiveAndMissingDirectories) {
    std::string dir = makeTempDir();
    writeFile(dir + "/src/one.spo", "[loading]\n");
    writeFile(dir + "/src/two.spo", "[efxGlow]\n");
    ASSERT_EQ(runProgram({"/usr/bin/zip", "-q", "-r", dir + "/data.dat", "."}, dir + "/src").exitCode, 0);
    scanScripts((dir + "/data").c_str());
    ASSERT_EQ(sectionCount(), 2);
    EXPECT_EQ(dkernel.allHead->type, 9);
    clearSections();
    scanScripts((dir + "/nothing").c_str());
    EXPECT_EQ(sectionCount(), 0);
    runProgram({"/bin/rm", "-rf", dir});
}

TEST(LoadFile, ReadsWholeFilesAndReportsMissingOnes) {
    std::string dir = makeTempDir();
    std::string content("a\0b\r\n", 5);
    writeFile(dir + "/x.glsl", content);
    long size = 0;
    // loadFile returns a new[] buffer of size bytes followed by one zero byte. Zero bytes and CR
    // LF inside are kept as they are, and the caller frees it with delete[].
    char* text = loadFile((dir + "/x.glsl").c_str(), &size);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(std::string(text, 5), content);
    EXPECT_EQ(text[5], 0);
    delete[] text;
    // Another letter case is found when the written one does not exist.
    text = loadFile((dir + "/X.GLSL").c_str(), &size);
    EXPECT_EQ(size, 5);
    delete[] text;
    std::string missing = dir + "/none.spo";
    // A missing file and a directory both end the program with the same File error line.
    EXPECT_EXIT(loadFile(missing.c_str()), testing::ExitedWithCode(1),
                stderrIs("Error: loadFile: File error: '" + missing + "'\n"));
    EXPECT_EXIT(loadFile(dir.c_str()), testing::ExitedWithCode(1),
                stderrIs("Error: loadFile: File error: '" + dir + "'\n"));
    runProgram({"/bin/rm", "-rf", dir});
}

// Opening a named pipe would wait for a writer: it is refused before any open.
TEST(LoadFile, RefusesNamedPipesWithoutWaiting) {
    std::string dir = makeTempDir();
    std::string pipe = dir + "/demo.spo";
    // mkfifo makes a pipe with no writer, so an open would block; each check expects an exit with
    // the message instead.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    EXPECT_EXIT(loadFile(pipe.c_str()), testing::ExitedWithCode(1),
                stderrIs("Error: loadFile: File error: '" + pipe + "' is a named pipe, not a regular file\n"));
    // The archive layer under images, splines, layers, models and music does the same.
    EXPECT_EXIT(spline_load(pipe.c_str()), testing::ExitedWithCode(1),
                stderrIs("Error: arc_open: '" + pipe + "' is a named pipe, not a regular file\n"));
    EXPECT_EXIT(arc_exists(pipe.c_str()), testing::ExitedWithCode(1), "is a named pipe");
    // A damaged archive standing in for a folder says why it cannot be read.
    writeFile(dir + "/data.zip", "PK\x03\x04 cut short");
    // data.zip holds only a few bytes cut short, so reading data/demo.spo through it returns false
    // and arc_error names the archive.
    std::vector<unsigned char> bytes;
    EXPECT_FALSE(arc_read_file((dir + "/data/demo.spo").c_str(), bytes));
    EXPECT_NE(std::string(arc_error()).find("archive '" + dir + "/data.zip' could not be read: "), std::string::npos)
        << arc_error();
    runProgram({"/bin/rm", "-rf", dir});
}

TEST(EngineRun, AScriptErrorEndsTheProgramWithItsMessage) {
    std::string dir = makeTempDir();
    writeFile(dir + "/data/demo.spo", "gl_width 320\r\n\r\n[loading]\r\nstart 1\r\nend 0.5\r\n");
    RunResult r = runEngine(dir);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, scriptErrorText("Invalid duration", "./data/demo.spo", 9));
    runProgram({"/bin/rm", "-rf", dir});
}
