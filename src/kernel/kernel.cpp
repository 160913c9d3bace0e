/*
 * The one definition of the global kernel state declared in kernel.h.
 */
#include "kernel/kernel.h"

Kernel dkernel;
