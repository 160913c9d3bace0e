// The event handler: keys, the window, network events, and the mouse.
#pragma once

union SDL_Event;

// Handles one event. While the sections load, events that would rebuild the
// ready queue (the debug play keys and network requests) are kept and run in
// order by handleDeferredEvents once loading is over.
void handleEvent(const SDL_Event* event);
// Runs the events kept during loading; called when the main loop starts.
void handleDeferredEvents();
// Number of events waiting for the end of loading.
int deferredEventCount();

// Mouse position, buttons and the deltas from the window centre; a held left
// button hides the cursor and moves the mouse back to the centre.
void readMouse();
