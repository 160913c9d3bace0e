#include "sections/types.h"

// Entry points still to be written.
VORLANT_EMPTY_ENTRY_POINTS(camera)
VORLANT_EMPTY_ENTRY_POINTS(camera2)
VORLANT_EMPTY_ENTRY_POINTS(camera3)
VORLANT_EMPTY_ENTRY_POINTS(light)
