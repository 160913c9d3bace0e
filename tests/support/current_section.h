// Test support: a section made current by hand, for tests that call a
// section type's entry points in-process.
#pragma once

#include "kernel/kernel.h"
#include "kernel/section.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

// A zero-filled section of a type, made current. Its vars stay when it goes:
// what they hold (scenes, systems) lives until the process ends.
struct CurrentSection {
    Section s{};
    explicit CurrentSection(const char* type, std::vector<float> params = {}, std::vector<std::string> texts = {}) {
        s.type = findSectionType(type);
        s.end = s.duration = 10;
        s.enabled = 1;
        s.paramCount = (int)params.size();
        for (size_t i = 0; i < params.size(); i++) s.params[i] = params[i];
        s.stringCount = (int)texts.size();
        for (size_t i = 0; i < texts.size(); i++) s.strings[i] = strdup(texts[i].c_str());
        dkernel.current = &s;
    }
    ~CurrentSection() {
        for (int i = 0; i < s.stringCount; i++) free(s.strings[i]);
        dkernel.current = nullptr;
    }
};

}  // namespace testsupport
