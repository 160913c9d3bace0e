#include "sections/types.h"

// Entry points still to be written.
VORLANT_EMPTY_ENTRY_POINTS(efxDeform)
VORLANT_EMPTY_ENTRY_POINTS(efxRenderMesh)
VORLANT_EMPTY_ENTRY_POINTS(efxRenderMesh2)
VORLANT_EMPTY_ENTRY_POINTS(efxSwirl)
VORLANT_EMPTY_ENTRY_POINTS(efxViewport)
