#!/usr/bin/env bash
# Builds the core, its C++ tests and the module with AddressSanitizer and UBSan, then runs
# the C++ tests and the Python tests against that module.
set -euo pipefail
build=${1:-build/asan}
py=${2:-.venv/bin/python}
launcher=$(command -v ccache || true)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORLO_SANITIZE=ON \
  -DKORLO_TEST_HOOKS=ON -DKORLO_BUILD_TESTS=ON -DKORLO_BUILD_MODULE=ON \
  -DPython3_EXECUTABLE="$(realpath "$py")" ${launcher:+-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher} >/dev/null
cmake --build "$build"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure

# Stage a package directory holding the sanitized module beside the Python sources.
pkg="$build/pkg"
rm -rf "$pkg" && mkdir -p "$pkg/korlo"
cp -r python/korlo/. "$pkg/korlo/"
rm -rf "$pkg/korlo/__pycache__"
cp "$build"/korlo_core*.so "$build"/ruleset*.so "$pkg/korlo/"
# libstdc++ is preloaded too, so that the sanitizer finds the real __cxa_throw.
runtime="$(${CXX:-g++} -print-file-name=libasan.so) $(${CXX:-g++} -print-file-name=libstdc++.so.6)"
# Python's own allocations live until exit; only leaks through the module are of interest.
export LSAN_OPTIONS="suppressions=$(pwd)/scripts/lsan-python.supp:print_suppressions=0"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0
export PYTHONMALLOC=malloc
log=$(mktemp)
trap 'rm -f "$log"' EXIT
run_python_tests() {
  (cd python/tests && LD_PRELOAD="$runtime" PYTHONPATH="$(realpath "../../$pkg")" \
    KORLO_SANITIZED=1 "../../$py" -m pytest -q -p no:cacheprovider .) 2>&1 | tee "$log"
}
if ! run_python_tests; then
  # LeakSanitizer's own tracer has been seen to crash, rarely, while it stops the process
  # at exit to look for leaks, after every test passed. That crash is no finding about the
  # code, so the run is made once more; any report of a leak or an error fails at once.
  if grep -q "LeakSanitizer has encountered a fatal error" "$log" &&
     ! grep -q -E "ERROR: (LeakSanitizer: detected|AddressSanitizer)|runtime error|[0-9]+ failed" "$log"; then
    echo "LeakSanitizer itself failed at exit; running the Python tests once more" >&2
    run_python_tests
  else
    exit 1
  fi
fi
