// platform/child.h: ties a started program's life to the process that started it.
//
// A tool that runs helpers (the engine, an encoder, an X server) must not
// leave them running when it is killed, also by a signal it cannot catch.
// Call child_end_with_parent in the child between fork and exec: when the
// parent ends, however it ends, the child is killed.
#pragma once

// `parent` is the parent's process id as it was before the fork; a child whose
// parent is already gone ends at once. True when the tie could be made.
bool child_end_with_parent(long parent);
