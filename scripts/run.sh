#!/usr/bin/env bash
# Main job: builds legendkit and its command-line tool
# (build/release/tools/clntool), writes the demo legend and shows its
# summary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-deps.sh" --main
build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLEGENDKIT_BUILD_TESTS=OFF \
      -DLEGENDKIT_BUILD_BENCHMARKS=OFF >/dev/null
# The whole default build (library and tool), so that `cmake --install
# build/release` installs what it built.
cmake --build "$build" -j"$(nproc)" >/dev/null
"$build/tools/clntool" demo "$build/demo.CLN" --overwrite
"$build/tools/clntool" info "$build/demo.CLN"
