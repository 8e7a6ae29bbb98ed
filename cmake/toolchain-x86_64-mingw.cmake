# Cross-compiling legendkit for 64-bit Windows with Debian's MinGW-w64.
#
#   cmake -S . -B build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-mingw.cmake
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LEGENDKIT_MINGW_PREFIX x86_64-w64-mingw32)
set(LEGENDKIT_WINEARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
