// The script language: configuration lines and section blocks.
#pragma once

void scanScripts(const char* directory);
void parseScript(const char* text, const char* fileName);
// Reads a plain file whole into a new zero-terminated buffer (free with delete[]).
char* loadFile(const char* path, long* size = nullptr);
int parseVector(const char* text, float* destination, int maximum);
int findBlendFactor(const char* name);
int findAlphaFunction(const char* name);
