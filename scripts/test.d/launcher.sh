#!/usr/bin/env bash
# The launcher's suite again under AddressSanitizer and UBSan, leaks
# included: every path of the home search and the argument vectors must free
# what it allocated and stay inside its buffers.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${TARV_BUILD:-build}
SAN="$BUILD-san-launcher"
cmake -S . -B "$SAN" -G Ninja -DTARV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
ninja -C "$SAN" tarvlaunch launcher_units exec_noargs >/dev/null
export LSAN_OPTIONS="suppressions=$PWD/tests/launcher/lsan.supp"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
"$SAN/tests/launcher_units" --gtest_brief=1
TARV_BUILD="$SAN" /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/launcher/test_launcher.py
