#include "kernel/messages.h"

#include "kernel/kernel.h"
#include "kernel/section.h"
#include "kernel/startup.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <syslog.h>

namespace {

enum { MESSAGE_BUFFER = 1024 };

std::string lastBoxText;
bool haveBoxText = false;
int boxCount = 0;
void (*fatalHook)(const char* text) = nullptr;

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

void debuggerOutput(const char* text) {
    static bool opened = false;
    if (!opened) {
        openlog("vorlant", LOG_NDELAY | LOG_PID, LOG_USER);
        opened = true;
    }
    syslog(LOG_DEBUG, "%s", text);
}

void printBanner() {
    printf("\n%s", "============================================================\n");
}

void fatalError(const char* format, ...) {
    char buffer[MESSAGE_BUFFER];
    va_list args;
    va_start(args, format);
    formatInto(buffer, format, args);
    va_end(args);
    fatalText(buffer);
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
    // tools and users match on.
    fatalError("%s (%d, %f -> %f): %s%s", name, layer, start, end, buffer, sectionOrigin(s));
}

void scriptError(const char* message, const char* file, int line) {
    fatalError("%s (file '%s', line %d)", message, file ? file : "", line);
}

void scriptWarning(const char* message, const char* file, int line) {
    char buffer[MESSAGE_BUFFER];
    snprintf(buffer, sizeof buffer, "%s (file '%s', line %d)", message, file ? file : "", line);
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
    (void)caption;
    if (haveBoxText && lastBoxText == text) return;
    // No modal box here: the text is already on standard error.
    lastBoxText = text;
    haveBoxText = true;
    boxCount++;
}

int messageBoxCount() { return boxCount; }
const char* lastMessageBoxText() { return haveBoxText ? lastBoxText.c_str() : ""; }
