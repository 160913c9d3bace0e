// Load checks of the 48 section types: a section with the wrong counts stops
// with its type's message, prefixed with the type name, layer, start and end,
// and followed by what the section gave.

#include "kernel/kernel.h"
#include "kernel/section.h"
#include "sections/load_checks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// A section described only by its counts: values fill params from p0 upward, and message is the
// text expected after the type, layer, start and end prefix.
struct Case {
    const char* type;
    int params, strings, splines;
    std::vector<float> values;   // the first params; the rest are 0
    const char* message;         // nullptr: the section loads
};

// Types whose load is known to run the checks first; the others are checked
// through checkSectionCounts directly.
const std::set<std::string> loadsRunTheChecks = {
    "efxRepeat",     "efxAccum",  "efxBlackWhite", "efxBoxBlur",  "efxColor",          "efxFader",
    "efxFog",        "efxGlow",   "efxGlow2",      "efxHighPassFilter", "efxMotionBlur", "efxRadialBlur",
    "efxRadialBlur2", "efxRadialGlow", "background", "camera",    "camera2",           "camera3",
    "image",         "image2",    "image2D",       "imageMatrix", "imagePart",         "light",
    "macroBox",      "objectMorph", "objectShader", "objectShader2", "ray"};

const Case failing[] = {
    {"loading", 16, 2, 0, {}, "17 params needed, 16 given"},
    {"loading", 17, 3, 0, {}, "2 strings needed, 3 given"},
    {"efxRepeat", 2, 1, 0, {}, "3 float(s) needed, 2 given"},
    {"efxRepeat", 3, 0, 0, {}, "1 string(s) needed, 0 given"},
    {"efxAccum", 4, 0, 0, {}, "3 params needed, 4 given"},
    {"efxBlackWhite", 1, 0, 0, {}, "2 params needed, 1 given"},
    {"efxBoxBlur", 2, 0, 2, {}, "1 param or spline needed, 2 param(s) and 2 spline(s) given"},
    {"efxColor", 5, 0, 0, {}, "3 or 4 params needed, 5 given"},
    {"efxColor", 2, 0, 0, {}, "3 or 4 params needed, 2 given"},
    {"efxDeform", 2, 0, 3, {}, "3 params needed, 2 given"},
    {"efxFader", 7, 0, 0, {}, "8 params needed, 7 given"},
    {"efxFog", 5, 0, 0, {}, "invalid number of params, 5 given"},
    {"efxFog", 6, 0, 0, {0, 0, 0, 0, 3}, "invalid fog mode (p4 is 3)"},
    {"efxFog", 7, 0, 0, {0, 0, 0, 0, -1}, "invalid fog mode (p4 is -1)"},
    {"efxGlow", 6, 0, 0, {}, "5 params needed, 6 given"},
    {"efxGlow2", 0, 4, 0, {}, "5 strings needed, 4 given"},
    {"efxHighPassFilter", 0, 3, 0, {}, "2 strings needed, 3 given"},
    {"efxMotionBlur", 3, 0, 0, {}, "2 params needed, 3 given"},
    {"efxMotionBlurAccum", 0, 0, 0, {}, "1 param needed, 0 given"},
    {"efxRadialBlur", 9, 0, 0, {}, "10 params needed, 9 given"},
    {"efxRadialBlur2", 0, 6, 0, {}, "5 strings needed, 6 given"},
    {"efxRadialGlow", 13, 0, 0, {}, "14 params needed, 13 given"},
    {"efxRenderMesh", 1, 0, 0, {}, "3 params needed, 1 given"},
    {"efxRenderMesh2", 0, 1, 0, {}, "2 strings needed (equation for deformation and RGBA variation), 1 given"},
    {"efxSwirl", 2, 0, 1, {}, "3 params needed, 2 given"},
    {"efxSwirl", 3, 0, 2, {}, "1 spline needed, 2 given"},
    {"efxViewport", 0, 0, 3, {}, "1 or 2 splines needed, 3 given"},
    {"efxViewport", 0, 0, 0, {}, "1 or 2 splines needed, 0 given"},
    {"background", 0, 2, 0, {}, "1 string needed, 2 given"},
    {"camera", 1, 0, 0, {}, "1 spline needed, 0 given"},
    {"camera", 0, 0, 1, {}, "1 float needed, 0 given"},
    {"camera2", 0, 5, 0, {}, "6 strings needed, 5 given"},
    {"camera3", 1, 7, 1, {}, "6 strings needed, 7 given"},
    {"camera3", 2, 6, 0, {}, "1 float needed, 2 given"},
    {"image", 0, 0, 1, {}, "image: 1 string needed, 0 given"},
    {"image", 2, 1, 2, {}, "image: 1 spline needed, 2 given"},
    {"image2", 0, 4, 0, {}, "image2: 5 strings needed, 4 given"},
    {"image2", 3, 5, 0, {}, "image2: up to 2 params needed, 3 given"},
    {"image2D", 0, 0, 0, {}, "1 string needed, 0 given"},
    {"image2D", 0, 1, 2, {}, "Found 2 splines, but only needed 1"},
    {"imageMatrix", 4, 1, 2, {}, "imageMatrix: 5 params needed, 4 given"},
    {"imageMatrix", 5, 2, 2, {}, "imageMatrix: 1 string needed, 2 given"},
    {"imageMatrix", 5, 1, 1, {}, "imageMatrix: 2 splines needed, 1 given"},
    {"imageMatrix", 5, 1, 2, {0, 2}, "imageMatrix: Invalid value for texture or buffer usage selection (p1 is 2)"},
    {"imagePart", 3, 1, 1, {}, "2 params needed, 3 given"},
    {"imagePart", 2, 0, 1, {}, "1 string needed, 0 given"},
    {"imagePart", 2, 1, 0, {}, "1 spline needed, 0 given"},
    {"light", 2, 0, 2, {}, "1 param needed, 2 given"},
    {"light", 1, 0, 1, {}, "2 splines needed, 1 given"},
    {"light", 1, 0, 2, {8}, "Invalid light index (p0 is 8)"},
    {"light", 1, 0, 2, {-1}, "Invalid light index (p0 is -1)"},
    {"macroBox", 5, 1, 0, {}, "macrobox: 6 params needed, 5 given"},
    {"macroBox", 6, 0, 0, {}, "macrobox: 1 string needed, 0 given"},
    {"objectExtruder", 5, 7, 0, {}, "6 param needed, 5 provided"},
    {"objectExtruder", 6, 8, 0, {}, "7 strings needed, 8 provided"},
    {"objectMorph", 1, 4, 0, {}, "2 params needed, 1 given"},
    {"objectMorph", 2, 1, 0, {}, "at least 2 strings needed, 1 given"},
    {"objectShader", 2, 10, 0, {}, "1 param needed, 2 given"},
    {"objectShader", 1, 9, 0, {}, "10 strings needed, 9 given"},
    {"objectShader2", 0, 9, 0, {}, "ObjectShader: 1 param needed, 0 given"},
    {"objectShader2", 1, 2, 0, {}, "ObjectShader: 6 strings needed, 2 given"},
    {"particleMatrix2", 0, 10, 0, {}, "at least 1 param needed, 0 given"},
    {"particleMatrix2", 1, 11, 0, {}, "10 strings needed, 11 given"},
    {"particleTex2", 0, 10, 0, {}, "at least 1 param needed, 0 given"},
    {"particleTex2", 3, 9, 0, {}, "10 strings needed, 9 given"},
    {"ray", 3, 0, 2, {}, "2 params needed, 3 given"},
    {"ray", 2, 0, 1, {}, "2 splines needed, 1 given"},
    {"sound", 3, 2, 0, {}, "1 string needed, 2 given"},
    {"sound", 2, 1, 0, {}, "sound: 3 params needed, 2 given"},
    {"saveBuffer", 4, 0, 0, {}, "saveBuffer: 3 params required. (4 given)"},
    {"saveBuffer", 1, 0, 0, {10}, "saveBuffer: Invalid texture buffer number: 10"},
    {"saveBuffer", 1, 0, 0, {-1}, "saveBuffer: Invalid texture buffer number: -1"},
    {"renderBuffer", 5, 0, 0, {}, "renderBuffer: 4 params required. (5 given)"},
    {"renderBuffer", 4, 0, 0, {10}, "renderBuffer: Invalid texture buffer number: 10"},
    {"renderBuffer", 1, 0, 0, {-2}, "renderBuffer: Invalid texture buffer number: -2"},
    {"fbobind", 2, 0, 0, {}, "fbobind: 3 params required. (2 given)"},
    {"fbobind", 3, 0, 0, {10.5f}, "fbobind: Invalid fbo buffer number: 10"},
    {"fbounbind", 1, 0, 0, {}, "fbounbind: 2 params required. (1 given)"},
    {"renderFbo", 5, 0, 0, {}, "renderFbo: 4 params required. (5 given)"},
    {"renderFbo", 4, 0, 0, {12}, "renderFbo: Invalid texture fbo number: 12"},
    {"glslshaderbind", 0, 1, 0, {}, "At least 2 strings are needed: vertex and fragment shader files, 1 given"},
};

