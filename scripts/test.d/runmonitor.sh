#!/usr/bin/env bash
# The execution monitor's scenarios once more, against an AddressSanitizer and
# UBSan build of the module (only the monitor and its support library are
# built there), the support library's native units, and the support library
# inside every installed interpreter, under the same checks.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${TARV_BUILD:-build}
ASAN_BUILD=${BUILD}-asan
mkdir -p "$ASAN_BUILD"
cmake -S . -B "$ASAN_BUILD" -G Ninja -DTARV_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$ASAN_BUILD/configure.log" 2>&1 \
  || { cat "$ASAN_BUILD/configure.log"; exit 1; }
ninja -C "$ASAN_BUILD" runmonitor stage_ide dbgcore_tests xpyprobe xpy_layout_dump
ASAN_OPTIONS=detect_leaks=1 "$ASAN_BUILD/tests/dbgcore_tests" --gtest_brief=1
export TARV_SANITIZER_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
# The interpreter itself is not built for leak checking.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# Each scenario is a subprocess: one worker per core this script may use.
TARV_BUILD="$ASAN_BUILD" /usr/bin/python3 -m pytest -q -p no:cacheprovider -n "$(nproc)" tests/runmonitor \
  tests/dbgcore/test_support_live.py
