// Keeps the OpenGL driver's shared objects mapped until the process ends.
//
// Closing the window unloads the driver; allocations it keeps for the life of
// the process then show up in leak reports without a module name, where no
// suppression can match them. Sanitizer builds pin the driver first.
#pragma once

void keepDriverLibrariesLoaded();
