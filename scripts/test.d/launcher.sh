#!/usr/bin/env bash
# The launcher's units and shell-level tests again under AddressSanitizer and
# UBSan, leaks included: every path of the home search and the argument
# vectors must free what it allocated and stay inside its buffers. The
# launcher is instrumented itself, so nothing is preloaded.
# san-targets: tarvlaunch launcher_units exec_noargs
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/sanitize.sh
san_build
export LSAN_OPTIONS="suppressions=$PWD/tests/launcher/lsan.supp"
san_units "$SAN_BUILD/tests/launcher_units" --gtest_brief=1
san_units env TARV_BUILD="$SAN_BUILD" "$SAN_PYTHON" -m pytest -q -p no:cacheprovider \
  -n "$SAN_JOBS" tests/launcher/test_launcher.py -m native
