// tools/tool_support.h: small helpers shared by the command-line tools.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

// The full path of an executable `name` found on PATH ("" when there is none).
inline std::string findProgram(const char* name) {
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t i = 0;
    while (i <= dirs.size()) {
        size_t colon = dirs.find(':', i);
        if (colon == std::string::npos) colon = dirs.size();
        std::string candidate = (colon > i ? dirs.substr(i, colon - i) : ".") + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        i = colon + 1;
    }
    return "";
}
