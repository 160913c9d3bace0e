/*
 * Fills the section type table with each listed type's name and entry points, and finds a row's
 * index by name, ignoring case.
 */
#include "kernel/section.h"
#include "sections/types.h"

#include <strings.h>

#define VORLANT_REGISTRY_ROW(name) {#name, name::preload, name::load, name::init, name::render, name::end},

SectionType sectionTypes[SECTION_TYPE_COUNT] = {VORLANT_SECTION_TYPES(VORLANT_REGISTRY_ROW)};

int findSectionType(const char* name) {
    for (int i = 0; i < SECTION_TYPE_COUNT; i++)
        if (strcasecmp(sectionTypes[i].name, name) == 0) return i;
    return -1;
}
