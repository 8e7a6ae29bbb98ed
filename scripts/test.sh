#!/usr/bin/env bash
# Builds everything and runs every test twice: a plain build, then a build
# with AddressSanitizer and UndefinedBehaviorSanitizer. Then builds the fuzz
# targets with clang, replays their seed corpus and regression inputs and
# runs each for a short, fixed number of executions.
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

echo "== sanitizer build" >&2
cmake -S "$root" -B "$root/build/asan" -DCMAKE_BUILD_TYPE=Debug -DLEGENDKIT_SANITIZE=ON \
      -DLEGENDKIT_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$root/build/asan" -j"$jobs"
ctest --test-dir "$root/build/asan" -j"$jobs" --output-on-failure --timeout 600

echo "== fuzz targets" >&2
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DLEGENDKIT_BUILD_FUZZERS=ON >/dev/null
cmake --build "$root/build/fuzz" -j"$jobs"
ctest --test-dir "$root/build/fuzz" -j"$jobs" --output-on-failure --timeout 600
