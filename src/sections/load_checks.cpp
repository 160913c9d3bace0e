// sections/load_checks.cpp: one table of load-time rules for the 48 section types
// Owns:     the rule table, one row per registry row
// Errors:   sectionError with each type's own message

#include "sections/load_checks.h"

#include "animation/spline.h"

#include "kernel/kernel.h"
#include "kernel/messages.h"
#include "kernel/section.h"
#include "sections/catalogue.h"

#include <cstdio>
#include <cstring>
#include <string>

// ---- constants and types ----

namespace {

enum Input { PARAMS, STRINGS, SPLINES, PARAMS_OR_SPLINES, PARAM_VALUE, SPLINE_CHANNELS };
enum Test {
    EXACTLY,    // count == a
    AT_LEAST,   // count >= a
    AT_MOST,    // count <= a
    EITHER,     // count == a or count == b
    RANGE,      // a <= (int)param <= b
};
// What the message's conversions receive.
enum Arguments { NO_ARGUMENTS, NEEDED, NEEDED_FOUND, FOUND, VALUE };

struct Rule {
    const char* message;   // nullptr ends a row
    Input input;
    Test test;
    int a, b;
    int param;             // PARAM_VALUE: which param; SPLINE_CHANNELS: which spline
    Arguments arguments;
};

enum { MAX_RULES = 5 };

struct TypeRules {
    const char* type;   // registry name, checked against the registry in the tests
    Rule rules[MAX_RULES];
};

// Shorthands for the table.
constexpr Rule params(Test test, int a, const char* message, Arguments arguments = NO_ARGUMENTS, int b = 0) {
    return {message, PARAMS, test, a, b, 0, arguments};
}
constexpr Rule strings(Test test, int a, const char* message, Arguments arguments = NO_ARGUMENTS) {
    return {message, STRINGS, test, a, 0, 0, arguments};
}
constexpr Rule splines(Test test, int a, const char* message, Arguments arguments = NO_ARGUMENTS, int b = 0) {
    return {message, SPLINES, test, a, b, 0, arguments};
}
// A loaded spline's least channel count (not checked while the spline is not
// loaded, nor when param `unlessOne` is 1: the mode that never reads the spline).
constexpr Rule channels(int spline, int lowest, int unlessOne, const char* message) {
    return {message, SPLINE_CHANNELS, AT_LEAST, lowest, unlessOne, spline, NO_ARGUMENTS};
}
constexpr Rule value(int param, int lowest, int highest, const char* message, Arguments arguments = NO_ARGUMENTS) {
    return {message, PARAM_VALUE, RANGE, lowest, highest, param, arguments};
}

// ---- the table ----

// Rules run in row order; the first that fails stops the program.
const TypeRules typeRules[SECTION_TYPE_COUNT] = {
    /*  0 */ {"loading", {params(EXACTLY, 17, "17 params needed"), strings(EXACTLY, 2, "2 strings needed")}},
    /*  1 */ {"efxRepeat", {params(AT_LEAST, 3, "%d float(s) needed", NEEDED),
                            strings(AT_LEAST, 1, "%d string(s) needed", NEEDED)}},
    /*  2 */ {"efxAccum", {params(EXACTLY, 3, "3 params needed")}},
    /*  3 */ {"efxBlackWhite", {params(EXACTLY, 2, "2 params needed")}},
    /*  4 */ {"efxBoxBlur", {{"1 param or spline needed", PARAMS_OR_SPLINES, EXACTLY, 1, 0, 0, NO_ARGUMENTS}}},
    /*  5 */ {"efxColor", {params(EITHER, 3, "3 or 4 params needed", NO_ARGUMENTS, 4)}},
    /*  6 */ {"efxDeform", {params(EXACTLY, 3, "3 params needed")}},
    /*  7 */ {"efxFader", {params(EXACTLY, 8, "8 params needed")}},
    /*  8 */ {"efxFog", {params(EITHER, 6, "invalid number of params", NO_ARGUMENTS, 7),
                         value(4, 0, 2, "invalid fog mode")}},
    /*  9 */ {"efxGlow", {params(EXACTLY, 5, "5 params needed")}},
    /* 10 */ {"efxGlow2", {strings(EXACTLY, 5, "5 strings needed")}},
    /* 11 */ {"efxHighPassFilter", {strings(EXACTLY, 2, "2 strings needed")}},
    /* 12 */ {"efxInverse", {}},
    /* 13 */ {"efxMotionBlur", {params(EXACTLY, 2, "2 params needed")}},
    /* 14 */ {"efxMotionBlurAccum", {params(EXACTLY, 1, "1 param needed")}},
    /* 15 */ {"efxRadialBlur", {params(EXACTLY, 10, "10 params needed")}},
    /* 16 */ {"efxRadialBlur2", {strings(EXACTLY, 5, "5 strings needed")}},
    /* 17 */ {"efxRadialGlow", {params(EXACTLY, 14, "14 params needed")}},
    /* 18 */ {"efxRenderMesh", {params(EXACTLY, 3, "3 params needed")}},
    /* 19 */ {"efxRenderMesh2",
              {strings(EXACTLY, 2, "2 strings needed (equation for deformation and RGBA variation)")}},
    /* 20 */ {"efxSwirl", {params(EXACTLY, 3, "3 params needed"), splines(EXACTLY, 1, "1 spline needed")}},
    /* 21 */ {"efxViewport", {splines(EITHER, 1, "1 or 2 splines needed", NO_ARGUMENTS, 2)}},
    /* 22 */ {"background", {strings(EXACTLY, 1, "1 string needed")}},
    // A spline-driven camera reads c0..c11, and c12 as the roll when there are
    // exactly 13; further channels are not read. An interactive one (p0 = 1)
    // never reads its spline.
    /* 23 */ {"camera", {splines(EXACTLY, 1, "1 spline needed"), params(EXACTLY, 1, "1 float needed"),
                         channels(0, 12, 0,
                                  "spline 0 needs 12 or 13 channels "
                                  "(position, angles, target, fov, near, far, roll)")}},
    /* 24 */ {"camera2", {strings(EXACTLY, 6, "6 strings needed")}},
    /* 25 */ {"camera3", {strings(EXACTLY, 6, "6 strings needed"), params(EXACTLY, 1, "1 float needed")}},
    /* 26 */ {"image", {strings(EXACTLY, 1, "image: 1 string needed"), splines(EXACTLY, 1, "image: 1 spline needed")}},
    /* 27 */ {"image2", {strings(EXACTLY, 5, "image2: 5 strings needed"),
                         params(AT_MOST, 2, "image2: up to 2 params needed")}},
    /* 28 */ {"image2D", {strings(EXACTLY, 1, "1 string needed"),
                          splines(AT_MOST, 1, "Found %i splines, but only needed 1", FOUND)}},
    /* 29 */ {"imageMatrix", {params(EXACTLY, 5, "imageMatrix: 5 params needed"),
                              strings(EXACTLY, 1, "imageMatrix: 1 string needed"),
                              splines(EXACTLY, 2, "imageMatrix: 2 splines needed"),
                              value(1, 0, 1, "imageMatrix: Invalid value for texture or buffer usage selection")}},
    /* 30 */ {"imagePart", {params(EXACTLY, 2, "2 params needed"), strings(EXACTLY, 1, "1 string needed"),
                            splines(EXACTLY, 1, "1 spline needed")}},
    /* 31 */ {"light", {params(EXACTLY, 1, "1 param needed"), splines(EXACTLY, 2, "2 splines needed"),
                        value(0, 0, 7, "Invalid light index")}},
    /* 32 */ {"macroBox", {params(EXACTLY, 6, "macrobox: 6 params needed"),
                           strings(EXACTLY, 1, "macrobox: 1 string needed")}},
    /* 33 */ {"objectExtruder", {params(EXACTLY, 6, "%d param needed, %d provided", NEEDED_FOUND),
                                 strings(EXACTLY, 7, "%d strings needed, %d provided", NEEDED_FOUND)}},
    // objectMorph reads four strings and objectShader2 nine; their loads treat
    // the missing ones as empty (sectionString).
    /* 34 */ {"objectMorph", {params(EXACTLY, 2, "2 params needed"), strings(AT_LEAST, 2, "at least 2 strings needed")}},
    /* 35 */ {"objectShader", {params(EXACTLY, 1, "1 param needed"), strings(AT_LEAST, 10, "10 strings needed")}},
    /* 36 */ {"objectShader2", {params(EXACTLY, 1, "ObjectShader: 1 param needed"),
                                strings(AT_LEAST, 3, "ObjectShader: 6 strings needed")}},
    /* 37 */ {"particleMatrix2", {params(AT_LEAST, 1, "at least 1 param needed"),
                                  strings(EXACTLY, 10, "10 strings needed")}},
    /* 38 */ {"particleTex2", {params(AT_LEAST, 1, "at least 1 param needed"),
                               strings(EXACTLY, 10, "10 strings needed")}},
    /* 39 */ {"ray", {params(EXACTLY, 2, "2 params needed"), splines(EXACTLY, 2, "2 splines needed")}},
    /* 40 */ {"sound", {strings(EXACTLY, 1, "1 string needed"),
                        params(EITHER, 0, "sound: 3 params needed", NO_ARGUMENTS, 3)}},
    /* 41 */ {"saveBuffer", {params(AT_MOST, 3, "saveBuffer: 3 params required."),
                             value(0, 0, 9, "saveBuffer: Invalid texture buffer number: %i", VALUE)}},
    /* 42 */ {"renderBuffer", {params(AT_MOST, 4, "renderBuffer: 4 params required."),
                               value(0, -1, 9, "renderBuffer: Invalid texture buffer number: %i", VALUE)}},
    /* 43 */ {"fbobind", {params(AT_LEAST, 3, "fbobind: 3 params required."),
                          value(0, 0, 9, "fbobind: Invalid fbo buffer number: %i", VALUE)}},
    /* 44 */ {"fbounbind", {params(AT_LEAST, 2, "fbounbind: 2 params required.")}},
    /* 45 */ {"renderFbo", {params(AT_MOST, 4, "renderFbo: 4 params required."),
                            value(0, -1, 9, "renderFbo: Invalid texture fbo number: %i", VALUE)}},
    /* 46 */ {"glslshaderbind",
              {strings(AT_LEAST, 2, "At least 2 strings are needed: vertex and fragment shader files")}},
    /* 47 */ {"glslshaderunbind", {}},
};

// ---- static helpers ----

// The param as the checks read it: truncated toward zero, 0 when absent.
int paramValue(const Section* s, int i) { return i < s->paramCount ? truncateToInt(s->params[i]) : 0; }

bool passes(const Rule& r, const Section* s, int* found) {
    int count = 0;
    switch (r.input) {
        case PARAMS: count = s->paramCount; break;
        case STRINGS: count = s->stringCount; break;
        case SPLINES: count = s->splineCount; break;
        case PARAMS_OR_SPLINES: return s->paramCount == r.a || s->splineCount == r.a;
        case PARAM_VALUE: count = paramValue(s, r.param); break;
        case SPLINE_CHANNELS:
            if (r.param >= s->splineCount || !s->splines[r.param]) return true;
            if (paramValue(s, r.b) == 1) return true;
            count = s->splines[r.param]->channels;
            break;
    }
    *found = count;
    switch (r.test) {
        case EXACTLY: return count == r.a;
        case AT_LEAST: return count >= r.a;
        case AT_MOST: return count <= r.a;
        case EITHER: return count == r.a || count == r.b;
        case RANGE: return count >= r.a && count <= r.b;
    }
    return true;
}

// What the section has, after the type's own text: ", 4 given".
std::string givenText(const Rule& r, const Section* s, int found) {
    char text[160];
    switch (r.input) {
        case PARAMS:
        case STRINGS:
        case SPLINES: snprintf(text, sizeof text, ", %d given", found); break;
        case PARAMS_OR_SPLINES:
            snprintf(text, sizeof text, ", %d param(s) and %d spline(s) given", s->paramCount, s->splineCount);
            break;
        case PARAM_VALUE:
            if (r.param < s->paramCount) snprintf(text, sizeof text, " (p%d is %g)", r.param, s->params[r.param]);
            else snprintf(text, sizeof text, " (p%d is not given)", r.param);
            break;
        case SPLINE_CHANNELS:
            snprintf(text, sizeof text, ", %d given in '%s'", found,
                     s->splineFiles[r.param] ? s->splineFiles[r.param] : "");
            break;
    }
    return text;
}

}  // namespace

