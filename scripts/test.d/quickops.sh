#!/usr/bin/env bash
# duvadera._quickops under AddressSanitizer and UBSan: the tokenizer core's
# units with a longer seeded random run over split buffers, then the fuzz,
# bad-input and search suites through the module, so that a read outside a
# text or buffer stops the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${TARV_BUILD:-build}
ASAN_BUILD=${BUILD}-asan
cmake -S . -B "$ASAN_BUILD" -G Ninja -DTARV_SANITIZE=ON >/dev/null
cmake --build "$ASAN_BUILD" --target srctokenizer_test duvadera_quickops quickops_probe \
  duvadera_utf8text duvadera_bytestore >/dev/null
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  TARV_FUZZ_ITERATIONS=${TARV_FUZZ_ITERATIONS:-40000} "$ASAN_BUILD/tests/srctokenizer_test" \
  --gtest_brief=1
preload="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)"
LD_PRELOAD="$preload" PYTHONMALLOC=malloc \
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  QUICKOPS_FUZZ_ITERATIONS=${QUICKOPS_FUZZ_ITERATIONS:-3000} \
  TARV_BUILD="$ASAN_BUILD" /usr/bin/python3 -m pytest -q -p no:cacheprovider \
  tests/quickops/test_fuzz.py tests/quickops/test_tokens.py tests/quickops/test_search.py \
  -k "not real_2gib"
