// The life of the process: defaults, start-up and shutdown.
#pragma once

// The window caption when no script sets demo_name.
constexpr const char* DEFAULT_DEMO_NAME = "Drelka Visuals Engine";
void setKernelDefaults();
void engineInit();
// Safe at any point after the defaults are set, whatever is open so far.
void engineClose();
// Everything before the first frame: arguments, defaults, the window, the
// sound and loading every section.
void engineStart(int argc, char** argv);
// The program: returns the exit code of a normal end.
int engineMain(int argc, char** argv);
// The program's own directory from its path: up to the last '/', else ".".
const char* programDirectory(const char* programPath, char* out, int size);
