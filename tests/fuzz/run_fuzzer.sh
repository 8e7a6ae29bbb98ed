#!/usr/bin/env bash
# Runs one fuzz target for CTest.
#   run_fuzzer.sh replay TARGET CORPUS REGRESSIONS
#       every input of the seed corpus and of the regressions, once each
#   run_fuzzer.sh run TARGET CORPUS REGRESSIONS RUNS
#       RUNS executions from those inputs, with a fixed seed; new inputs go
#       to a scratch copy, never into the source tree
# Memory limits make an over-allocation a failure, as in a campaign.
set -euo pipefail
mode=$1 target=$2 corpus=$3 regressions=$4
limits=(-rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=60)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
inputs=("$corpus")
if compgen -G "$regressions/*" >/dev/null; then inputs+=("$regressions"); fi
case $mode in
  replay)
    # Each file as its own argument: libFuzzer then runs exactly those.
    files=()
    for dir in "${inputs[@]}"; do
      while IFS= read -r -d '' f; do files+=("$f"); done \
        < <(find "$dir" -type f ! -name '.*' -print0)
    done
    exec "$target" "${limits[@]}" "${files[@]}"
    ;;
  run)
    runs=$5
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    cp -r "$corpus/." "$work/"
    "$target" "${limits[@]}" -runs="$runs" -seed=1 -max_len=16384 \
      -artifact_prefix="$PWD/$(basename "$target")-" "$work" "${inputs[@]:1}"
    ;;
  *)
    echo "usage: run_fuzzer.sh replay|run TARGET CORPUS REGRESSIONS [RUNS]" >&2
    exit 2
    ;;
esac
