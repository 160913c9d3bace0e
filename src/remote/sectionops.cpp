// remote/sectionops.cpp: adding, replacing, deleting, toggling, moving and re-layering sections
// Owns:     nothing; works on the kernel's section lists (main thread only)
// Not here: the request text (remote/request.cpp); the queues (kernel/timeline.cpp)
// Errors:   a section text that fails to parse or load is refused instead of
//           ending the engine: the fatal hook jumps back here with the text
//
// Every section freed here first lets go of its holdings (kernel/holdings.h):
// what its load took goes back to the tables, also when the load was refused
// half-way, so that editing for hours never fills a table.

#include "remote/sectionops.h"

#include "animation/spline.h"
#include "kernel/holdings.h"
#include "kernel/kernel.h"
#include "kernel/messages.h"
#include "kernel/parser.h"
#include "kernel/references.h"
#include "kernel/section.h"
#include "kernel/timeline.h"
#include "sections/camera.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

// ---- static helpers ----

namespace {

enum { FATAL_TEXT_SIZE = 1024 };


jmp_buf fatalJump;
char fatalText[FATAL_TEXT_SIZE];

[[noreturn]] void jumpBack(const char* text) {
    snprintf(fatalText, sizeof fatalText, "%s", text);
    longjmp(fatalJump, 1);
}

// Unlinks and frees the sections parsed in front of `oldHead`.
void dropSectionsBefore(Section* oldHead) {
    while (dkernel.allHead && dkernel.allHead != oldHead) {
        Section* s = dkernel.allHead;
        unlinkAll(s);
        readyRemove(s);
        runRemove(s);
        if (dkernel.current == s) dkernel.current = nullptr;
        holdings_release(s);
        freeSection(s);
    }
}

int countSectionsBefore(Section* oldHead) {
    int n = 0;
    for (Section* s = dkernel.allHead; s && s != oldHead; s = s->allNext) n++;
    return n;
}

// Parses and loads one section in front of the current head. Fatal errors in
// the parser or the type's entry points come back as -1. The queues are not
// rebuilt here.
int parseAndLoad(const char* text, std::string* error) {
    Section* const oldHead = dkernel.allHead;
    if (setjmp(fatalJump) != 0) {
        setFatalHook(nullptr);
        holdings_clear_holder();
        setLoadSection(nullptr);
        dropSectionsBefore(oldHead);
        // The refusal may have come from a record inside the freed private data
        // (efxRepeat's inner section): nothing stays current.
        dkernel.current = nullptr;
        *error = fatalText;
        return -1;
    }
    setFatalHook(jumpBack);
    parseScript(text, "");
    int added = countSectionsBefore(oldHead);
    if (added != 1) {
        setFatalHook(nullptr);
        dropSectionsBefore(oldHead);
        *error = added == 0 ? "Section text holds no section"
                            : "Section text holds more than one section";
        return -1;
    }
    Section* s = dkernel.allHead;
    dkernel.current = s;
    setupSplines(s);
    callEntry(s, &SectionType::preload);
    holdings_call_load(s);
    setFatalHook(nullptr);
    return 0;
}

// Frees a section that is on no list any more (the queues were rebuilt).
// The active camera may live in its private data: it is forgotten, as at the
// start of every frame, so that a section loaded before the next frame (an
// expression evaluated at load) does not read the freed block.
void freeUnlinked(Section* s) {
    readyRemove(s);
    runRemove(s);
    if (dkernel.current == s) dkernel.current = nullptr;
    forgetActiveCamera();
    holdings_release(s);
    freeSection(s);
}

// Calls visit(section) for the first section of every identifier in the list.
template <typename Visit>
void forEachListed(const char* idList, Visit visit) {
    const char* p = idList;
    for (;;) {
        const char* comma = strchr(p, ',');
        int length = comma ? (int)(comma - p) : (int)strlen(p);
        if (Section* s = findSectionById(p, length)) visit(s);
        if (!comma) break;
        p = comma + 1;
    }
}

void retime(Section* s) {
    if (s->splineCount <= 0) return;
    for (int i = 0; i < s->splineCount; i++) s->splineDurations[i] = s->duration;
    dkernel.current = s;
    setupSplines(s);
}

}  // namespace

// ---- public ----

Section* findSectionById(const char* id, int length) {
    if (length < 0) length = (int)strlen(id);
    if (length == 0 || length >= SECTION_ID_LENGTH) return nullptr;
    for (Section* s = dkernel.allHead; s; s = s->allNext)
        if (strncmp(s->id, id, length) == 0 && s->id[length] == 0) return s;
    return nullptr;
}

int addSectionFromText(const char* text, std::string* error) {
    if (parseAndLoad(text, error) != 0) return -1;
    rebuildQueues();
    return 0;
}

void deleteSection(const char* id) {
    Section* s = findSectionById(id);
    if (!s) return;
    unlinkAll(s);
    rebuildQueues();  // ends it when it was running
    freeUnlinked(s);
}

int replaceSection(const char* id, const char* text, std::string* error) {
    Section* old = findSectionById(id);
    if (!old) return addSectionFromText(text, error);
    // Out of the list while the new text is read, so it cannot be found or
    // counted; put back where it was if the text is refused.
    Section* before = old->allPrev;
    Section* after = old->allNext;
    unlinkAll(old);
    if (parseAndLoad(text, error) != 0) {
        old->allPrev = before;
        old->allNext = after;
        if (before) before->allNext = old;
        else dkernel.allHead = old;
        if (after) after->allPrev = old;
        return -1;
    }
    rebuildQueues();  // ends the old section when it was running
    freeUnlinked(old);
    return 0;
}

void toggleSections(const char* idList) {
    forEachListed(idList, [](Section* s) { s->enabled = s->enabled == 0 ? 1 : 0; });
    renderPass();  // a paused demo shows the change at once
}

void setSectionsStart(const char* value, const char* idList) {
    float start = (float)atof(value);
    forEachListed(idList, [start](Section* s) {
        s->start = start;
        s->duration = s->end - start;
        retime(s);
    });
    rebuildQueues();
}

void setSectionsEnd(const char* value, const char* idList) {
    float end = (float)atof(value);
    forEachListed(idList, [end](Section* s) {
        s->end = end;
        s->duration = end - s->start;
        retime(s);
    });
    rebuildQueues();
}

void setSectionLayer(const char* value, const char* id) {
    if (Section* s = findSectionById(id)) s->layer = atoi(value);
    rebuildQueues();
}

std::string sectionFileList(const char* idList) {
    std::string out;
    forEachListed(idList, [&](Section* s) {
        std::vector<FileReference> refs;
        sectionReferences(*s, refs);
        for (size_t i = 0, direct = refs.size(); i < direct; i++) {
            if (refs[i].kind == REF_MODEL) modelTextureReferences(refs[i], refs);
            if (refs[i].kind == REF_LAYER) layerTextureReferences(refs[i].path, refs);
        }
        if (!out.empty()) out += '\n';
        out += s->id;
        for (const FileReference& r : refs) out += std::string("\t") + referenceKindName(r.kind) + '\t' + r.path;
    });
    return out;
}
