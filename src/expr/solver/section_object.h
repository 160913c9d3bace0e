// expr/solver/section_object.h: the base class of section types written as
// objects. The registry's entry points of such a type create the object at
// load, keep it as the section's private data and call its virtual
// operations.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>

#include "kernel/holdings.h"
#include "kernel/kernel.h"
#include "kernel/messages.h"
#include "kernel/section.h"

class SectionObject {
public:
    // Checks the current section's param and string counts (section errors
    // "%d param needed, %d provided" and "%d strings needed, %d provided").
    SectionObject(int params, int strings);
    virtual ~SectionObject() {}
    virtual void Load() {}
    virtual void Init() {}
    virtual void Render(float runTime) { (void)runTime; }
    virtual void End() {}
};

inline void destroySectionObject(uintptr_t object) { ((SectionObject*)object)->~SectionObject(); }

// The private-data block of the current section is released by the kernel
// with free(), so objects are built in place inside a calloc'ed block. The
// destructor is in the holdings ledger: it runs when the section is replaced,
// deleted or refused half-way through its load (slave mode), before the
// block goes.
template <class T>
T* sectionNewObject() {
    void* block = calloc(1, sizeof(T));
    if (!block) fatalError("sectionNewObject: out of memory");
    dkernel.current->vars = block;   // goes with the section also when the constructor refuses it
    T* object = new (block) T();
    holdings_take(destroySectionObject, (uintptr_t) static_cast<SectionObject*>(object));
    return object;
}

inline SectionObject* sectionObject() { return (SectionObject*)dkernel.current->vars; }
