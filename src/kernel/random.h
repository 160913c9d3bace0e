// The engine-wide multiply-with-carry generator.
#pragma once
#include <cstdint>

// Seeds with (a, b); a zero seed is replaced by its default.
void engineRandomSeed(uint32_t a, uint32_t b);
uint32_t engineRandom();
