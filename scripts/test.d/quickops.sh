#!/usr/bin/env bash
# duvadera._quickops under AddressSanitizer and UBSan: the tokenizer core's
# units with a longer seeded random run over split buffers, then the fuzz,
# bad-input and search tests through the module, so that a read outside a
# text or buffer stops the run.
# san-targets: srctokenizer_test duvadera_quickops quickops_probe duvadera_utf8text
# san-targets: duvadera_bytestore
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/sanitize.sh
san_build
TARV_FUZZ_ITERATIONS=${TARV_FUZZ_ITERATIONS:-40000} san_units "$SAN_BUILD/tests/srctokenizer_test" \
  --gtest_brief=1
QUICKOPS_FUZZ_ITERATIONS=${QUICKOPS_FUZZ_ITERATIONS:-3000} san_pytest -n "$SAN_JOBS" tests/quickops -m native \
  -k "not real_2gib"
