// tools/studio/script.cpp: script files as the studio edits them, line for line
// Owns:     line splitting that keeps every byte, block boundaries, key edits
// Not here: anything that talks to the engine (engine.cpp, project.cpp)

#include "script.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- static helpers ----

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Drops every trailing '\n' and '\r', so "a\r\n" and "a\r" both give "a"; blanks at the end stay.
std::string stripEnd(const std::string& line) {
    size_t n = line.size();
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) n--;
    return line.substr(0, n);
}

bool isHeader(const std::string& line) { return !line.empty() && line[0] == '['; }

// Lines that carry nothing for the engine: empty, blank, or a comment.
bool isFiller(const std::string& line) {
    std::string s = stripEnd(line);
    if (s.empty() || s[0] == ';') return true;
    for (char c : s)
        if (!isBlank(c)) return false;
    return true;
}

// The key is the first run of non-blank characters after any indentation, and the value is
// everything after the blanks that follow it, trailing comment included: "  start  1.5 ; x" gives
// "start" and "1.5 ; x".
void splitKeyValue(const std::string& line, std::string& key, std::string& value) {
    size_t i = 0;
    while (i < line.size() && isBlank(line[i])) i++;
    size_t k = i;
    while (i < line.size() && !isBlank(line[i])) i++;
    key = line.substr(k, i - k);
    while (i < line.size() && isBlank(line[i])) i++;
    value = line.substr(i);
}

// Splits on '\n' only, so any '\r' stays in the pieces. A final '\n' adds no empty piece: "a\nb\n"
// gives {"a","b"}, "a\n\nb" gives {"a","","b"}, and "" gives nothing.
std::vector<std::string> textLines(const std::string& text) {
    std::vector<std::string> out;
    size_t p = 0;
    while (p < text.size()) {
        size_t e = text.find('\n', p);
        if (e == std::string::npos) e = text.size();
        out.push_back(text.substr(p, e - p));
        p = e + 1;
    }
    return out;
}

// Each piece gets `newline`, so a non-empty result always ends with one and an empty text stays
// empty.
std::string withNewline(const std::string& text, const std::string& newline) {
    std::string out;
    for (const std::string& l : textLines(text)) out += l + newline;
    return out;
}

}  // namespace

// ---- public ----

ScriptFile scr_parse(const std::string& bytes) {
    ScriptFile f;
    // Each stored line keeps its own line end, so scr_join gives back the exact input bytes. A
    // '\r' not followed by '\n' ends a line by itself and is counted with the '\n' endings.
    size_t p = 0, crlf = 0, lf = 0;
    while (p < bytes.size()) {
        size_t e = p;
        while (e < bytes.size() && bytes[e] != '\n' && bytes[e] != '\r') e++;
        if (e < bytes.size()) {
            if (bytes[e] == '\r' && e + 1 < bytes.size() && bytes[e + 1] == '\n') {
                e += 2;
                crlf++;
            } else {
                e += 1;
                lf++;
            }
        }
        f.lines.push_back(bytes.substr(p, e - p));
        p = e;
    }
    // A tie keeps "\n": two "\r\n" and two "\n" endings give "\n".
    if (crlf > lf) f.newline = "\r\n";
    for (size_t i = 0; i < f.lines.size(); i++) {
        if (!isHeader(f.lines[i])) continue;
        ScriptBlock b;
        b.firstLine = i;
        // Lines before the first header belong to no block. `last` starts at the header so that a
        // header followed only by filler still makes a one-line block.
        size_t j = i + 1, last = i;
        while (j < f.lines.size() && !isHeader(f.lines[j])) {
            if (!isFiller(f.lines[j])) last = j;
            j++;
        }
        // For lines {"[a]", "x 1", "", "; note", "[b]"}, last is 1 and endLine 2, leaving the
        // blank and the comment outside both blocks.
        b.endLine = last + 1;
        // Every line end in the block's text is '\n', whatever the file uses.
        for (size_t k = b.firstLine; k < b.endLine; k++) b.text += stripEnd(f.lines[k]) + "\n";
        f.blocks.push_back(b);
        // The loop's own i++ then moves to the first line after the block; the filler lines that
        // follow are only header-checked.
        i = last;
    }
    return f;
}

std::string scr_join(const ScriptFile& file) {
    std::string out;
    for (const std::string& l : file.lines) out += l;
    return out;
}

SectionInfo scr_info(const std::string& text) {
    SectionInfo info;
    bool inSection = false;
    for (const std::string& line : textLines(text)) {
        if (isHeader(line)) {
            info.headers++;
            // Only the first header sets the type and fields; later headers are just counted, and
            // every line after the second header is skipped below.
            if (info.headers > 1) continue;
            inSection = true;
            // "[ scene ]" and "[scene]" both give "scene": blanks after '[' are skipped, the first
            // word is taken, and one ']' glued to it is removed.
            size_t i = 1;
            while (i < line.size() && isBlank(line[i])) i++;
            size_t k = i;
            while (i < line.size() && !isBlank(line[i])) i++;
            std::string name = line.substr(k, i - k);
            if (!name.empty() && name.back() == ']') name.pop_back();
            info.type = name;
            continue;
        }
        if (!inSection || info.headers > 1 || isFiller(line)) continue;
        std::string key, value;
        splitKeyValue(line, key, value);
        // Keys match without regard to case, and when a key repeats, the last line wins. A value
        // that does not parse leaves 0.
        if (strcasecmp(key.c_str(), "id") == 0) {
            std::string word;
            for (char c : value) {
                if (isBlank(c)) break;
                word += c;
            }
            info.id = word;
        } else if (strcasecmp(key.c_str(), "start") == 0) {
            info.start = strtof(value.c_str(), nullptr);
        } else if (strcasecmp(key.c_str(), "end") == 0) {
            info.end = strtof(value.c_str(), nullptr);
        } else if (strcasecmp(key.c_str(), "layer") == 0) {
            // Base 0 reads "0x10" as 16 and "010" as 8. For enabled, a non-numeric value such as
            // "yes" reads as 0 and gives false.
            info.layer = (int)strtol(value.c_str(), nullptr, 0);
        } else if (strcasecmp(key.c_str(), "enabled") == 0) {
            info.enabled = strtol(value.c_str(), nullptr, 0) != 0;
        }
    }
    return info;
}

