// kernel/holdings.cpp: the ledger of resources held by sections
// Owns:     the records (holder, release function, handle) and the current holder
// Not here: what a resource is and how it is freed (each manager's release function)
// Errors:   none: releasing what nobody recorded does nothing

#include "kernel/holdings.h"
#include "kernel/messages.h"

#include "kernel/section.h"

#include <cstddef>
#include <vector>

// ---- module state ----

namespace {

struct Holding {
    const Section* holder;  // null: held for good
    HoldingRelease release;
    uintptr_t handle;
};

// written by: holdings_take, holdings_release, holdings_call_load (main thread) / read by: the same
struct Ledger {
    std::vector<Holding> records;
    const Section* holder = nullptr;
};

Ledger ledger;

bool heldByAnyone(HoldingRelease release, uintptr_t handle) {
    for (const Holding& h : ledger.records)
        if (h.release == release && h.handle == handle) return true;
    return false;
}

}  // namespace

// ---- public ----

void holdings_take(HoldingRelease release, uintptr_t handle) {
    ledger.records.push_back({ledger.holder, release, handle});
}

void holdings_call_load(Section* s) {
    const Section* previous = ledger.holder;
    ledger.holder = s;
    const Section* outer = setLoadSection(s);   // fatal errors while loading name the section
    callEntry(s, &SectionType::load);
    setLoadSection(outer);
    ledger.holder = previous;
}

void holdings_clear_holder() { ledger.holder = nullptr; }

void holdings_release(const Section* s) {
    if (!s) return;
    std::vector<Holding> freed;
    std::vector<Holding>& records = ledger.records;
    size_t kept = 0;
    for (size_t i = 0; i < records.size(); i++) {
        if (records[i].holder == s) freed.push_back(records[i]);
        else records[kept++] = records[i];
    }
    records.resize(kept);
    // Newest first: a resource made from another (a framebuffer's colour
    // texture) goes before what it was made from.
    for (size_t i = freed.size(); i-- > 0;) {
        const Holding& h = freed[i];
        bool again = false;
        for (size_t j = i + 1; j < freed.size(); j++)
            again = again || (freed[j].release == h.release && freed[j].handle == h.handle);
        if (again || heldByAnyone(h.release, h.handle)) continue;
        h.release(h.handle);
    }
}

int holdings_count() { return (int)ledger.records.size(); }

int holdings_count_of(const Section* s) {
    int n = 0;
    for (const Holding& h : ledger.records) n += h.holder == s;
    return n;
}
