// The script parser: the scan of the data directory, the line grammar,
// configuration lines, section blocks and the value syntaxes.
//
// The parser only records what it reads: it loads no resource and checks no
// section type's needs. Every rejected line ends the process through
// scriptError, naming the file given to parseScript and the line number
// (every line read counts, so a CR LF line end counts twice).
#include "kernel/parser.h"

#include "kernel/archive.h"
#include "kernel/config.h"
#include "kernel/messages.h"
#include "kernel/section.h"

#include <sys/stat.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

/* ==== Name tables ==== */

struct NamedValue {
    const char* name;
    int value;
};

const NamedValue blendFactors[] = {
    {"ZERO", 0},
    {"ONE", 1},
    {"DST_COLOR", 0x0306},
    {"ONE_MINUS_DST_COLOR", 0x0307},
    {"SRC_ALPHA", 0x0302},
    {"ONE_MINUS_SRC_ALPHA", 0x0303},
    {"DST_ALPHA", 0x0304},
    {"ONE_MINUS_DST_ALPHA", 0x0305},
    {"CONSTANT_COLOR", 0x8001},
    {"ONE_MINUS_CONSTANT_COLOR", 0x8002},
    {"CONSTANT_ALPHA", 0x8003},
    {"ONE_MINUS_CONSTANT_ALPHA", 0x8004},
    {"SRC_ALPHA_SATURATE", 0x0308},
    {"SRC_COLOR", 0x0300},
    {"ONE_MINUS_SRC_COLOR", 0x0301},
};

const NamedValue alphaFunctions[] = {
    {"NEVER", 0x0200},  {"LESS", 0x0201},     {"EQUAL", 0x0202},  {"LEQUAL", 0x0203},
    {"GREATER", 0x0204}, {"NOTEQUAL", 0x0205}, {"GEQUAL", 0x0206}, {"ALWAYS", 0x0207},
};

template <size_t N>
int findNamed(const NamedValue (&table)[N], const char* name) {
    if (!name) return -1;
    for (const NamedValue& row : table)
        if (strcasecmp(row.name, name) == 0) return row.value;
    return -1;
}

// Section line keywords, searched in this order.
enum Keyword { KW_ID, KW_START, KW_END, KW_LAYER, KW_BLEND, KW_ALPHA, KW_PARAM, KW_STRING, KW_SPLINE,
               KW_MODIFY, KW_ENABLED, KW_COUNT, KW_NONE = -1 };

const char* const keywords[KW_COUNT] = {"id",     "start",  "end",    "layer",  "blend",  "alpha",
                                        "param",  "string", "spline", "modify", "enabled"};

/* ==== Lines ==== */

bool isBlank(char c) { return c == ' ' || c == '\t'; }

struct ParseContext {
    const char* text;
    size_t position;
    int line;              // counts every line read, empty ones included
    Section* section;      // the section being defined, none in configuration context
    const char* file;
};

[[noreturn]] void fail(const ParseContext& c, const char* message) { scriptError(message, c.file, c.line); }

// Copies the next line (without its terminator) into `line`; false at the end
// of the text. A line feed, a carriage return and a zero byte each end a line;
// a zero byte also ends the text.
bool readLine(ParseContext& c, char (&line)[SCRIPT_LINE_LENGTH + 1]) {
    const char* p = c.text + c.position;
    if (*p == 0) return false;
    size_t n = 0;
    while (p[n] && p[n] != '\n' && p[n] != '\r') {
        if (n == SCRIPT_LINE_LENGTH) fail(c, "Line too long");
        line[n] = p[n];
        n++;
    }
    line[n] = 0;
    c.position += n + (p[n] ? 1 : 0);
    return true;
}

char* copyText(const char* text) {
    char* copy = strdup(text);
    if (!copy) fatalError("Script parser: out of memory");
    return copy;
}

/* ==== Section headers ==== */

void sectionHeader(ParseContext& c, const char* afterBracket) {
    const char* p = afterBracket;
    while (isBlank(*p)) p++;
    const char* start = p;
    while (*p && !isBlank(*p)) p++;
    size_t n = (size_t)(p - start);
    if (n > 0) n--;   // the closing ']'
    char name[SCRIPT_LINE_LENGTH + 1];
    memcpy(name, start, n);
    name[n] = 0;

    c.section = newSection();
    trace("*************** %s ***************", name);
    int type = findSectionType(name);
    if (type < 0) fail(c, "Unknown section type");
    c.section->type = type;
}

