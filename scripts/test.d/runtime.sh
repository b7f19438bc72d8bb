#!/usr/bin/env bash
# The binding runtime and duvadera.utf8text under AddressSanitizer and UBSan:
# builds the modules and the probe with sanitizers into <build>-asan and runs
# their pytest suites with every object allocated through malloc, so that a
# read or write outside a buffer stops the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${TARV_BUILD:-build}
ASAN_BUILD=${BUILD}-asan
cmake -S . -B "$ASAN_BUILD" -G Ninja -DTARV_SANITIZE=ON >/dev/null
cmake --build "$ASAN_BUILD" --target pyrt_probe duvadera_utf8text duvadera_bytestore
preload="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)"
LD_PRELOAD="$preload" PYTHONMALLOC=malloc \
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  TARV_BUILD="$ASAN_BUILD" /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/pyrt tests/utf8text
