/* tests/windows/sdl_probe.c: the Wine stage's first check, without the engine.
 *
 * A GUI program linked like vorlant.exe (libSDLmain's WinMain, SDL 1.2, WGL):
 * it writes one line to standard output and one to standard error (which SDL's
 * start-up code sends to stdout.txt / stderr.txt beside the program), opens a
 * 64x64 OpenGL window, clears it to red and reads the pixel back, and sends a
 * line to the debugger channel. With the argument "box" it then shows a
 * message box captioned "Probe Box" and waits until it is closed.
 * Exit code 0 when the pixel is red.
 */
#include <windows.h>
#include <SDL.h>
#include <GL/gl.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char *argv[])
{
    unsigned char pixel[4] = {0, 0, 0, 0};
    printf("probe: standard output\n");
    fprintf(stderr, "probe: standard error\n");
    if (SDL_Init(SDL_INIT_VIDEO) != 0 || !SDL_SetVideoMode(64, 64, 32, SDL_OPENGL)) {
        fprintf(stderr, "probe: no OpenGL window: %s\n", SDL_GetError());
        return 2;
    }
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
    glReadPixels(32, 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    printf("probe: GL_RENDERER %s, GL_VERSION %s, pixel %d %d %d\n", (const char *)glGetString(GL_RENDERER),
           (const char *)glGetString(GL_VERSION), pixel[0], pixel[1], pixel[2]);
    OutputDebugStringA("probe: debugger channel\n");
    if (argc > 1 && strcmp(argv[1], "box") == 0)
        MessageBoxA(NULL, "probe: message box text", "Probe Box", MB_OK | MB_ICONERROR);
    SDL_Quit();
    return pixel[0] == 255 && pixel[1] == 0 && pixel[2] == 0 ? 0 : 1;
}
