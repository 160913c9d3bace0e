#include "sections/types.h"

// Entry points still to be written.
VORLANT_EMPTY_ENTRY_POINTS(saveBuffer)
VORLANT_EMPTY_ENTRY_POINTS(renderBuffer)
VORLANT_EMPTY_ENTRY_POINTS(fbobind)
VORLANT_EMPTY_ENTRY_POINTS(fbounbind)
VORLANT_EMPTY_ENTRY_POINTS(renderFbo)
VORLANT_EMPTY_ENTRY_POINTS(glslshaderbind)
VORLANT_EMPTY_ENTRY_POINTS(glslshaderunbind)
