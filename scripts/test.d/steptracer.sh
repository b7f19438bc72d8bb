#!/usr/bin/env bash
# The tracer's scenarios once more against an AddressSanitizer and UBSan build
# of the module (only the tracer and its support library are built there).
# Each scenario runs in one interpreter line, spread over all of them (see
# tests/steptracer/conftest.py): its native paths once, not the whole matrix.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${TARV_BUILD:-build}
ASAN_BUILD=${BUILD}-asan
mkdir -p "$ASAN_BUILD"
cmake -S . -B "$ASAN_BUILD" -G Ninja -DTARV_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$ASAN_BUILD/configure.log" 2>&1 \
  || { cat "$ASAN_BUILD/configure.log"; exit 1; }
ninja -C "$ASAN_BUILD" steptracer
export TARV_SANITIZER_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
# The interpreter itself leaks by design.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# (A scenario that runs the interpreter under valgrind cannot run this build.)
TARV_BUILD="$ASAN_BUILD" /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/steptracer \
  -k "not test_record_dropped_by_python_code_the_tracer_calls"
