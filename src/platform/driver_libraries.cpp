// platform/driver_libraries.cpp: keeps the OpenGL driver mapped until the process ends
// Owns:     nothing but the pins (sanitizer builds only; elsewhere both calls do nothing)
// Not here: the window and context (graphics/video.cpp, SDL)
//
// Closing the X display (SDL_Quit) makes the GLX vendor library close the DRI
// driver, and with it LLVM. Allocations they keep for the life of the process
// then point into unmapped code: the leak check shows them as "<unknown
// module>", where no suppression can name them, and whether they show at all
// depends on the timing of the driver's threads. Sanitizer builds therefore
// load the driver once at start-up with RTLD_NODELETE, before any window: every
// later open and close only counts references, the driver stays mapped, and
// its lifelong allocations carry its module name, which tests/lsan.supp
// suppresses by name (swrast_dri, libLLVM, libGLX). Our own leaks keep their
// frames in our code and are still reported.

#include "platform/driver_libraries.h"

#if defined(__SANITIZE_ADDRESS__)
#define VORLANT_PIN_DRIVERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORLANT_PIN_DRIVERS 1
#endif
#endif

#ifdef VORLANT_PIN_DRIVERS
// Sanitizer builds exist on Linux only.
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <string>

namespace {

const int PIN_FLAGS = RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE;   // as the loader opens them, never unloaded

int pin(struct dl_phdr_info* info, size_t, void*) {
    const char* name = info->dlpi_name;
    if (name && (strstr(name, "_dri.so") || strstr(name, "libGLX_mesa") || strstr(name, "libLLVM")))
        dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return 0;
}

// The folder of a loaded library ("" when unknown).
std::string folderOf(void* handle) {
    struct link_map* map = nullptr;
    if (!handle || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return "";
    std::string path = map->l_name;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// The software driver that Xvfb's GLX uses: LIBGL_DRIVERS_PATH first, then
// the driver folder beside the vendor library (<libdir>/dri).
void pinDriverAtStart() {
    void* vendor = dlopen("libGLX_mesa.so.0", PIN_FLAGS);
    std::string folders;
    if (const char* given = getenv("LIBGL_DRIVERS_PATH")) folders = std::string(given) + ":";
    std::string beside = folderOf(vendor);
    if (!beside.empty()) folders += beside + "/dri";
    size_t from = 0;
    while (from <= folders.size()) {
        size_t to = folders.find(':', from);
        if (to == std::string::npos) to = folders.size();
        std::string folder = folders.substr(from, to - from);
        from = to + 1;
        if (!folder.empty() && dlopen((folder + "/swrast_dri.so").c_str(), PIN_FLAGS)) break;
    }
}

}  // namespace

// Runs before main, in every program linked with the engine (the link names
// this symbol, so the object is always included).
extern "C" __attribute__((constructor)) void vorlant_pin_driver_libraries() { pinDriverAtStart(); }

void keepDriverLibrariesLoaded() { dl_iterate_phdr(pin, nullptr); }
#else
void keepDriverLibrariesLoaded() {}
#endif
