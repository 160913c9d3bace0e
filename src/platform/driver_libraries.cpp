/*
 * Under AddressSanitizer, walks every mapped shared object and re-opens each OpenGL driver object
 * with RTLD_NODELETE so it stays mapped; otherwise keepDriverLibrariesLoaded does nothing.
 */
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
#include <cstring>
#include <dlfcn.h>
#include <link.h>

namespace {
int pin(struct dl_phdr_info* info, size_t, void*) {
    const char* name = info->dlpi_name;
    // RTLD_NOLOAD only flags objects already mapped and never loads one; returning 0 continues the
    // walk.
    if (name && (strstr(name, "_dri.so") || strstr(name, "libGLX_mesa") || strstr(name, "libLLVM")))
        dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return 0;
}
}  // namespace

void keepDriverLibrariesLoaded() { dl_iterate_phdr(pin, nullptr); }
#else
void keepDriverLibrariesLoaded() {}
#endif
