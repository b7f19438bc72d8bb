#!/usr/bin/env bash
# tarvbase.disposable under AddressSanitizer and UBSan: the whole suite, with
# every object allocated through malloc, so that a reference dropped once too
# often by the emission, connection or finalizer paths stops the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${TARV_BUILD:-build}
ASAN_BUILD=${BUILD}-asan
cmake -S . -B "$ASAN_BUILD" -G Ninja -DTARV_SANITIZE=ON >/dev/null
cmake --build "$ASAN_BUILD" --target tarvbase_disposable disposable_probe stage_ide >/dev/null
preload="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)"
LD_PRELOAD="$preload" PYTHONMALLOC=malloc \
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  TARV_BUILD="$ASAN_BUILD" /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/disposable
