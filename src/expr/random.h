// expr/random.h: the process-wide pseudo-random generator behind the
// expression functions rand, random and srand, shared with particle emission.
//
// Linear congruential: state = state * 214013 + 2531011 (mod 2^32); each draw
// returns bits 16 to 30 of the new state (0 to 32767). The state starts as if
// seeded with 1.
#pragma once

enum { EXPR_RAND_MAX = 32767 };

int exprRand();
void exprSrand(unsigned int seed);
