// kernel/version.h: the one version of the engine and its tools. Every
// program answers --version with "<program> <version>".
#pragma once

#include <cstdio>

#define VORLANT_VERSION "0.3.0"

inline void printVersion(const char* program) { printf("%s %s\n", program, VORLANT_VERSION); }
