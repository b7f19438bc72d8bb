#!/usr/bin/env bash
# duvadera.optpgen under AddressSanitizer and UBSan: the engine, generator and
# bad-input suites and the statement tables (the library corpus and the exit
# runs are left to the plain build), so that a read outside the tables or the
# stacks, or a reference dropped once too often, stops the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${TARV_BUILD:-build}
ASAN_BUILD=${BUILD}-asan
cmake -S . -B "$ASAN_BUILD" -G Ninja -DTARV_SANITIZE=ON >/dev/null
cmake --build "$ASAN_BUILD" --target duvadera_optpgen optpgen_probe duvadera_quickops \
  duvadera_utf8text duvadera_bytestore stage_ide stage_home >/dev/null
preload="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)"
LD_PRELOAD="$preload" PYTHONMALLOC=malloc \
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  TARV_BUILD="$ASAN_BUILD" /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/optpgen \
  -k "not library_modules and not exit_with_daemon_threads"
