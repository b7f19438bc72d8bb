#!/usr/bin/env bash
# The execution monitor's scenarios once more against the AddressSanitizer
# and UBSan build, the support library's native units, and the support
# library inside every installed interpreter, under the same checks.
# san-targets: runmonitor stage_ide dbgcore_tests xpyprobe xpy_layout_dump
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/sanitize.sh
san_build
san_units "$SAN_BUILD/tests/dbgcore_tests" --gtest_brief=1
# Each scenario is a subprocess: one worker per core this script may use.
( san_env --children
  exec "$SAN_PYTHON" -m pytest -q -p no:cacheprovider --capture=sys -n "$SAN_JOBS" \
    tests/runmonitor tests/dbgcore/test_support_live.py )
