# Cross-compiling legendkit for 32-bit Windows with Debian's MinGW-w64.
#
#   cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(LEGENDKIT_MINGW_PREFIX i686-w64-mingw32)
set(LEGENDKIT_WINEARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
