# cmake/mingw-w64.cmake: cross-compiles for Windows x64 with Debian's mingw-w64 (posix threads).
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DVORLANT_WIN_DEPS=<prefix>
#
# VORLANT_WIN_DEPS (or the environment variable of the same name) is the folder
# scripts/windows-deps filled with the cross-built libraries; pkg-config and
# find_package look there and in mingw's own folder, never in the Linux system.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VORLANT_WIN_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER   ${VORLANT_WIN_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VORLANT_WIN_HOST}-g++-posix)
set(CMAKE_RC_COMPILER  ${VORLANT_WIN_HOST}-windres)
set(CMAKE_AR           /usr/bin/${VORLANT_WIN_HOST}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       /usr/bin/${VORLANT_WIN_HOST}-ranlib CACHE FILEPATH "")

if(NOT VORLANT_WIN_DEPS AND DEFINED ENV{VORLANT_WIN_DEPS})
  set(VORLANT_WIN_DEPS $ENV{VORLANT_WIN_DEPS})
endif()
# try_compile projects see the same variable.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORLANT_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${VORLANT_WIN_HOST})
if(VORLANT_WIN_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${VORLANT_WIN_DEPS})
  list(APPEND CMAKE_PREFIX_PATH ${VORLANT_WIN_DEPS})
  set(ENV{PKG_CONFIG_LIBDIR} "${VORLANT_WIN_DEPS}/lib/pkgconfig:/usr/${VORLANT_WIN_HOST}/lib/pkgconfig")
else()
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/${VORLANT_WIN_HOST}/lib/pkgconfig")
endif()
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
