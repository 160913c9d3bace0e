// lsan_canary: leaks on purpose after opening and closing an OpenGL window, as
// the test programs do. scripts/test runs it in the sanitizer stage with the
// suppressions the tests use and requires the leak check to fail on it, naming
// the leak below: suppressing the driver's lifelong allocations must never
// hide one of ours. Built in the sanitizer build only; not a test program.

#include <GL/gl.h>
#include <SDL/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void* volatile holder;

__attribute__((noinline)) void leakOnPurpose() {
    void* block = malloc(4242);
    memset(block, 1, 4242);
    holder = block;
    holder = nullptr;   // the only reference is gone
}

bool drawOneFrame() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0 || !SDL_SetVideoMode(64, 48, 0, SDL_OPENGL)) {
        fprintf(stderr, "lsan_canary: no OpenGL window: %s\n", SDL_GetError());
        return false;
    }
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapBuffers();
    SDL_Quit();   // closes the display, and with it the driver
    return true;
}

}  // namespace

int main() {
    // Twice, as the test programs open and close windows test after test.
    if (!drawOneFrame() || !drawOneFrame()) return 3;
    leakOnPurpose();
    return 0;
}
