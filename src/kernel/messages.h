// Reporting: fatal errors, warnings and traces.
//
// Every text is formatted into a 1024-byte buffer first (at most 1023
// characters are kept). Fatal forms end the process with exit code 1.
#pragma once

#define VORLANT_PRINTF(a, b) __attribute__((format(printf, a, b)))

[[noreturn]] void fatalError(const char* format, ...) VORLANT_PRINTF(1, 2);
void warning(const char* format, ...) VORLANT_PRINTF(1, 2);
void trace(const char* format, ...) VORLANT_PRINTF(1, 2);
// Prefixes the current section's type name, layer, start and end.
[[noreturn]] void sectionError(const char* format, ...) VORLANT_PRINTF(1, 2);
[[noreturn]] void scriptError(const char* message, const char* file, int line);
// A script line the engine reads past: "Warning: %s (file '%s', line %d)" on
// standard error whatever `debug` says (a script mistake must not go unseen).
void scriptWarning(const char* message, const char* file, int line);
// "Warning: %s" on standard error whatever `debug` says: for what the user
// must see in any run (a frame that takes seconds, a recording without end,
// frames smaller than the window).
void notice(const char* format, ...) VORLANT_PRINTF(1, 2);
// For harnesses that must outlive a fatal error (fuzzers): when a hook is set
// it receives the formatted text before anything is reported, and is expected
// not to return (it unwinds or jumps out). Null restores the normal exit.
void setFatalHook(void (*hook)(const char* text));
// There is no modal box on this platform: standard error already carries the
// text. The last text is kept so an immediate repeat is suppressed.
void showMessageBox(const char* caption, const char* text);

// The debugger channel goes to the system log (identity "vorlant").
void debuggerOutput(const char* text);

// The line of 60 '=' printed around debug blocks, with the format "\n%s".
void printBanner();

// For tests: number of boxes shown and the last text (empty when none).
int messageBoxCount();
const char* lastMessageBoxText();
