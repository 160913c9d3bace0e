/*
 * Two file-level states drive the generator; seeding sets them, and each draw advances both and
 * joins their low halves.
 */
#include "kernel/random.h"

namespace {
const uint32_t DEFAULT_Z = 0x1F123BB5u;
const uint32_t DEFAULT_W = 0x159A55E5u;
uint32_t z = DEFAULT_Z;
uint32_t w = DEFAULT_W;
}  // namespace

void engineRandomSeed(uint32_t a, uint32_t b) {
    // A zero state would stay zero forever under the update below, so a zero seed falls back to
    // its default.
    z = a ? a : DEFAULT_Z;
    w = b ? b : DEFAULT_W;
}

uint32_t engineRandom() {
    z = 23553u * (z & 0xFFFFu) + (z >> 16);
    w = 24699u * (w & 0xFFFFu) + (w >> 16);
    // The high 16 bits come from z's low half and the low 16 bits from w's low half.
    return (z << 16) + (w & 0xFFFFu);
}
