// The loading sequence behind the loading screen.
#pragma once

void loadSections();
