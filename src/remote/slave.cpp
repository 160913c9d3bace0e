#include "remote/slave.h"

// Still to be written: the slave mode.
void networkInit() {}
void networkClose() {}
