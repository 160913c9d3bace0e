// platform/child.cpp: parent-death signal (Linux); elsewhere the tie is not made
// Owns:     nothing
// Errors:   none; false when the system offers no tie

#include "platform/child.h"

#include <signal.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

bool child_end_with_parent(long parent) {
#if defined(__linux__)
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
    // The parent may have died before the call: the signal then never comes.
    if ((long)getppid() != parent) _exit(1);
    return true;
#else
    (void)parent;
    return false;
#endif
}