// Sections whose counts and values are within their type's rules, so checkSectionCounts must
// return instead of exiting. Each entry is checked both as the current section and by type index.
const Case passing[] = {
    {"efxBoxBlur", 2, 0, 1, {}, nullptr},   // the spline rule suffices
    {"efxBoxBlur", 1, 0, 0, {}, nullptr},
    {"efxColor", 4, 0, 0, {}, nullptr},
    {"efxFog", 7, 0, 0, {0, 0, 0, 0, 2}, nullptr},
    {"efxInverse", 9, 9, 9, {}, nullptr},
    {"efxViewport", 0, 0, 2, {}, nullptr},
    {"image2", 0, 5, 0, {}, nullptr},
    {"image2D", 0, 1, 0, {}, nullptr},
    {"light", 1, 0, 2, {7.9f}, nullptr},   // truncated to 7
    {"sound", 0, 1, 0, {}, nullptr},
    {"saveBuffer", 3, 0, 0, {9}, nullptr},
    {"saveBuffer", 0, 0, 0, {}, nullptr},
    {"renderBuffer", 4, 0, 0, {-1}, nullptr},
    {"renderFbo", 1, 0, 0, {-1}, nullptr},
    {"fbobind", 5, 0, 0, {0}, nullptr},
    {"glslshaderunbind", 0, 0, 0, {}, nullptr},
};

