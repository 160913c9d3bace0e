// kernel/holdings.h: which section holds which resource, so that deleting a
// section, or refusing its text half-way through its load, gives back what
// its load took (texture slots, shader pairs, framebuffer objects, scenes,
// music memory).
//
// A resource manager records a resource when its one creation path makes it
// and again whenever sharing by file name hands it out, naming the function
// that frees it; the pair (release function, handle) is the resource. The
// holder of a record is the section whose `load` is running (set by
// holdings_call_load), or nobody: what is taken outside a section's load (the
// overlay font, render targets, a type's preload, anything made at `init` or
// `render`) is held for good and never released. A resource is freed when the
// last section holding it lets it go and nobody else holds it.
#pragma once

#include <cstdint>

struct Section;

typedef void (*HoldingRelease)(uintptr_t handle);

// Records that the current holder holds the resource.
void holdings_take(HoldingRelease release, uintptr_t handle);
// Calls the section's `load` with it as the holder (the previous holder is
// restored afterwards; a load that fails the engine never returns).
void holdings_call_load(Section* s);
// Forgets the holder after a load was abandoned by a jump out of it.
void holdings_clear_holder();
// Lets go of everything the section holds; every resource nobody holds any
// more is freed by its release function. Call it before freeing the section.
void holdings_release(const Section* s);
// Number of records (for tests): all, or those of one holder (null: held for good).
int holdings_count();
int holdings_count_of(const Section* s);
