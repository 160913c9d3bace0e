// Network slave mode.
#pragma once

void networkInit();
void networkClose();
