// kernel/main.cpp: the program entry point of vorlant
// Owns:     the command-line switches --help and --version, the buffering of
//           standard output, the handling of interrupts (SIGINT and SIGTERM;
//           Ctrl-C, Ctrl-Break and the console closed on Windows)
// Not here: the start-up sequence itself (kernel/startup.cpp)
//
// Ctrl-C and SIGTERM ask the main loop to quit, as closing the window does;
// the engine then ends normally with exit code 0. A frame can take much
// longer than a user waits (a section that draws for minutes): when the main
// loop has not taken the quit SIGNAL_GRACE_MS after the signal, or a second
// signal comes, the process ends at once, killed by that signal. Once the
// loop has ended, the shutdown gets CLOSE_GRACE_MS more to close the window
// and the sound.

#include "kernel/kernel.h"
#include "kernel/startup.h"
#include "kernel/version.h"

#include "platform/platform.h"

#include <SDL/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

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

// ---- constants ----

namespace {

enum { SIGNAL_GRACE_MS = 1500, CLOSE_GRACE_MS = 5000 };

const char* const usageText =
    "usage: vorlant [DIR [OPTIONS]]\n"
    "Plays the demo in DIR: its scripts in DIR/data (or in the archive DIR/data.zip)\n"
    "and the files they name. Without DIR the demo lies in the program's own folder.\n"
    "Everything else is set by configuration lines in the scripts (docs/scripts.md).\n"
    "\n"
    "  -h, --help   shows this text\n"
    "  --version    prints the version\n"
    "\n"
    "Options after DIR (docs/running.md):\n"
    "  --record             records the demo (as the script line record 1)\n"
    "  --record-fps F       frames per second of the recording\n"
    "  --size WxH           window size\n"
    "  --frames N           stops recording after N frames\n"
    "  --raw-frames PATH    writes raw RGB frames to PATH (a pipe) instead of TGA files\n"
    "  --audio-out PATH     writes the recorded sound to PATH instead of video/audio.wav\n"
    "  --slave-port N       listens on TCP port N in slave mode instead of 28000\n"
    "\n"
    "Ctrl-C or SIGTERM ends the engine after the current frame (exit code 0); a\n"
    "frame still running 1.5 s later is cut short and the process ends by the signal.\n"
    "Exit codes: 0 normal end (also Escape, the window closed, an interrupt),\n"
    "1 fatal error (the message is on standard error), 2 wrong command line.\n";

// ---- static helpers ----

// Runs on a thread of its own at the first interrupt: asks the main loop to
// quit (SDL's queue takes events from any thread; before SDL runs the push
// just fails) and ends the process when the main loop has not finished in time.
void onInterrupt() {
    SDL_Event quit;
    memset(&quit, 0, sizeof quit);
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    std::this_thread::sleep_for(std::chrono::milliseconds(SIGNAL_GRACE_MS));
    // The loop sets the flag when it takes the quit and draws no frame after it.
    if (__atomic_load_n(&dkernel.quitRequested, __ATOMIC_RELAXED))
        std::this_thread::sleep_for(std::chrono::milliseconds(CLOSE_GRACE_MS));
    platform_end_by_interrupt();
}

}  // namespace

// ---- public ----

int main(int argc, char** argv) {
    platform_utf8_arguments(argc, argv);
    // Traces and diagnostics reach a pipe or a file line by line, as they
    // reach a terminal, instead of all at exit (on Windows: stdout.txt and
    // stderr.txt beside the program, as SDL's own start-up code makes them).
    platform_setup_standard_streams();
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
            fputs(usageText, stdout);
            return 0;
        }
        if (!strcmp(argv[i], "--version")) {
            printVersion("vorlant");
            return 0;
        }
    }
    // The first argument is the demo folder; the options that follow it
    // belong to the modules that read them.
    if (argc > 1 && argv[1][0] == '-') {
        fprintf(stderr, "vorlant: '%s' is not a demo folder (write ./%s for a folder of that name)\n%s", argv[1],
                argv[1], usageText);
        return 2;
    }
    // Installed before SDL starts: SDL then keeps these handlers instead of its own.
    platform_catch_interrupts(onInterrupt);
    return engineMain(argc, argv);
}
