// Feeds arbitrary bytes to the spline file reader and evaluates what it
// accepts. Rejected files end in a fatal error, turned into an unwinding jump.
#include "animation/spline.h"
#include "fatal_guard.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Spline* spline = nullptr;
    if (!fuzzguard::runGuarded([&] { spline = spline_parse((const char*)data, size, "fuzz.spl"); })) return 0;
    float out[SPLINE_MAX_CHANNELS];
    for (float duration : {2.0f, 0.0f}) {
        spline_set_duration(spline, duration);
        for (float t : {-1.0f, 0.0f, 0.3f, 1.0f, 1.7f, 2.0f, 5.0f}) spline_eval(spline, t, out);
    }
    spline_free(spline);
    return 0;
}
