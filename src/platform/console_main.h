// platform/console_main.h: include after <SDL/SDL.h> in a command-line tool.
//
// On Windows SDL 1.2 renames main to SDL_main so that its start-up code runs
// first, and that code sends standard output and standard error into files.
// A tool writes to the console it was started from, so it keeps its own main
// (it only uses SDL's timers and network, which need no start-up code).
#pragma once

#ifdef main
#undef main
#endif
