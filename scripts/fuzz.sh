#!/usr/bin/env bash
# A fuzzing campaign of one target.
#
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
#
# TARGET is legend_file, attribute_structure, json_import or sort. Builds
# the fuzz tree (build/fuzz, clang) when needed, then fuzzes for SECONDS
# from the seed corpus and the regression inputs. The inputs it finds go
# to build/fuzz-campaign/TARGET/corpus; a crash, a leak, a timeout or an
# allocation beyond the limits is written to build/fuzz-campaign/TARGET/
# and ends the campaign with a failure. Keep a crash as a regression input:
#   cp build/fuzz-campaign/TARGET/crash-... tests/fuzz/regressions/TARGET/
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target=$1 seconds=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
tree=$root/build/fuzz
case $target in
  legend_file|attribute_structure|json_import|sort) ;;
  *) echo "unknown target: $target" >&2; exit 2 ;;
esac
# Campaigns of several targets may start together: one builds at a time.
mkdir -p "$tree"
(
  flock 9
  if [ ! -f "$tree/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$tree" -DLEGENDKIT_BUILD_FUZZERS=ON \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$tree" -j4 --target "${target}_fuzzer" fuzz_corpus >/dev/null
) 9>"$tree/.build-lock"

work=$root/build/fuzz-campaign/$target
mkdir -p "$work/corpus"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Over-allocation is a finding: no input of a few kilobytes may make the
# library or the tool take hundreds of megabytes.
inputs=("$work/corpus" "$tree/tests/fuzz/corpus/$target")
if [ -d "$root/tests/fuzz/regressions/$target" ]; then
  inputs+=("$root/tests/fuzz/regressions/$target")
fi
exec "$tree/tests/fuzz/${target}_fuzzer" \
  -max_total_time="$seconds" -rss_limit_mb=1024 -malloc_limit_mb=256 -timeout=30 \
  -max_len=16384 -print_final_stats=1 -artifact_prefix="$work/" "$@" "${inputs[@]}"
