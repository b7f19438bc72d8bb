#!/usr/bin/env bash
# duvadera.logicalstmt's native paths under AddressSanitizer and UBSan: the
# record, builder, binding and random-input tests, the random ones with more
# iterations (the corpus run is left to the plain build).
# san-targets: duvadera_logicalstmt logicalstmt_probe duvadera_quickops duvadera_utf8text
# san-targets: duvadera_bytestore parsetools_logicalsplit stage_ide
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/sanitize.sh
san_build
LOGICALSTMT_FUZZ_ITERATIONS=${LOGICALSTMT_FUZZ_ITERATIONS:-3000} san_pytest -n "$SAN_JOBS" tests/logicalstmt \
  -m native
