# cmake/windows.cmake: what the Windows x64 build (cmake/mingw-w64.cmake) adds to the
# targets of CMakeLists.txt. Included at the end of it when WIN32.
#
# - vorlant.exe is a GUI program: SDL's start-up code (libSDLmain's WinMain) sends
#   standard output and error to stdout.txt / stderr.txt beside it, and no console
#   window opens when it is double-clicked.
# - The tools are console programs. Those that include SDL.h (which renames main()
#   to SDL_main()) get their main() from cmake/win_console_main.c, so that
#   libSDLmain's WinMain, which redirects the output, is never used by them.
# - The C++ runtime is linked statically; the libraries' DLLs are copied beside the
#   programs by scripts/windows.

set(CMAKE_EXECUTABLE_SUFFIX .exe)
add_link_options(-static-libgcc -static-libstdc++)

target_link_libraries(vorlant_engine PUBLIC ws2_32 iphlpapi winmm)

# sdl.pc names libmingw32, libSDLmain and -mwindows only for static linking, and
# its -Dmain=SDL_main renames every program's main(): the engine takes SDL's
# WinMain (libmingw32's main() calls it), the tools the console main() below.
find_library(SDLMAIN_LIBRARY SDLmain REQUIRED)
target_link_libraries(vorlant PRIVATE mingw32 ${SDLMAIN_LIBRARY})
target_link_options(vorlant PRIVATE -mwindows)
add_library(vorlant_console_main STATIC ${CMAKE_SOURCE_DIR}/cmake/win_console_main.c)
foreach(tool ${TOOL_SOURCES})
  get_filename_component(name ${tool} NAME_WE)
  if(TARGET vorlant-${name})
    target_link_libraries(vorlant-${name} PRIVATE vorlant_console_main)
    target_link_options(vorlant-${name} PRIVATE -mconsole)
  endif()
endforeach()

if(TARGET vorlant-studio)
  target_link_libraries(vorlant-studio PRIVATE ws2_32)
  target_link_options(vorlant-studio PRIVATE -mconsole)
endif()