/* ==== Configuration lines ==== */

void configurationLine(ParseContext& c, const char* key, const char* value) {
    const ConfigVariable* v = findConfigVariable(key);
    if (!v) fail(c, "Unknown variable");
    switch (v->kind) {
    case CONFIG_INT: sscanf(value, "%d", (int*)v->field); break;
    case CONFIG_FLOAT: sscanf(value, "%f", (float*)v->field); break;
    case CONFIG_STRING: *(std::string*)v->field = value; break;
    default: fail(c, "Unknown variable type");
    }
    trace("done.\n");
}

/* ==== Section lines ==== */

Keyword sectionKeyword(const char* key) {
    for (int i = 0; i < KW_COUNT; i++)
        if (strcasecmp(keywords[i], key) == 0) return (Keyword)i;
    // Free names: the first letter says what the value is.
    switch (key[0]) {
    case 'c': return KW_SPLINE;
    case 'f': return KW_PARAM;
    case 'm': return KW_MODIFY;
    case 's': return KW_STRING;
    default: return KW_NONE;
    }
}

void sectionLine(ParseContext& c, const char* line, const char* key, const char* value) {
    Section* s = c.section;
    char word[SCRIPT_LINE_LENGTH + 1];
    char word2[SCRIPT_LINE_LENGTH + 1];
    float number = 0, number2 = 0;
    int integer = 0;
    switch (sectionKeyword(key)) {
    case KW_ID: {
        size_t n = 0;
        while (value[n] && !isBlank(value[n]) && n < SECTION_ID_LENGTH - 1) n++;
        if (n > 0) {
            memcpy(s->id, value, n);
            s->id[n] = 0;
        }
        break;
    }
    case KW_START:
        if (sscanf(value, "%f", &number) != 1 || number < 0) fail(c, "Invalid start");
        s->start = number;
        trace("section start: %f", s->start);
        break;
    case KW_END:
        if (sscanf(value, "%f", &number) != 1) fail(c, "Invalid end");
        s->end = number;
        s->duration = s->end - s->start;
        if (!(s->duration > 0)) fail(c, "Invalid duration");
        trace("section end: %f", s->end);
        break;
    case KW_LAYER:
        if (sscanf(value, "%i", &integer) != 1) fail(c, "Invalid layer");
        s->layer = integer;
        trace("section layer: %i", s->layer);
        break;
    case KW_BLEND: {
        if (sscanf(value, "%255s %255s", word, word2) < 2) fail(c, "Invalid blend");
        int source = findBlendFactor(word), destination = findBlendFactor(word2);
        if (source < 0 || destination < 0) fail(c, "Invalid blend factor");
        s->blendSrc = source;
        s->blendDst = destination;
        s->blendOn = 1;
        trace("section blending: source %i and destination %i", s->blendSrc, s->blendDst);
        break;
    }
    case KW_ALPHA: {
        int count = sscanf(value, "%255s %f %f", word, &number, &number2);
        if (count < 2) fail(c, "Invalid alpha");
        if (count == 2) number2 = number;
        int function = findAlphaFunction(word);
        if (function < 0) fail(c, "Invalid alpha function");
        s->alphaFunc = function;
        s->alphaFrom = number;
        s->alphaTo = number2;
        s->alphaOn = 1;
        trace("section alpha: from %f to %f", s->alphaFrom, s->alphaTo);
        break;
    }
    case KW_PARAM: {
        if (s->paramCount >= MAX_PARAMS) fail(c, "Too many params");
        int found = parseVector(value, s->params + s->paramCount, MAX_PARAMS - s->paramCount);
        s->paramCount += found;
        float last = s->paramCount > 0 ? s->params[s->paramCount - 1] : 0.0f;
        trace("section parameter: %s = %f (%i found)", key, last, found);
        break;
    }
    case KW_STRING:
        if (s->stringCount >= MAX_STRINGS) fail(c, "Too many strings");
        s->strings[s->stringCount++] = copyText(value);
        trace("found string \"%s\"", value);
        break;
    case KW_SPLINE: {
        if (s->splineCount >= MAX_SPLINES) fail(c, "Too many splines");
        int count = sscanf(value, "%255s %f", word, &number);
        if (count < 1) fail(c, "Invalid spline");
        if (count == 1) number = s->duration;
        s->splineFiles[s->splineCount] = copyText(word);
        s->splineDurations[s->splineCount] = number;
        s->splineCount++;
        trace("section: found spline");
        break;
    }
    case KW_ENABLED:
        if (sscanf(value, "%i", &integer) == 1) s->enabled = integer;
        trace("section enabled state: %i", s->enabled);
        break;
    case KW_MODIFY:
    default:
        trace("Examined line: \"%s\" but ", line);
        fail(c, "unknown section variable was found");
    }
}

