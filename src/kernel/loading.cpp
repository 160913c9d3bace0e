#include "sections/types.h"

// Entry points still to be written.
VORLANT_EMPTY_ENTRY_POINTS(loading)

#include "kernel/loading.h"
void loadSections() {}
