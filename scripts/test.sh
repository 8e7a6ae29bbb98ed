#!/usr/bin/env bash
# Builds everything and runs every test: a plain build (and the Python
# module built by pip for each interpreter found), a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, the 32-bit Windows build
# (legendkit.dll, clntool.exe and the tests) run under Wine, then the fuzz
# targets built with clang, replaying their seed corpus and regression
# inputs and running each for a short, fixed number of executions.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-deps.sh"
jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "== plain build" >&2
cmake -S "$root" -B "$root/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/test" -j"$jobs"
ctest --test-dir "$root/build/test" -j"$jobs" --output-on-failure --timeout 300

echo "== Python module through pip, for each interpreter" >&2
"$root/scripts/test-pip.sh" "$root/build/test/tools/clntool"

echo "== sanitizer build" >&2
cmake -S "$root" -B "$root/build/asan" -DCMAKE_BUILD_TYPE=Debug -DLEGENDKIT_SANITIZE=ON \
      -DLEGENDKIT_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$root/build/asan" -j"$jobs"
ctest --test-dir "$root/build/asan" -j"$jobs" --output-on-failure --timeout 600

echo "== Windows build (legendkit.dll), tests under Wine" >&2
# Headless: message boxes answer their default button at once. The Wine
# prefix and the locales live in the build tree; the prefix's server is
# ended on the way out, and no other.
win="$root/build/win32"
unset DISPLAY WAYLAND_DISPLAY
trap 'WINEPREFIX="$win/wineprefix" wineserver -k >/dev/null 2>&1 || true' EXIT
cmake -S "$root" -B "$win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DLEGENDKIT_BUILD_BENCHMARKS=OFF \
      -DLEGENDKIT_POSIX_CLNTOOL="$root/build/test/tools/clntool" >/dev/null
cmake --build "$win" -j"$jobs"
ctest --test-dir "$win" -j"$jobs" --output-on-failure --timeout 300

echo "== fuzz targets" >&2
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DLEGENDKIT_BUILD_FUZZERS=ON >/dev/null
cmake --build "$root/build/fuzz" -j"$jobs"
ctest --test-dir "$root/build/fuzz" -j"$jobs" --output-on-failure --timeout 600
