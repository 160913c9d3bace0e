#include "kernel/parser.h"

// Still to be written: the script parser.
void scanScripts(const char*) {}
void parseScript(const char*, const char*) {}
char* loadFile(const char*, long*) { return nullptr; }
int parseVector(const char*, float*, int) { return 0; }
int findBlendFactor(const char*) { return -1; }
int findAlphaFunction(const char*) { return -1; }
