#!/usr/bin/env bash
# The binding runtime and duvadera.utf8text under AddressSanitizer and UBSan:
# their native paths with every object allocated through malloc, so that a
# read or write outside a buffer stops the run.
# san-targets: pyrt_probe duvadera_utf8text duvadera_bytestore stage_ide
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/sanitize.sh
san_build
san_pytest tests/pyrt tests/utf8text -m native
