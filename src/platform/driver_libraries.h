// Keeps the OpenGL driver's shared objects mapped until the process ends.
//
// Closing the window unloads the driver; allocations it keeps for the life of
// the process then show up in leak reports without a module name, where no
// suppression can match them. Sanitizer builds load the software driver with
// RTLD_NODELETE before main (vorlant_pin_driver_libraries, which the link of
// every program names) and pin whatever driver objects are mapped when this
// is called; other builds do nothing.
#pragma once

void keepDriverLibrariesLoaded();
