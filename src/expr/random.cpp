// expr/random.cpp: the shared linear congruential generator.
#include "expr/random.h"

#include <cstdint>

namespace {
uint32_t state = 1;  // written by: exprSrand, exprRand
}  // namespace

int exprRand() {
    state = state * 214013u + 2531011u;
    return (int)((state >> 16) & 0x7FFFu);
}

void exprSrand(unsigned int seed) { state = seed; }
