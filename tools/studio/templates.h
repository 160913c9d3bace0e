// tools/studio/templates.h: a valid minimal text for each of the 48 section types
// Owns:     the "new section" menu's texts, filled with files found in the demo
// Not here: what the types do (the engine's sections)
#pragma once

#include <string>
#include <utility>
#include <vector>

// (type, text) for every type in registry order. Types that read files name
// the first file of the right kind found under DIR/data.
std::vector<std::pair<std::string, std::string>> tpl_list(const std::string& demoDir);
// Writes the stock files (data/studio/...) that `text` names and DIR lacks;
// the count written, or -1 with `error`.
int tpl_provide(const std::string& demoDir, const std::string& text, std::string& error);
// True for one of the 48 type names (case ignored, as the engine compares them).
bool tpl_known_type(const std::string& type);
