// The loading sequence behind the loading screen.
#pragma once

// Loads every scheduled section, redrawing the loading screen after a step
// when its bar or fade moved by a pixel or a colour step, at most once per
// display refresh, and always after the last step; a quit request between
// steps ends the process with exit code 0.
void loadSections();
// Redraws of the loading screen after steps in the last loadSections.
int loadingRedraws();
// True when a section's span meets the played range (every section in slave mode).
bool scheduledForLoading(const struct Section* s);
// The current (loading) section's screen with its bar, without the swap.
void drawLoadingScreen();
