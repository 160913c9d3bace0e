/* cmake/win_console_main.c: main() for the console tools on Windows.
 *
 * SDL.h renames a program's main() to SDL_main(); libSDLmain's WinMain would call
 * it after sending standard output and error to files beside the program, which
 * is right for vorlant.exe and wrong for a tool whose output belongs in the
 * console. The tools link this in a static library ahead of libSDLmain: the
 * linker takes it only when the tool has no main() of its own.
 */
extern int SDL_main(int argc, char *argv[]);

int main(int argc, char *argv[])
{
    return SDL_main(argc, argv);
}
