#!/usr/bin/env bash
# The tracer's scenarios once more against the AddressSanitizer and UBSan
# build. Each scenario runs in one interpreter line, spread over all of them
# (see tests/steptracer/conftest.py): its native paths once, not the whole
# matrix.
# san-targets: steptracer stage_ide
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/sanitize.sh
san_build
# (A scenario that runs the interpreter under valgrind cannot run this build.)
( san_env --children
  exec "$SAN_PYTHON" -m pytest -q -p no:cacheprovider --capture=sys tests/steptracer \
    -k "not test_record_dropped_by_python_code_the_tracer_calls" )
