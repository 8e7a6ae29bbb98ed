#!/usr/bin/env bash
# Main job: builds legendkit and its command-line tool, writes the demo
# legend and shows its summary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-deps.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLEGENDKIT_BUILD_TESTS=OFF \
      -DLEGENDKIT_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target clntool >/dev/null
"$build/tools/clntool" demo "$build/demo.CLN" --overwrite
"$build/tools/clntool" info "$build/demo.CLN"
