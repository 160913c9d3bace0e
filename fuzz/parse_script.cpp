// Feeds arbitrary bytes to the script parser. Rejected scripts end in a fatal
// error; the hook turns it into an unwinding jump back here so the run goes on.
#include "fatal_guard.h"
#include "kernel/kernel.h"
#include "kernel/parser.h"
#include "kernel/section.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text((const char*)data, size);   // a zero byte inside ends the text
    fuzzguard::runGuarded([&] { parseScript(text.c_str(), "fuzz.spo"); });
    while (Section* s = dkernel.allHead) {
        unlinkAll(s);
        freeSection(s);
    }
    // Configuration lines may switch these on; keep the runs quiet.
    dkernel.slave = 0;
    dkernel.debug = 0;
    return 0;
}
