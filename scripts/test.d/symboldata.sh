#!/usr/bin/env bash
# duvadera.symboldata under AddressSanitizer and UBSan: the whole suite (the
# hostile-input children included), with every object allocated through
# malloc, so that a read past a text, a reference dropped once too often or a
# record freed while a method still reads it stops the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${TARV_BUILD:-build}
ASAN_BUILD=${BUILD}-san
cmake -S . -B "$ASAN_BUILD" -G Ninja -DTARV_SANITIZE=ON >/dev/null
cmake --build "$ASAN_BUILD" --target duvadera_symboldata_closure symboldata_probe_closure stage_ide >/dev/null
preload="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)"
LD_PRELOAD="$preload" PYTHONMALLOC=malloc \
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  SYMBOLDATA_FUZZ_ROUNDS=${SYMBOLDATA_FUZZ_ROUNDS:-15} \
  TARV_BUILD="$ASAN_BUILD" /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/symboldata
