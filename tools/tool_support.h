// tools/tool_support.h: small helpers shared by the command-line tools.
#pragma once

#include "platform/platform.h"

#include <string>

// The full path of an executable `name` found on PATH ("" when there is none;
// on Windows NAME.exe is found as well).
inline std::string findProgram(const char* name) { return platform_find_program(name); }
