#include "kernel/messages.h"

#include "kernel/kernel.h"
#include "kernel/section.h"
#include "kernel/startup.h"
#include "platform/platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum { MESSAGE_BUFFER = 1024 };

std::string lastBoxText;
bool haveBoxText = false;
int boxCount = 0;
void (*fatalHook)(const char* text) = nullptr;

// written by: setLoadSection, pushLoadDetail, popLoadDetail / read by: fatalError
const Section* loadSection = nullptr;
std::string loadDetails[4];   // innermost last; deeper details are counted, not kept
int loadDetailDepth = 0;

void formatInto(char* buffer, const char* format, va_list args) {
    vsnprintf(buffer, MESSAGE_BUFFER, format, args);
}

[[noreturn]] void fatalText(const char* text) {
    if (fatalHook) fatalHook(text);
    if (!dkernel.debug) engineClose();
    fprintf(stderr, "Error: %s\n", text);
    fflush(stderr);
    showMessageBox("Engine Error", text);
    std::string line = std::string("VORLANT ERROR: ") + text + "\n";
    debuggerOutput(line.c_str());
    fflush(stdout);
    _Exit(1);
}

}  // namespace

void setFatalHook(void (*hook)(const char* text)) { fatalHook = hook; }

void debuggerOutput(const char* text) { platform_debugger_output(text); }

void printBanner() {
    printf("\n%s", "============================================================\n");
}

void fatalError(const char* format, ...) {
    char buffer[MESSAGE_BUFFER];
    va_list args;
    va_start(args, format);
    formatInto(buffer, format, args);
    va_end(args);
    {
        // Every string is gone before fatalText: a harness hook may jump out of it.
        std::string context = loadContext();
        if (!context.empty()) {
            // Before the line ends a text may close with.
            std::string text = buffer;
            size_t end = text.find_last_not_of("\r\n") + 1;
            text.insert(end, context);
            snprintf(buffer, MESSAGE_BUFFER, "%s", text.c_str());
        }
    }
    fatalText(buffer);
}

// ---- public: load context ----

const Section* setLoadSection(const Section* s) {
    const Section* previous = loadSection;
    if (!previous) loadDetailDepth = 0;
    loadSection = s;
    return previous;
}

void pushLoadDetail(const char* text) {
    if (loadDetailDepth < (int)(sizeof loadDetails / sizeof loadDetails[0])) loadDetails[loadDetailDepth] = text;
    loadDetailDepth++;
}

void popLoadDetail() {
    if (loadDetailDepth > 0) loadDetailDepth--;
}

std::string loadContext() {
    const Section* s = loadSection;
    if (!s) return "";
    std::string out = " (";
    int kept = (int)(sizeof loadDetails / sizeof loadDetails[0]);
    for (int i = loadDetailDepth - 1; i >= 0; i--)
        if (i < kept) out += loadDetails[i] + ", ";
    // A section from network text: the request that sent it names it.
    if (!s->file || !s->file[0]) return out.size() > 2 ? out.substr(0, out.size() - 2) + ")" : "";
    out += "section ";
    out += s->type >= 0 && s->type < SECTION_TYPE_COUNT ? sectionTypes[s->type].name : "?";
    if (s->id[0]) out += std::string(" '") + s->id + "'";
    return out + ", file '" + s->file + "', line " + std::to_string(s->line) + ")";
}

void warning(const char* format, ...) {
    char buffer[MESSAGE_BUFFER];
    va_list args;
    va_start(args, format);
    formatInto(buffer, format, args);
    va_end(args);
    if (dkernel.debug) fprintf(stderr, "Warning: second %.2f, message '%s'\n", dkernel.demoTime, buffer);
    std::string line = std::string("Engine Warning: ") + buffer + "\n";
    debuggerOutput(line.c_str());
}

void trace(const char* format, ...) {
    char buffer[MESSAGE_BUFFER];
    va_list args;
    va_start(args, format);
    formatInto(buffer, format, args);
    va_end(args);
    if (dkernel.slave) fprintf(stdout, "Trace: %s\n", buffer);
    std::string line = std::string("Engine Kernel Trace: ") + buffer;
    size_t n = strlen(buffer);
    if (n > 0 && buffer[n - 1] != '\n') line += "\n";
    debuggerOutput(line.c_str());
}

void sectionError(const char* format, ...) {
    char buffer[MESSAGE_BUFFER];
    va_list args;
    va_start(args, format);
    formatInto(buffer, format, args);
    va_end(args);
    const Section* s = dkernel.current;
    const char* name = "(none)";
    int layer = 0;
    float start = 0, end = 0;
    if (s) {
        if (s->type >= 0 && s->type < SECTION_TYPE_COUNT) name = sectionTypes[s->type].name;
        layer = s->layer;
        start = s->start;
        end = s->end;
    }
    // Where the section came from goes after the type's own text, which
    // tools and users match on; it names the section, so the load context
    // adds only its details (a model's texture).
    char text[MESSAGE_BUFFER];
    {
        // Every string is gone before fatalText: a harness hook may jump out of it.
        std::string details;
        if (loadSection == s && s) {
            int kept = (int)(sizeof loadDetails / sizeof loadDetails[0]);
            for (int i = loadDetailDepth - 1; i >= 0; i--)
                if (i < kept) details += " (" + loadDetails[i] + ")";
        }
        snprintf(text, sizeof text, "%s (%d, %f -> %f): ", name, layer, start, end);
        std::string full = text + std::string(buffer) + details + sectionOrigin(s);
        snprintf(text, sizeof text, "%s", full.c_str());
    }
    fatalText(text);
}

void scriptError(const char* message, const char* file, int line) {
    fatalError("%s (file '%s', line %d)", message, file ? file : "", line);
}

void scriptWarning(const char* message, const char* file, int line) {
    char buffer[MESSAGE_BUFFER];
    if (line > 0) snprintf(buffer, sizeof buffer, "%s (file '%s', line %d)", message, file ? file : "", line);
    else snprintf(buffer, sizeof buffer, "%s (file '%s')", message, file ? file : "");
    fprintf(stderr, "Warning: %s\n", buffer);
    fflush(stderr);
    std::string text = std::string("Engine Warning: ") + buffer + "\n";
    debuggerOutput(text.c_str());
}

void notice(const char* format, ...) {
    char buffer[MESSAGE_BUFFER];
    va_list args;
    va_start(args, format);
    formatInto(buffer, format, args);
    va_end(args);
    fprintf(stderr, "Warning: %s\n", buffer);
    fflush(stderr);
    std::string text = std::string("Engine Warning: ") + buffer + "\n";
    debuggerOutput(text.c_str());
}

void showMessageBox(const char* caption, const char* text) {
    if (haveBoxText && lastBoxText == text) return;
    // Modal with one OK button and no owner window, where the system has one
    // (Windows); elsewhere the text is already on standard error.
    platform_message_box(caption, text);
    lastBoxText = text;
    haveBoxText = true;
    boxCount++;
}

int messageBoxCount() { return boxCount; }
const char* lastMessageBoxText() { return haveBoxText ? lastBoxText.c_str() : ""; }
