// Sections, the three section lists and the registry of section types.
#pragma once

struct Spline;

enum { MAX_PARAMS = 32, MAX_STRINGS = 32, MAX_SPLINES = 32, SECTION_ID_LENGTH = 256 };

struct Section {
    Section* allNext;
    Section* allPrev;
    Section* readyNext;
    Section* readyPrev;
    Section* runNext;
    Section* runPrev;
    char id[SECTION_ID_LENGTH];
    int type;
    float start;
    float end;
    float duration;
    int layer;
    int enabled;
    float runTime;
    int blendOn;
    int blendSrc;
    int blendDst;
    int alphaOn;
    int alphaFunc;
    float alphaFrom;
    float alphaTo;
    int paramCount;
    float params[MAX_PARAMS];
    int stringCount;
    char* strings[MAX_STRINGS];
    int splineCount;
    Spline* splines[MAX_SPLINES];
    char* splineFiles[MAX_SPLINES];
    float splineDurations[MAX_SPLINES];
    void* vars;
    char* file;   // owned: the script the section was read from; null for network text
    int line;     // line of its `[type]` header in that script (or in the network text)
};

typedef void (*EntryPoint)();

struct SectionType {
    const char* name;
    EntryPoint preload;
    EntryPoint load;
    EntryPoint init;
    EntryPoint render;
    EntryPoint end;
};

enum { SECTION_TYPE_COUNT = 48 };

// The registry: row index is Section::type. Mutable so tests may install
// entry points of their own in a row.
extern SectionType sectionTypes[SECTION_TYPE_COUNT];

// Index of the type named (case ignored), or -1.
int findSectionType(const char* name);

// A new zero-filled section (enabled 1) at the head of the list of all sections.
Section* newSection();
// Releases a section's texts, spline names and vars; the section must be off every list.
void freeSection(Section* s);
void unlinkAll(Section* s);

void readyClear();
void readyInsert(Section* s);   // by start: before the first queued start >= s->start
void readyRemove(Section* s);
void runClear();
void runInsert(Section* s);     // by layer: before the first running layer >= s->layer
void runRemove(Section* s);
bool inReady(const Section* s);
bool inRun(const Section* s);

// Where a section came from, for messages: " (section 'id', file 'f', line n)"
// (the id only when set, `withId` false leaves it out); empty for a section
// that came from no file (network text: the request already names it).
const char* sectionOrigin(const Section* s, bool withId = true);

// Calls a section's entry point with it made the current section.
void callEntry(Section* s, EntryPoint SectionType::*which);
