// The loading sequence behind the loading screen.
#pragma once

// Loads every scheduled section, redrawing the loading screen after each
// step; a quit request between steps ends the process with exit code 0.
void loadSections();
// True when a section's span meets the played range (every section in slave mode).
bool scheduledForLoading(const struct Section* s);
// The current (loading) section's screen with its bar, without the swap.
void drawLoadingScreen();