void handleLine(ParseContext& c, const char* line) {
    if (line[0] == 0 || line[0] == ';') return;
    if (line[0] == '[') {
        sectionHeader(c, line + 1);
        return;
    }
    const char* p = line;
    while (isBlank(*p)) p++;
    const char* keyStart = p;
    while (*p && !isBlank(*p)) p++;
    char key[SCRIPT_LINE_LENGTH + 1];
    size_t keyLength = (size_t)(p - keyStart);
    memcpy(key, keyStart, keyLength);
    key[keyLength] = 0;
    while (isBlank(*p)) p++;
    const char* value = p;   // to the end of the line, trailing blanks included
    if (!c.section) configurationLine(c, key, value);
    else sectionLine(c, line, key, value);
}

}  // namespace

/* ==== Entry points ==== */

void parseScript(const char* text, const char* fileName) {
    if (!text) return;
    ParseContext c;
    c.text = text;
    c.position = 0;
    c.line = 1;
    c.section = nullptr;
    c.file = fileName ? fileName : "";
    char line[SCRIPT_LINE_LENGTH + 1];
    while (readLine(c, line)) {
        handleLine(c, line);
        c.line++;
    }
}

void scanScripts(const char* directory) {
    std::vector<std::string> names;
    if (!arc_list(directory, names)) return;
    for (const std::string& name : names) {
        if (strcasecmp(name.c_str(), ".") == 0 || strcasecmp(name.c_str(), "..") == 0 ||
            strcasecmp(name.c_str(), "Vorlant.app") == 0)
            continue;
        if (name.find(".spo") == std::string::npos) continue;
        std::string path = std::string(directory) + "/" + name;
        std::unique_ptr<char[]> text(loadFile(path.c_str()));
        parseScript(text.get(), path.c_str());
    }
}

char* loadFile(const char* path, long* size) {
    FILE* f = fopen(path, "rb");
    if (!f) {
        // Not a plain file as written: the archive layer also finds members of
        // an archive standing in for the directory, and other letter cases.
        std::vector<unsigned char> data;
        if (!arc_read_file(path, data)) fatalError("loadFile: File error: '%s'", path);
        char* buffer = new (std::nothrow) char[data.size() + 1];
        if (!buffer) fatalError("loadFile: Memory error");
        if (!data.empty()) memcpy(buffer, data.data(), data.size());
        buffer[data.size()] = 0;
        if (size) *size = (long)data.size();
        return buffer;
    }
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        fclose(f);
        fatalError("loadFile: File error: '%s'", path);
    }
    long length = (long)st.st_size;
    char* buffer = new (std::nothrow) char[(size_t)length + 1];
    if (!buffer) {
        fclose(f);
        fatalError("loadFile: Memory error");
    }
    size_t got = fread(buffer, 1, (size_t)length, f);
    fclose(f);
    if (got != (size_t)length) {
        delete[] buffer;
        fatalError("loadFile: Reading error");
    }
    buffer[length] = 0;
    if (size) *size = length;
    return buffer;
}

int parseVector(const char* text, float* destination, int maximum) {
    if (!text) return 0;
    const char* p = text;
    int count = 0;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == ',' || *p == '{') p++;
        char run[VECTOR_RUN_LENGTH + 1];
        int n = 0;
        while (n < VECTOR_RUN_LENGTH && ((*p >= '0' && *p <= '9') || *p == '.' || *p == '-')) run[n++] = *p++;
        run[n] = 0;
        if (n == 0) return count;
        if (count >= maximum) fatalError("Script parser: too many floats in vector '%s'", text);
        // A run that does not convert ("-", ".") still counts and keeps the old value.
        sscanf(run, "%f", &destination[count]);
        count++;
    }
}

int findBlendFactor(const char* name) { return findNamed(blendFactors, name); }

int findAlphaFunction(const char* name) { return findNamed(alphaFunctions, name); }
