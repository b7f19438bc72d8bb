#!/usr/bin/env bash
# The OS utility modules' suite again under AddressSanitizer and UBSan: the
# listing's joined paths near PATH_MAX, the pasteboard's conversions against
# the stand-in runtime and the descriptor list must stay within their memory.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${TARV_BUILD:-build}
SAN="$BUILD-san"
cmake -S . -B "$SAN" -G Ninja -DTARV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
ninja -C "$SAN" tarvutils_callhelpers tarvutils_osextras tarvbase_fsprobe \
  fakeobjc fakeobjc_nosend osshim >/dev/null
# The interpreter is not instrumented, so the runtime is preloaded (the tests
# that preload the shim put it after this one).
export LD_PRELOAD
LD_PRELOAD=$(gcc -print-file-name=libasan.so)
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
# Objects freed by the interpreter go back to malloc, where ASan watches them.
export PYTHONMALLOC=malloc
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
TARV_BUILD="$SAN" /usr/bin/python3 -m pytest -q -p no:cacheprovider --capture=sys tests/osutils
