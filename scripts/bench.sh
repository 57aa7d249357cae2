#!/usr/bin/env bash
# Runs every benchmark in bench/ with the given interpreter (default .venv/bin/python).
# Benchmarks print figures and never judge them; only a script that crashes fails the run.
set -uo pipefail
py=${1:-.venv/bin/python}
cd "$(dirname "$0")/.."
shopt -s nullglob
scripts=(bench/bench_*.py)
if ((${#scripts[@]} == 0)); then
  echo "no benchmarks in bench/"
  exit 0
fi
failed=()
for script in "${scripts[@]}"; do
  echo "== $script"
  "$py" "$script" || failed+=("$script")
  echo
done
if ((${#failed[@]} > 0)); then
  echo "benchmarks that did not run to the end: ${failed[*]}" >&2
  exit 1
fi