std::string scr_replace_block(const ScriptFile& file, size_t index, const std::string& text) {
    // at() throws std::out_of_range for an index past the last block.
    const ScriptBlock& b = file.blocks.at(index);
    std::string out;
    for (size_t i = 0; i < b.firstLine; i++) out += file.lines[i];
    std::string body = withNewline(text, file.newline);
    // The block's last line may have had no line end (the end of the file).
    if (b.endLine == file.lines.size() && !file.lines.empty() && stripEnd(file.lines.back()) == file.lines.back())
        body.resize(body.size() - file.newline.size());
    out += body;
    for (size_t i = b.endLine; i < file.lines.size(); i++) out += file.lines[i];
    return out;
}

std::string scr_remove_block(const ScriptFile& file, size_t index) {
    const ScriptBlock& b = file.blocks.at(index);
    // The empty line that separated the block from the one before goes with it
    // when nothing but an empty line or the end of the file follows.
    size_t first = b.firstLine;
    // With {..., "", "[b]", "x 1"} at the end of the file, the "" before "[b]" is removed as well,
    // so no trailing blank line is left behind.
    bool emptyAfter = b.endLine == file.lines.size() || stripEnd(file.lines[b.endLine]).empty();
    if (first > 0 && stripEnd(file.lines[first - 1]).empty() && emptyAfter) first--;
    std::string out;
    for (size_t i = 0; i < file.lines.size(); i++)
        if (i < first || i >= b.endLine) out += file.lines[i];
    return out;
}

std::string scr_insert_block(const ScriptFile& file, size_t line, const std::string& text) {
    if (line > file.lines.size()) line = file.lines.size();
    std::string out;
    for (size_t i = 0; i < line; i++) out += file.lines[i];
    // When the line before the insert point has no line end, one is added so the new header starts
    // its own line.
    if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += file.newline;
    // A blank separator goes in only after a line with content; after a comment or a blank line,
    // none is added.
    if (line > 0 && !isFiller(file.lines[line - 1])) out += file.newline;
    out += withNewline(text, file.newline);
    for (size_t i = line; i < file.lines.size(); i++) out += file.lines[i];
    return out;
}

// Works on one section text and returns it with '\n' after every line. Only the lines up to a
// second header are searched.
std::string scr_set_key(const std::string& text, const std::string& key, const std::string& value) {
    std::vector<std::string> lines = textLines(text);
    // Without any header, a new key lands after the text's first line.
    size_t insertAt = lines.empty() ? 0 : 1;
    bool inSection = false;
    for (size_t i = 0; i < lines.size(); i++) {
        if (isHeader(lines[i])) {
            if (inSection) break;
            inSection = true;
            insertAt = i + 1;
            continue;
        }
        if (!inSection || isFiller(lines[i])) continue;
        std::string k, v;
        splitKeyValue(lines[i], k, v);
        if (strcasecmp(k.c_str(), key.c_str()) == 0) {
            // Indentation and the key's own spelling are kept, while the old value and any
            // trailing comment are replaced: "  Start 1 ; x" set to 2 becomes "  Start 2".
            size_t at = lines[i].find(k);
            lines[i] = lines[i].substr(0, at + k.size()) + " " + value;
            std::string out;
            for (const std::string& l : lines) out += l + "\n";
            return out;
        }
        // An id line seen before a match moves the insertion point to just after it.
        if (strcasecmp(k.c_str(), "id") == 0) insertAt = i + 1;
    }
    lines.insert(lines.begin() + (long)std::min(insertAt, lines.size()), key + " " + value);
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

std::string scr_strip_comments(const std::string& text) {
    std::string out;
    for (const std::string& l : textLines(text)) {
        size_t i = 0;
        while (i < l.size() && isBlank(l[i])) i++;
        // Only whole comment lines go; a ';' after a value stays. Every kept line ends in '\n'.
        if (i < l.size() && l[i] == ';') continue;
        out += l + "\n";
    }
    return out;
}

std::string scr_normalise(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    while (!out.empty() && (out.back() == '\n' || isBlank(out.back()))) out.pop_back();
    return out + "\n";
}

std::string scr_number(double value) {
    if (!std::isfinite(value)) return "0";
    char buffer[64];
    // The value is rounded to three decimals, then trailing zeros and a bare '.' are dropped: 12.5
    // gives "12.500" and then "12.5", 3 gives "3", and -0.0004 gives "-0.000", then "-0", then
    // "0". NaN and infinities give "0".
    snprintf(buffer, sizeof buffer, "%.3f", value);
    std::string s = buffer;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    if (s == "-0") s = "0";
    return s;
}

bool scr_is_script_name(const std::string& name) {
    // Hidden names are editors' swap and lock files (".demo.spo.swp"), not scripts.
    return !name.empty() && name[0] != '.' && name.find(".spo") != std::string::npos &&
           name.find('/') == std::string::npos;
}

// Collects values from every line of every section in the text, skipping headers, filler and lines
// with an empty value.
std::vector<std::string> scr_values(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& line : textLines(text)) {
        if (isHeader(line) || isFiller(line)) continue;
        std::string k, v;
        splitKeyValue(line, k, v);
        if (!v.empty()) out.push_back(v);
    }
    return out;
}
