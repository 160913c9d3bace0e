// Reporting: fatal errors, warnings and traces.
//
// Every text is formatted into a 1024-byte buffer first (at most 1023
// characters are kept). Fatal forms end the process with exit code 1.
#pragma once

#include <string>

#ifdef __MINGW_PRINTF_FORMAT
// mingw-w64's own printf (C99 forms such as %zu), not the system's older one.
#define VORLANT_PRINTF(a, b) __attribute__((format(__MINGW_PRINTF_FORMAT, a, b)))
#else
#define VORLANT_PRINTF(a, b) __attribute__((format(printf, a, b)))
#endif

[[noreturn]] void fatalError(const char* format, ...) VORLANT_PRINTF(1, 2);
void warning(const char* format, ...) VORLANT_PRINTF(1, 2);
void trace(const char* format, ...) VORLANT_PRINTF(1, 2);
// Prefixes the current section's type name, layer, start and end.
[[noreturn]] void sectionError(const char* format, ...) VORLANT_PRINTF(1, 2);
[[noreturn]] void scriptError(const char* message, const char* file, int line);
// A script line the engine reads past: "Warning: %s (file '%s', line %d)" on
// standard error whatever `debug` says (a script mistake must not go unseen).
// A line of 0 or less names the file alone (a script that is not read).
void scriptWarning(const char* message, const char* file, int line);
// "Warning: %s" on standard error whatever `debug` says: for what the user
// must see in any run (a frame that takes seconds, a recording without end,
// frames smaller than the window).
void notice(const char* format, ...) VORLANT_PRINTF(1, 2);

// ---- load context ----
// While a section's files load, fatal errors name it after their own text:
//   Error loading 'data/m/jeep.jpg' (texture of 'data/m/jeep.3ds', section objectShader 'jeep',
//   file './data/20_jeep.spo', line 64)
// setLoadSection returns the section set before, which the caller sets back
// afterwards (nullptr when none). Details (what names the file being loaded)
// are pushed and popped in pairs inside it; a new outermost section drops any
// left over by a fatal error that a harness jumped out of.
struct Section;
const Section* setLoadSection(const Section* s);
void pushLoadDetail(const char* text);
void popLoadDetail();
// The context as appended (before any line end the text closes with):
// " (detail, ..., section type 'id', file 'f', line n)"; for a section from
// network text, which the request names, only the details; "" when none.
std::string loadContext();

// For harnesses that must outlive a fatal error (fuzzers): when a hook is set
// it receives the formatted text before anything is reported, and is expected
// not to return (it unwinds or jumps out). Null restores the normal exit.
void setFatalHook(void (*hook)(const char* text));
// A modal box with an OK button on Windows; Linux has none (standard error
// already carries the text). The last text is kept so an immediate repeat is
// suppressed.
void showMessageBox(const char* caption, const char* text);

// The debugger channel: OutputDebugStringA on Windows, the system log
// (identity "vorlant") on Linux.
void debuggerOutput(const char* text);

// The line of 60 '=' printed around debug blocks, with the format "\n%s".
void printBanner();

// For tests: number of boxes shown and the last text (empty when none).
int messageBoxCount();
const char* lastMessageBoxText();
