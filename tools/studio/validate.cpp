// tools/studio/validate.cpp: what an edit may hold before it reaches the engine or a script
// Owns:     the text and number checks of val_section_text and val_request
// Not here: editing texts (script.cpp), the requests themselves (project.cpp)
//
// The engine reads a script line by line: a line starting with '[' opens a
// section, one starting with ';' is a comment, and any other line before the
// first header is configuration. A text sent as one section must therefore
// start with its header and hold no other, or its extra lines would be read
// (and saved) as configuration or as another section.

#include "validate.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// ---- static helpers ----

namespace {

enum { LINE_LIMIT = 255 };  // the engine's longest script line

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    size_t p = 0;
    while (p < text.size()) {
        size_t e = text.find('\n', p);
        if (e == std::string::npos) e = text.size();
        std::string line = text.substr(p, e - p);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        p = e + 1;
    }
    return out;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string at(size_t line) { return " (line " + std::to_string(line + 1) + ")"; }

// The first word after the key, and the key itself.
void keyAndWord(const std::string& line, std::string& key, std::string& word) {
    size_t i = 0;
    while (i < line.size() && blank(line[i])) i++;
    size_t k = i;
    while (i < line.size() && !blank(line[i])) i++;
    key = line.substr(k, i - k);
    while (i < line.size() && blank(line[i])) i++;
    size_t w = i;
    while (i < line.size() && !blank(line[i])) i++;
    word = line.substr(w, i - w);
}

// A time as the engine reads it (a float), finite and in [0, VAL_TIME_MAX].
bool timeInRange(const std::string& word) {
    if (word.empty()) return true;  // the engine says what is missing
    char* end = nullptr;
    errno = 0;
    double v = strtod(word.c_str(), &end);
    if (end == word.c_str()) return true;  // not a number: the engine refuses it itself
    return errno != ERANGE && std::isfinite(v) && std::fabs(v) <= VAL_TIME_MAX;
}

// An integer as the engine reads it (%i: decimal, 0x hex, 0 octal), in range.
bool integerInRange(const std::string& word, long long limit) {
    if (word.empty()) return true;
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(word.c_str(), &end, 0);
    if (end == word.c_str()) return true;
    return errno != ERANGE && v >= -limit && v <= limit;
}

}  // namespace

// ---- public ----

std::string val_section_text(const std::string& text) {
    for (size_t i = 0, line = 0; i < text.size(); i++) {
        unsigned char c = (unsigned char)text[i];
        if (c == '\n') line++;
        if (c == 0) return "The text holds a NUL byte" + at(line);
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f) {
            char hex[8];
            snprintf(hex, sizeof hex, "0x%02x", c);
            return std::string("The text holds a control character (") + hex + ")" + at(line);
        }
    }
    std::vector<std::string> lines = splitLines(text);
    size_t header = lines.size();
    for (size_t i = 0; i < lines.size(); i++)
        if (!lines[i].empty() && lines[i][0] == '[') {
            header = i;
            break;
        }
    if (header == lines.size()) return "The text holds no section: it must start with a [type] line";
    if (header > 0) return "The text must start with its [type] line: nothing may come before it" + at(0);
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string& l = lines[i];
        if (l.size() > LINE_LIMIT) return "A line is longer than the engine reads (255 characters)" + at(i);
        if (i > header && !l.empty() && l[0] == '[') return "The text holds more than one section" + at(i);
        if (i == header || l.empty() || l[0] == ';') continue;
        std::string key, word;
        keyAndWord(l, key, word);
        if ((!strcasecmp(key.c_str(), "start") || !strcasecmp(key.c_str(), "end")) && !timeInRange(word))
            return "Invalid " + key + " " + word + ": times go from 0 to 1000000 seconds" + at(i);
        if (!strcasecmp(key.c_str(), "layer") && !integerInRange(word, VAL_LAYER_MAX))
            return "Invalid layer " + word + ": layers go from -1000000000 to 1000000000" + at(i);
        if (!strcasecmp(key.c_str(), "enabled") && !integerInRange(word, 1))
            return "Invalid enabled " + word + ": 0 or 1" + at(i);
    }
    return "";
}

std::string val_request(const std::string& path, const nlohmann::json& body) {
    for (const char* name : {"text"}) {
        auto it = body.find(name);
        if (it == body.end()) continue;
        if (!it->is_string()) return std::string(name) + " must be a text";
        std::string problem = val_section_text(it->get<std::string>());
        if (!problem.empty()) return problem;
    }
    for (const char* name : {"start", "end", "time"}) {
        auto it = body.find(name);
        if (it == body.end()) continue;
        if (!it->is_number() || !std::isfinite(it->get<double>()) || std::fabs(it->get<double>()) > VAL_TIME_MAX)
            return std::string(name) + " must be a number from 0 to 1000000";
    }
    auto layer = body.find("layer");
    if (layer != body.end()) {
        bool integer = layer->is_number_integer() ||
                       (layer->is_number_float() && std::floor(layer->get<double>()) == layer->get<double>());
        if (!integer || std::fabs(layer->get<double>()) > (double)VAL_LAYER_MAX)
            return "layer must be a whole number from -1000000000 to 1000000000";
    }
    (void)path;
    return "";
}
