// tools/studio/validate.h: what an edit may hold before it reaches the engine or a script
// Owns:     the checks that keep every accepted edit loadable at the engine's next start:
//           a section text is one section, plain text, with numbers the engine keeps as written
// Not here: whether the engine accepts the section (the engine judges that)
#pragma once

#include <nlohmann/json.hpp>

#include <string>

// Largest demo time the studio writes (seconds), and the layer range.
const double VAL_TIME_MAX = 1e6;
const long long VAL_LAYER_MAX = 1000000000;

// "" when `text` is exactly one section: its first line the `[type]` header,
// no second header, no control byte but tab, CR and LF, lines the engine
// reads whole, and `start`, `end`, `layer`, `enabled` values in range;
// else the reason, naming the line.
std::string val_section_text(const std::string& text);
// "" when the body of a change to `path` (an /api route) holds only values
// that can be saved as they are: texts as above, times and layers in range.
std::string val_request(const std::string& path, const nlohmann::json& body);