// Builds the section in one static Section that is reused by every call, so the returned pointer
// is only good until the next call. The memset zeroes all fields, which leaves the strings and
// splines themselves empty: only their counts are set. Params past the given values read as 0.
Section* makeSection(const Case& c) {
    static Section s;
    memset(&s, 0, sizeof s);
    s.type = findSectionType(c.type);
    // Layer 3, start 1 and end 2.5 give every expected message its "(3, 1.000000 -> 2.500000)"
    // prefix. The duration of 1.5 is end minus start.
    s.layer = 3;
    s.start = 1;
    s.end = 2.5f;
    s.duration = 1.5f;
    s.enabled = 1;
    s.paramCount = c.params;
    for (size_t i = 0; i < c.values.size(); i++) s.params[i] = c.values[i];
    s.stringCount = c.strings;
    s.splineCount = c.splines;
    // checkSectionCounts() with no argument and each type's load() read this section through
    // dkernel.current, so it must point here before they are called.
    dkernel.current = &s;
    return &s;
}

// EXPECT_EXIT matches standard error against a regular expression, and the messages hold
// parentheses, dots and similar characters. Each such character gets a backslash; for example "(p4
// is 3)" becomes "\(p4 is 3\)". The caller anchors the pattern with ^ and $, so the whole of
// standard error must equal the message.
std::string escapeRegex(const std::string& text) {
    std::string out;
    for (char ch : text) {
        if (strchr(".[]{}()\\*+?^$|", ch)) out += '\\';
        out += ch;
    }
    return out;
}

}  // namespace

// Index i of the load-check table must name the same type as sectionTypes[i]. Only then can a type
// index from findSectionType select the right rule.
TEST(LoadChecks, TheRuleTableFollowsTheRegistry) {
    for (int i = 0; i < SECTION_TYPE_COUNT; i++) EXPECT_STREQ(loadCheckTypeName(i), sectionTypes[i].name);
}

// EXPECT_EXIT runs each case in a child process, which must exit with code 1 after printing
// exactly the expected line. For the types in loadsRunTheChecks, the section's own load() is
// called; this shows the checks stop the load before it touches the zeroed strings or splines.
// Other types call checkSectionCounts directly.
TEST(LoadChecksDeathTest, WrongCountsStopWithTheTypeMessage) {
    for (const Case& c : failing) {
        SCOPED_TRACE(std::string(c.type) + ": " + c.message);
        // A type name missing from the registry stops the loop here, before a negative index could
        // reach sectionTypes.
        ASSERT_GE(findSectionType(c.type), 0);
        // For the efxAccum case this gives "Error: efxAccum (3, 1.000000 -> 2.500000): 3 params
        // needed, 4 given\n".
        std::string expected = std::string("Error: ") + c.type + " (3, 1.000000 -> 2.500000): " + c.message + "\n";
        if (loadsRunTheChecks.count(c.type)) {
            EXPECT_EXIT(
                {
                    Section* s = makeSection(c);
                    sectionTypes[s->type].load();
                },
                testing::ExitedWithCode(1), "^" + escapeRegex(expected) + "$");
        } else {
            // These types are checked without their load(), so only the count rules are exercised
            // for them.
            EXPECT_EXIT(
                {
                    makeSection(c);
                    checkSectionCounts();
                },
                testing::ExitedWithCode(1), "^" + escapeRegex(expected) + "$");
        }
    }
}

// Runs in this process rather than a child, so any wrong exit from a check ends the whole test run
// instead of failing one case.
TEST(LoadChecks, SectionsWithinTheRulesPass) {
    for (const Case& c : passing) {
        SCOPED_TRACE(c.type);
        makeSection(c);
        checkSectionCounts();
        // The same rules reached through an explicit type index rather than dkernel.current; both
        // calls must accept the section.
        checkSectionCounts(findSectionType(c.type));
    }
    // dkernel.current still points at the static section from makeSection, so it is cleared here
    // for the code that runs after this test.
    dkernel.current = nullptr;
}
