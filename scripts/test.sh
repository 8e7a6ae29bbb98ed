#!/usr/bin/env bash
# Builds everything and runs every test: a plain build (then the Python
# module and the GDAL driver built without the tool, and the Python module
# built by pip for each interpreter found), a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, the 32-bit and the
# 64-bit Windows builds (legendkit.dll, clntool.exe and the tests) run under
# Wine, then the fuzz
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

echo "== Python module and GDAL driver without the tool (CLI11 hidden from CMake)" >&2
cmake -S "$root" -B "$root/build/no-tool" -DCMAKE_BUILD_TYPE=Release -DLEGENDKIT_BUILD_TOOLS=OFF \
      -DLEGENDKIT_BUILD_TESTS=OFF -DLEGENDKIT_BUILD_BENCHMARKS=OFF -DLEGENDKIT_BUILD_PYTHON=ON \
      -DLEGENDKIT_BUILD_GDAL=ON -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON --no-warn-unused-cli >/dev/null
cmake --build "$root/build/no-tool" -j"$jobs" --target legendkit_python ogr_CLN

echo "== Python module through pip, for each interpreter" >&2
"$root/scripts/test-pip.sh" "$root/build/test/tools/clntool"

echo "== Debian packages, built once, checked with lintian and installed in a throw-away root" >&2
"$root/scripts/test-deb.sh"

echo "== sanitizer build" >&2
cmake -S "$root" -B "$root/build/asan" -DCMAKE_BUILD_TYPE=Debug -DLEGENDKIT_SANITIZE=ON \
      -DLEGENDKIT_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$root/build/asan" -j"$jobs"
ctest --test-dir "$root/build/asan" -j"$jobs" --output-on-failure --timeout 600

echo "== Windows builds (legendkit.dll for 32-bit and 64-bit Windows), tests under Wine" >&2
# The README's commands for each width, run as they stand there (its
# ```sh windows-ARCH blocks), in parallel through the environment. The
# tree's cache is seeded first with what only CI compares against: the
# POSIX build's clntool and its legend written through the 39 exports. Each width builds GoogleTest and the suite once;
# the whole suite runs under both, because the Win32 backend, the layout
# and the calling convention differ between them. Headless: message boxes
# answer their default button at once. Each tree's Wine prefix is its own;
# their servers are ended on the way out, and no other.
unset DISPLAY WAYLAND_DISPLAY
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs" CTEST_PARALLEL_LEVEL="$jobs" CTEST_OUTPUT_ON_FAILURE=1
end_wine() {
  for tree in "$root/build/win32" "$root/build/win64"; do
    WINEPREFIX="$tree/wineprefix" wineserver -k >/dev/null 2>&1 || true
  done
}
trap end_wine EXIT
for arch in i686 x86_64; do
  case $arch in i686) tree="$root/build/win32" ;; x86_64) tree="$root/build/win64" ;; esac
  cmake -S "$root" -B "$tree" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$arch-mingw.cmake" \
        -DLEGENDKIT_POSIX_CLNTOOL="$root/build/test/tools/clntool" \
        -DLEGENDKIT_POSIX_ORDINAL_LEGEND="$root/build/test/tests/parity/ordinal_legend" >/dev/null
  commands=$(awk -v tag="\`\`\`sh windows-$arch" '$0 == tag { on = 1; next } on && /^```/ { on = 0 } on' \
             "$root/README.md")
  if [ -z "$commands" ]; then
    echo "README.md has no windows-$arch block" >&2
    exit 1
  fi
  (cd "$root" && bash -euo pipefail -c "$commands")
  # The zip the block's last command wrote, unpacked and used under Wine.
  "$root/scripts/test-zip.sh" "$tree" "$arch"
done

echo "== fuzz targets" >&2
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DLEGENDKIT_BUILD_FUZZERS=ON >/dev/null
cmake --build "$root/build/fuzz" -j"$jobs"
ctest --test-dir "$root/build/fuzz" -j"$jobs" --output-on-failure --timeout 600
