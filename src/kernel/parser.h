// The script language: configuration lines and section blocks.
//
// A script line holds at most SCRIPT_LINE_LENGTH characters; a longer line is
// rejected with the script error "Line too long".
#pragma once
#include <string>

enum { SCRIPT_LINE_LENGTH = 255, VECTOR_RUN_LENGTH = 255 };

// Lists `directory` (or the archive standing in for it) in name order and
// parses every entry whose name contains ".spo".
void scanScripts(const char* directory);
// Parses one zero-terminated script text; `fileName` names it in script
// errors (empty or null for text that came over the network). With a
// `length`, a zero byte before it is the script error "NUL byte in script".
void parseScript(const char* text, const char* fileName, long length = -1);
// What the last scanScripts searched and found, as the cause appended to
// "Loading section not found" (": no .spo script in folder '...'" and the like).
std::string scriptSearchReport();
// A cause found before the scan (the folder given could not be entered),
// put at the start of the report's text.
void setScriptSearchNote(const std::string& note);
// Reads a file whole into a new zero-terminated buffer (free with delete[]).
// A plain file is read first; when there is none, the archive layer is asked.
char* loadFile(const char* path, long* size = nullptr);
// Reads up to `maximum` numbers into consecutive floats; returns the count.
int parseVector(const char* text, float* destination, int maximum);
// OpenGL enumerant of a blend factor or alpha function name (case ignored), or -1.
int findBlendFactor(const char* name);
int findAlphaFunction(const char* name);
