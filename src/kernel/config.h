// The configuration table that script configuration lines write into.
#pragma once

enum ConfigKind { CONFIG_INT, CONFIG_FLOAT, CONFIG_STRING };

struct ConfigVariable {
    const char* name;
    ConfigKind kind;
    void* field;   // int*, float* or std::string*
};

// 60 rows in their fixed order, then the engine's own additions.
int configVariableCount();
const ConfigVariable* configVariable(int index);
// First row whose name matches (case ignored), or nullptr.
const ConfigVariable* findConfigVariable(const char* name);
