# What the two MinGW-w64 toolchain files share; each sets
# LEGENDKIT_MINGW_PREFIX (the compilers' prefix), CMAKE_SYSTEM_PROCESSOR and
# LEGENDKIT_WINEARCH (win32 or win64) and includes this file.
#
# The posix thread model compilers are used: the win32 thread model ones
# of GCC 12 have no std::mutex. Test programs run under Wine through the
# cross-compiling emulator, so ctest and gtest_discover_tests work as on
# the host.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${LEGENDKIT_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LEGENDKIT_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${LEGENDKIT_MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${LEGENDKIT_MINGW_PREFIX}-dlltool CACHE FILEPATH "dlltool")
set(CMAKE_OBJDUMP ${LEGENDKIT_MINGW_PREFIX}-objdump CACHE FILEPATH "objdump")

set(CMAKE_FIND_ROOT_PATH /usr/${LEGENDKIT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine runs in a prefix of its own inside the build tree (made when the
# build is configured, see cmake/windows.cmake), never the user's ~/.wine;
# a 64-bit prefix for the 64-bit build. WINEDEBUG keeps the module errors:
# without them a missing DLL only shows as exit status 53. Wine takes its
# ANSI code page from the Unix locale, and only from one that exists: the
# tests' locales (C.UTF-8 for 1252, zh_CN.UTF-8 for 936) are built into the
# build tree too (LOCPATH).
find_program(LEGENDKIT_WINE wine)
if(LEGENDKIT_WINE)
  set(LEGENDKIT_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(LEGENDKIT_LOCPATH ${CMAKE_BINARY_DIR}/locales)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${LEGENDKIT_WINEPREFIX}
      WINEARCH=${LEGENDKIT_WINEARCH} WINEDEBUG=-all,err+module LOCPATH=${LEGENDKIT_LOCPATH}
      DISPLAY= WAYLAND_DISPLAY= ${LEGENDKIT_WINE})
endif()
