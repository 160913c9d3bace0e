#include "sections/types.h"

// Entry points still to be written.
VORLANT_EMPTY_ENTRY_POINTS(particleMatrix2)
VORLANT_EMPTY_ENTRY_POINTS(particleTex2)
