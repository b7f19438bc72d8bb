#!/usr/bin/env bash
# duvadera.logicalstmt under AddressSanitizer and UBSan: the record, builder,
# binding and random-input suites (the corpus run is left to the plain build).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${TARV_BUILD:-build}
ASAN_BUILD=${BUILD}-asan
cmake -S . -B "$ASAN_BUILD" -G Ninja -DTARV_SANITIZE=ON >/dev/null
cmake --build "$ASAN_BUILD" --target duvadera_logicalstmt logicalstmt_probe duvadera_quickops \
  duvadera_utf8text duvadera_bytestore stage_ide >/dev/null
preload="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)"
LD_PRELOAD="$preload" PYTHONMALLOC=malloc \
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  LOGICALSTMT_FUZZ_ITERATIONS=${LOGICALSTMT_FUZZ_ITERATIONS:-3000} \
  TARV_BUILD="$ASAN_BUILD" /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/logicalstmt \
  --ignore=tests/logicalstmt/test_corpus.py
