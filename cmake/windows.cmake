# cmake/windows.cmake: what the Windows x64 build (cmake/mingw-w64.cmake) adds to the
# targets of CMakeLists.txt. Included at the end of it when WIN32.
#
# - vorlant.exe is a GUI program: SDL's start-up code (libSDLmain's WinMain) sends
#   standard output and error to stdout.txt / stderr.txt beside it, and no console
#   window opens when it is double-clicked.
# - The tools are console programs with a main() of their own: their output
#   belongs in the console, so SDL's start-up code is kept out of them.
# - The C++ runtime is linked statically; the libraries' DLLs are copied beside the
#   programs by scripts/windows.

set(CMAKE_EXECUTABLE_SUFFIX .exe)
add_link_options(-static-libgcc -static-libstdc++)

target_link_libraries(vorlant_engine PUBLIC ws2_32 iphlpapi winmm)

# sdl.pc's -Dmain=SDL_main would rename every program's main(), also in the
# tools that never include SDL.h (where the renamed main() is a C++ function
# nothing calls). Only the engine's entry point is renamed: SDL's WinMain
# (libSDLmain, which libmingw32's main() calls) runs it.
# (SDL_image.pc requires sdl, so its target carries the flag too.)
foreach(sdl_target PkgConfig::SDL PkgConfig::SDLIMAGE)
  get_target_property(sdl_options ${sdl_target} INTERFACE_COMPILE_OPTIONS)
  list(REMOVE_ITEM sdl_options "-Dmain=SDL_main")
  set_target_properties(${sdl_target} PROPERTIES INTERFACE_COMPILE_OPTIONS "${sdl_options}")
endforeach()
target_compile_definitions(vorlant PRIVATE main=SDL_main)
find_library(SDLMAIN_LIBRARY SDLmain REQUIRED)
target_link_libraries(vorlant PRIVATE mingw32 ${SDLMAIN_LIBRARY})
target_link_options(vorlant PRIVATE -mwindows)

foreach(tool ${TOOL_SOURCES})
  get_filename_component(name ${tool} NAME_WE)
  if(TARGET vorlant-${name})
    target_link_options(vorlant-${name} PRIVATE -mconsole)
  endif()
endforeach()
if(TARGET archive_table)
  target_link_options(archive_table PRIVATE -mconsole)
endif()

if(TARGET vorlant-studio)
  target_link_libraries(vorlant-studio PRIVATE ws2_32)
  target_link_options(vorlant-studio PRIVATE -mconsole)
endif()
