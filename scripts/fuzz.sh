#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang (ASan + UBSan) and runs them.
#   scripts/fuzz.sh replay          every seed corpus, then a fixed number of mutations with a
#                                   fixed seed: deterministic, for the test command
#   scripts/fuzz.sh long [SECONDS]  each harness for SECONDS (default 600) on a working corpus
set -euo pipefail
mode=${1:-replay}
build=build/fuzz
launcher=$(command -v ccache || true)
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORLO_FUZZ=ON -DKORLO_BUILD_TESTS=OFF -DKORLO_BUILD_MODULE=OFF \
  ${launcher:+-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher} >/dev/null
cmake --build "$build"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
RUNS=${FUZZ_RUNS:-50000}
for bin in "$build"/*_fuzzer; do
  name=$(basename "$bin" _fuzzer)
  seeds=fuzz/corpus/$name
  [ -d "$seeds" ] || { echo "no seed corpus for $name" >&2; status=1; continue; }
  work=$(mktemp -d)
  cp -r "$seeds"/. "$work"/
  case $mode in
    replay)
      echo "== $name: $(ls "$seeds" | wc -l) seeds, then $RUNS mutations with seed 1"
      if "$bin" -seed=1 -runs="$RUNS" -max_len=4096 -rss_limit_mb=2048 -timeout=10 \
          -print_final_stats=1 "$work" >"$work.log" 2>&1; then
        grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$work.log" || true
      else
        cat "$work.log" >&2
        status=1
      fi ;;
    long)
      secs=${2:-600}
      mkdir -p "fuzz/corpus-work/$name"
      cp -rn "$seeds"/. "fuzz/corpus-work/$name"/
      echo "== $name: $secs s"
      "$bin" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="fuzz/corpus-work/$name-" "fuzz/corpus-work/$name" >"$work.log" 2>&1 || status=1
      # The last progress line carries the final coverage; then the run's totals.
      grep -E '^#[0-9]+' "$work.log" | tail -1
      grep -E '^Done|stat::(number_of_executed_units|new_units_added|peak_rss_mb)|ERROR|SUMMARY' "$work.log" || true ;;
  esac
  rm -rf "$work" "$work.log"
done
exit $status
