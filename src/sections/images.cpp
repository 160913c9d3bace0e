#include "sections/types.h"

// Entry points still to be written.
VORLANT_EMPTY_ENTRY_POINTS(background)
VORLANT_EMPTY_ENTRY_POINTS(image)
VORLANT_EMPTY_ENTRY_POINTS(image2)
VORLANT_EMPTY_ENTRY_POINTS(image2D)
VORLANT_EMPTY_ENTRY_POINTS(imageMatrix)
VORLANT_EMPTY_ENTRY_POINTS(imagePart)
