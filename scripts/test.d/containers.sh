#!/usr/bin/env bash
# The container modules' suite again under AddressSanitizer and UBSan: the
# blob reader's truncation and fuzz tests must show no read outside the data,
# no out-of-range shift and no pointer overflow.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${TARV_BUILD:-build}
SAN="$BUILD-san-containers"
cmake -S . -B "$SAN" -G Ninja -DTARV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
ninja -C "$SAN" duvadera_bytestore duvadera_utf8text duvadera_recencydict containers_probe >/dev/null
# The interpreter is not instrumented, so the runtime is preloaded.
export LD_PRELOAD
LD_PRELOAD=$(gcc -print-file-name=libasan.so)
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
# Objects freed by the interpreter go back to malloc, where ASan watches them.
export PYTHONMALLOC=malloc
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
TARV_BUILD="$SAN" /usr/bin/python3 -m pytest -q -p no:cacheprovider --capture=sys tests/containers
