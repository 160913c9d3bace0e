// sections/catalogue.cpp: the conventions every section type shares
// Owns:     nothing; reads the kernel's current section and configuration
// Errors:   none of its own

#include "sections/catalogue.h"

#include "animation/spline.h"
#include "expr/driver/exprevaldriver.h"
#include "kernel/holdings.h"
#include "kernel/messages.h"

#include <GL/glew.h>

#include <cstring>

// ---- inputs ----

const char* sectionString(int i) {
    // Any index outside 0 .. stringCount-1, or a slot left null, yields "" so that callers can
    // strlen or concatenate the result without checking it.
    const Section* s = dkernel.current;
    if (i < 0 || i >= s->stringCount || !s->strings[i]) return "";
    return s->strings[i];
}

char* joinSectionStrings(int first, int count) {
    // Two passes: the lengths are summed first so one allocation holds the whole text. For
    // example, strings "ab", absent and "cde" give length 5 and a 6-byte buffer.
    size_t length = 0;
    for (int i = first; i < first + count; i++) length += strlen(sectionString(i));
    char* text = (char*)malloc(length + 1);
    // strcat needs a terminated empty text to append to.
    text[0] = 0;
    for (int i = first; i < first + count; i++) strcat(text, sectionString(i));
    return text;
}

int truncateToInt(double value) {
    // Only NaN compares unequal to itself.
    if (value != value) return 0;
    if (value >= 2147483647.0) return 2147483647;
    // Written as -2147483647 - 1 because the literal 2147483648 does not fit in an int.
    if (value <= -2147483648.0) return -2147483647 - 1;
    // The cast truncates toward zero: -2.7 gives -2 and 2.7 gives 2.
    return (int)value;
}

int sectionSplineChannels(int i) {
    const Section* s = dkernel.current;
    if (i < 0 || i >= s->splineCount || !s->splines[i]) return 0;
    return s->splines[i]->channels;
}

void sampleSectionSpline(int i, float* out) {
    // Cleared first, so the channels this spline lacks read as 0 rather than as the caller's old
    // values.
    for (int c = 0; c < SPLINE_MAX_CHANNELS; c++) out[c] = 0;
    sectionSpline(i, dkernel.current->runTime, out);
}

// ---- expressions ----

// An expression record no section holds any more: its compiled text, its
// own variables, its text and the record.
static void releaseExpressionRecord(uintptr_t handle) {
    ExpressionRecord* record = (ExpressionRecord*)handle;
    // The record's contents are released before the record itself, whose memory still holds the
    // pointers to them.
    freeExpressionRecord(record);
    free(record);
}

ExpressionRecord* newSectionExpressionRecord() {
    ExpressionRecord* record = (ExpressionRecord*)calloc(1, sizeof(ExpressionRecord));
    if (!record) fatalError("Out of memory for an expression");
    holdings_take(releaseExpressionRecord, (uintptr_t)record);
    return record;
}

ExpressionRecord* sectionExpression(int firstString, int count) {
    ExpressionRecord* record = newSectionExpressionRecord();
    record->text = joinSectionStrings(firstString, count);
    // The text must be in place before initExpression compiles it.
    initExpression(record);
    return record;
}

// ---- ramps ----

float sectionRunFraction() {
    const Section* s = dkernel.current;
    if (s->duration == 0) return 0;   // a section of no length stays at its start value
    // For example, runTime 2 in a section of duration 8 gives 0.25.
    return s->runTime / s->duration;
}

float sectionRamp(float from, float to) {
    const Section* s = dkernel.current;
    if (s->duration == 0) return from;
    // For example, from 0 to 10 with duration 4 and runTime 1 gives 2.5.
    return from + (to - from) / s->duration * s->runTime;
}

// ---- blend and alpha test ----

void sectionBlendBegin() {
    const Section* s = dkernel.current;
    if (!s->blendOn) return;
    glEnable(GL_BLEND);
    glBlendFunc(s->blendSrc, s->blendDst);
}

void sectionBlendEnd() {
    // Tests the same flag as sectionBlendBegin, so a Begin/End pair disables only what it enabled.
    if (dkernel.current->blendOn) glDisable(GL_BLEND);
}

void sectionAlphaTestBegin() {
    const Section* s = dkernel.current;
    if (!s->alphaOn) return;
    glEnable(GL_ALPHA_TEST);
    // The reference is recomputed on every call, so it follows the section's run time.
    glAlphaFunc(s->alphaFunc, sectionRamp(s->alphaFrom, s->alphaTo));
}

void sectionAlphaTestEnd() {
    if (dkernel.current->alphaOn) glDisable(GL_ALPHA_TEST);
}

// ---- drawing ----

void overlayBegin() {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, 1, 0, 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
}

void overlayEnd() {
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    // Leaves the modelview stack current for the drawing that follows.
    glMatrixMode(GL_MODELVIEW);
}

void drawDebugAxes() {
    if (!dkernel.debug || !dkernel.timing) return;
    glDisable(GL_TEXTURE_2D);
    glLineWidth(3);
    glBegin(GL_LINES);
    glColor3f(1, 0, 0);
    glVertex3f(0, 0, 0);
    glVertex3f(1, 0, 0);
    glColor3f(0, 1, 0);
    glVertex3f(0, 0, 0);
    glVertex3f(0, 1, 0);
    glColor3f(0, 0, 1);
    glVertex3f(0, 0, 0);
    glVertex3f(0, 0, 1);
    glEnd();
    glLineWidth(1);
    // Texturing is turned back on and the colour set to white, whatever they were before the call.
    glEnable(GL_TEXTURE_2D);
    glColor4f(1, 1, 1, 1);
}
