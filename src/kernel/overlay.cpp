#include "kernel/overlay.h"

// Still to be written: the overlay font.
void loadOverlayFont() {}
