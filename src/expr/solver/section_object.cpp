// expr/solver/section_object.cpp: the count checks of object-built section types
// Errors:   sectionError with the needed and provided counts

#include "expr/solver/section_object.h"

#include "kernel/messages.h"

SectionObject::SectionObject(int params, int strings) {
    const Section* s = dkernel.current;
    if (s->paramCount != params) sectionError("%d param needed, %d provided", params, s->paramCount);
    if (s->stringCount != strings) sectionError("%d strings needed, %d provided", strings, s->stringCount);
}
