// sections/catalogue.h: the conventions every section type shares
// Owns:     nothing but helpers; they read the kernel's current section
// Not here: the load checks (load_checks.h); cameras and the placement expression (camera.h, placement.h)
//
// A type's entry points use these instead of writing their own blend, alpha,
// projection or private-data code:
//
//     void efxThing::load() {
//         checkSectionCounts();                    // exact messages for every type
//         Vars* v = sectionNewVars<Vars>();
//         ...
//     }
//     void efxThing::render() {
//         Vars* v = sectionVars<Vars>();
//         float strength = sectionRamp(p[0], p[1]);
//         sectionBlendBegin();                     // honours the section's blend line
//         sectionAlphaTestBegin();                 // honours its alpha line, with the ramped reference
//         overlayBegin(); ...draw... overlayEnd();
//         sectionAlphaTestEnd();
//         sectionBlendEnd();
//     }
#pragma once

#include "kernel/kernel.h"
#include "kernel/section.h"

#include <cstdlib>

// ---- private data ----

// Allocates the current section's private data, zero-filled, and stores it in
// its vars slot. T must be a plain record: the kernel releases the block with
// free() when the section is deleted, so no destructor ever runs.
template <class T>
T* sectionNewVars() {
    T* v = (T*)calloc(1, sizeof(T));
    dkernel.current->vars = v;
    return v;
}

template <class T>
T* sectionVars() {
    return (T*)dkernel.current->vars;
}

// ---- inputs ----

// String i of the current section, or "" when the section has fewer strings.
const char* sectionString(int i);
// Strings first .. first+count-1 joined without separators, in a new malloc'ed
// text (absent strings count as empty). The expression texts are built this way.
char* joinSectionStrings(int first, int count);
// A param or expression value as an integer: truncated toward zero, saturated
// at the int range (NaN gives 0).
int truncateToInt(double value);
// Number of channels of spline i of the current section (0 when not loaded).
int sectionSplineChannels(int i);
// Spline i of the current section at its run time into out (16 floats; the
// channels the spline lacks are set to 0). Fatal when the spline is not loaded.
void sampleSectionSpline(int i, float* out);

// ---- expressions ----

struct ExpressionRecord;

// The expression-driven pattern: strings first .. first+count-1 of the current
// section joined into a new expression record and compiled (a compile failure
// is fatal). At render, set the type's own inputs with setValue on
// record->variables, call evaluateExpressionRecord(record, "<type>: <step>")
// (expr/driver/exprevaldriver.h), then read the outputs with getValue.
ExpressionRecord* sectionExpression(int firstString, int count);
// A zero-filled record for an expression of the current section, freed (with
// what initExpression and its text hold) when the section is deleted.
ExpressionRecord* newSectionExpressionRecord();

// ---- ramps ----

// run time / duration of the current section (0 for a section of no length).
float sectionRunFraction();
// The pair (from, to) interpolated over the current section's life at its run time.
float sectionRamp(float from, float to);

// ---- blend and alpha test ----

// With the section's blend line: enable GL_BLEND with its factors; without, leave
// the blend state alone. End disables exactly what Begin enabled.
void sectionBlendBegin();
void sectionBlendEnd();
// With the section's alpha line: enable GL_ALPHA_TEST with its function and the
// reference ramping from alphaFrom to alphaTo. End disables it again.
void sectionAlphaTestBegin();
void sectionAlphaTestEnd();

// ---- drawing ----

// Pushes both matrix stacks and sets an orthographic unit square (z -1..1) with
// an identity modelview. overlayEnd pops modelview then projection and leaves
// the modelview stack current.
void overlayBegin();
void overlayEnd();

// In debug mode with the timing display on: the three unit axes of the current
// modelview in red, green and blue. Leaves texturing on and the colour white.
void drawDebugAxes();
