#include "sections/types.h"

// Entry points still to be written.
VORLANT_EMPTY_ENTRY_POINTS(macroBox)
VORLANT_EMPTY_ENTRY_POINTS(objectMorph)
VORLANT_EMPTY_ENTRY_POINTS(objectShader)
VORLANT_EMPTY_ENTRY_POINTS(objectShader2)
VORLANT_EMPTY_ENTRY_POINTS(ray)
