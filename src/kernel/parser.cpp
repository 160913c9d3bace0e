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
#include "platform/platform.h"

#include <strings.h>

#include <cstdint>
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
    size_t length;         // bytes of text before its terminating zero (SIZE_MAX: up to the first zero)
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
    // A zero byte before the file's end is not text: the rest of the file
    // would otherwise be dropped without a word.
    if (*p == 0 && (c.length == SIZE_MAX || c.position >= c.length)) return false;
    size_t n = 0;
    while (p[n] && p[n] != '\n' && p[n] != '\r') {
        if (n == SCRIPT_LINE_LENGTH) fail(c, "Line too long");
        line[n] = p[n];
        n++;
    }
    if (p[n] == 0 && c.length != SIZE_MAX && c.position + n < c.length)
        fail(c, "NUL byte in script: the file is not plain text");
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
    if (c.file[0]) c.section->file = copyText(c.file);
    c.section->line = c.line;
    trace("*************** %s ***************", name);
    int type = findSectionType(name);
    if (type < 0) fail(c, "Unknown section type");
    c.section->type = type;
}

/* ==== Configuration lines ==== */

void configurationLine(ParseContext& c, const char* key, const char* value) {
    const ConfigVariable* v = findConfigVariable(key);
    if (!v) fail(c, "Unknown variable");
    int converted = 1;
    switch (v->kind) {
    case CONFIG_INT: converted = sscanf(value, "%d", (int*)v->field); break;
    case CONFIG_FLOAT: converted = sscanf(value, "%f", (float*)v->field); break;
    case CONFIG_STRING: *(std::string*)v->field = value; break;
    default: fail(c, "Unknown variable type");
    }
    if (converted != 1) {
        // The value stays what it was; say so rather than run with a surprise.
        char message[SCRIPT_LINE_LENGTH * 2 + 64];
        snprintf(message, sizeof message, "Not a number: '%s %s' leaves %s unchanged", key, value, v->name);
        scriptWarning(message, c.file, c.line);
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

void parseScript(const char* text, const char* fileName, long length) {
    if (!text) return;
    ParseContext c;
    c.text = text;
    c.length = length < 0 ? SIZE_MAX : (size_t)length;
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

namespace {

// What the last scan searched and found, for scriptSearchReport.
// written by: scanScripts / read by: scriptSearchReport
struct ScriptScan {
    std::string directory;                 // as given ("./data")
    bool scanned = false;
    bool listed = false;                   // the folder or an archive standing in for it was opened
    std::string listError;                 // why an archive standing in for it could not be read
    std::vector<std::string> read;         // scripts parsed
    std::vector<std::string> wrongCase;    // names with ".spo" in another case (never read)
    std::vector<std::string> subfolders;   // entries that hold scripts one level down ("data" in data.zip)
} lastScan;

// written by: setScriptSearchNote / read by: scriptSearchReport
std::string searchNote;

bool isDirectoryPath(const std::string& path) { return platform_file_kind(path.c_str()) == PLATFORM_DIRECTORY; }

bool isRegularPath(const std::string& path) { return platform_file_kind(path.c_str()) == PLATFORM_FILE; }

bool hasScriptName(const std::string& name) { return name.find(".spo") != std::string::npos; }

bool hasScriptNameAnyCase(const std::string& name) {
    for (size_t i = 0; i + 4 <= name.size(); i++)
        if (strncasecmp(name.c_str() + i, ".spo", 4) == 0) return true;
    return false;
}

// The folder as a reader sees it: "./data" becomes "/abs/dir/data".
std::string absolute(const std::string& path) {
    if (platform_is_absolute(path)) return path;
    std::string rel = path.compare(0, 2, "./") == 0 ? path.substr(2) : path;
    return platform_working_directory() + "/" + rel;
}

std::string joinNames(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size() && i < 5; i++) out += (i ? ", '" : "'") + names[i] + "'";
    if (names.size() > 5) out += ", ...";
    return out;
}

// The archive that stands in for the folder when there is no folder.
std::string archiveFor(const std::string& directory) {
    static const char* const suffixes[] = {".zip", ".ZIP", ".dat", ".DAT"};
    for (const char* suffix : suffixes)
        if (isRegularPath(directory + suffix)) return directory + suffix;
    return "";
}

}  // namespace

void scanScripts(const char* directory) {
    ScriptScan& scan = lastScan;
    scan = ScriptScan();
    scan.directory = directory;
    scan.scanned = true;
    std::vector<std::string> names;
    if (!arc_list(directory, names)) {
        scan.listError = arc_error();
        return;
    }
    scan.listed = true;
    for (const std::string& name : names) {
        if (strcasecmp(name.c_str(), ".") == 0 || strcasecmp(name.c_str(), "..") == 0 ||
            strcasecmp(name.c_str(), "Vorlant.app") == 0)
            continue;
        std::string path = std::string(directory) + "/" + name;
        if (!hasScriptName(name)) {
            if (hasScriptNameAnyCase(name)) scan.wrongCase.push_back(name);
            std::vector<std::string> inner;
            PlatformFileKind kind = platform_file_kind(path.c_str());
            bool realFile = kind != PLATFORM_MISSING && kind != PLATFORM_DIRECTORY;   // never opened as a folder
            if (!realFile && arc_list(path.c_str(), inner))
                for (const std::string& n : inner)
                    if (hasScriptNameAnyCase(n)) {
                        scan.subfolders.push_back(name);
                        break;
                    }
            continue;
        }
        long size = 0;
        std::unique_ptr<char[]> text(loadFile(path.c_str(), &size));
        scan.read.push_back(name);
        parseScript(text.get(), path.c_str(), size);
    }
}

namespace {
std::string scriptSearchCause();
}  // namespace

void setScriptSearchNote(const std::string& note) { searchNote = note; }

std::string scriptSearchReport() {
    const ScriptScan& scan = lastScan;
    if (!scan.scanned) return "";
    if (!searchNote.empty()) return ": " + searchNote + scriptSearchCause();
    return scriptSearchCause();
}

namespace {

// The cause proper: what the scan found, from ": " on.
std::string scriptSearchCause() {
    const ScriptScan& scan = lastScan;
    std::string folder = absolute(scan.directory);
    std::string archive = isDirectoryPath(scan.directory) ? "" : archiveFor(scan.directory);
    std::string where = archive.empty() ? "folder '" + folder + "'" : "archive '" + absolute(archive) + "'";
    bool inArchive = !archive.empty();
    std::string out;
    if (!scan.listed) {
        if (!scan.listError.empty()) return ": the " + scan.listError;
        std::string parent = platform_working_directory();
        out = ": there is no folder '" + folder + "' and no archive data.zip (or .ZIP, .dat, .DAT) beside it";
        // Given DIR/data (or a folder of scripts) instead of DIR.
        std::vector<std::string> here;
        bool scriptsHere = false;
        if (arc_list(".", here))
            for (const std::string& n : here)
                scriptsHere = scriptsHere || (hasScriptNameAnyCase(n) && isRegularPath(n));
        if (scriptsHere)
            out += "; '" + parent + "' holds the scripts itself: give the engine the folder that contains data/";
        else
            out += "; give the engine the demo's folder, the one that contains data/ (or data.zip)";
        return out;
    }
    if (scan.read.empty()) {
        out = (inArchive ? ": no .spo script in archive '" : ": no .spo script in folder '") +
              (inArchive ? absolute(archive) : folder) + "'";
    } else {
        out = ": none of the " + std::to_string(scan.read.size()) + " script(s) read from " + where + " (" +
              joinNames(scan.read) + ") has a [loading] section";
    }
    if (!scan.wrongCase.empty())
        out += "; not read: " + joinNames(scan.wrongCase) + " (script names must contain '.spo' in lower case)";
    if (!scan.subfolders.empty()) {
        out += "; scripts sit one level down in " + joinNames(scan.subfolders);
        if (!archive.empty())
            out += ": the archive's members must not sit under a folder; make it from inside that folder "
                   "(cd data && zip -r ../data.zip .)";
        else
            out += ": move them up into " + where;
    }
    return out;
}

}  // namespace

char* loadFile(const char* path, long* size) {
    // Checked before fopen: opening a named pipe would block until someone wrote to it.
    arc_refuse_special(path, "loadFile: File error");
    FILE* f = platform_fopen(path, "rb");
    if (!f) {
        // Not a plain file as written: the archive layer also finds members of
        // an archive standing in for the directory, and other letter cases.
        std::vector<unsigned char> data;
        if (!arc_read_file(path, data)) {
            if (*arc_error()) fatalError("loadFile: File error: '%s': %s", path, arc_error());
            fatalError("loadFile: File error: '%s'", path);
        }
        char* buffer = new (std::nothrow) char[data.size() + 1];
        if (!buffer) fatalError("loadFile: Memory error");
        if (!data.empty()) memcpy(buffer, data.data(), data.size());
        buffer[data.size()] = 0;
        if (size) *size = (long)data.size();
        return buffer;
    }
    long long fileSize = platform_fd_size(fileno(f));
    if (platform_fd_kind(fileno(f)) != PLATFORM_FILE || fileSize < 0) {
        fclose(f);
        fatalError("loadFile: File error: '%s'", path);
    }
    long length = (long)fileSize;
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