// ---- public ----

void checkSectionCounts(int type) {
    const Section* s = dkernel.current;
    if (type < 0) type = s->type;
    if (type < 0 || type >= SECTION_TYPE_COUNT) return;
    for (const Rule& r : typeRules[type].rules) {
        if (!r.message) break;
        int found = 0;
        if (passes(r, s, &found)) continue;
        char message[256];
        // The type's own text first; messages that already carry the count keep theirs.
        switch (r.arguments) {
            case NO_ARGUMENTS: snprintf(message, sizeof message, "%s", r.message); break;
            case NEEDED: snprintf(message, sizeof message, r.message, r.a); break;
            case NEEDED_FOUND: sectionError(r.message, r.a, found);
            case FOUND:
            case VALUE: sectionError(r.message, found);
        }
        // Put together here so that no string is alive when the error jumps
        // out of this frame (slave mode), which runs no destructors.
        char whole[sizeof message + 200];
        {
            std::string given = givenText(r, s, found);
            // "3 params required." reads better as "3 params required. (4 given)".
            size_t n = strlen(message);
            if (n > 0 && message[n - 1] == '.' && given.compare(0, 2, ", ") == 0)
                given = " (" + given.substr(2) + ")";
            snprintf(whole, sizeof whole, "%s%s", message, given.c_str());
        }
        sectionError("%s", whole);
    }
}

const char* loadCheckTypeName(int type) { return typeRules[type].type; }
