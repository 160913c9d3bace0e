#include "kernel/startup.h"

#if defined(__SANITIZE_ADDRESS__)
#define VORLANT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORLANT_ASAN 1
#endif
#endif

#ifdef VORLANT_ASAN
// Sanitizer builds of the program itself skip the exit-time leak check: the
// OpenGL driver's worker threads are still alive when it runs, and stopping
// them for the scan crashes the checker now and then. The test programs keep
// the check for everything they run in-process.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

int main(int argc, char** argv) { return engineMain(argc, argv); }
