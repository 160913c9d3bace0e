// fuzz/fatal_guard.h: lets a fuzz target go on after a fatal error
// Rejected input ends in a fatal error; the hook set here turns it into an
// unwinding jump back to the target, so the run goes on with the next input.
#pragma once

#include "kernel/messages.h"

namespace fuzzguard {

struct FatalStop {};

inline void stopOnFatal(const char*) { throw FatalStop(); }

// Runs body(); a fatal error inside it unwinds back here. Returns whether the
// body ran to its end.
template <typename Body>
bool runGuarded(Body body) {
    static bool hooked = (setFatalHook(stopOnFatal), true);
    (void)hooked;
    try {
        body();
        return true;
    } catch (const FatalStop&) {
        return false;
    }
}

}  // namespace fuzzguard
