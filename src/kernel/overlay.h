// The overlay font and the on-screen information.
#pragma once

void loadOverlayFont();
