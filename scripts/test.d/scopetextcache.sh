#!/usr/bin/env bash
# duvadera.scopetextcache under AddressSanitizer and UBSan: the change
# finder's native paths (statement lists edited by setters, the explicit scan
# stack, bounds of every index argument, the seeded fuzz) and a shorter run of
# the random-edit differential test, so that a read past the list or a
# reference dropped once too often stops the run.
# san-targets: duvadera_scopetextcache scopetextcache_probe duvadera_logicalstmt duvadera_symboldata duvadera_utf8text duvadera_bytestore duvadera_quickops tarvbase_disposable stage_ide
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/sanitize.sh
san_build
# Shorter runs than the plain suite's: 480 random edits, a 5,000-method move.
SCOPETEXTCACHE_EDITS=${SCOPETEXTCACHE_EDITS:-60} SCOPETEXTCACHE_FUZZ_ROUNDS=${SCOPETEXTCACHE_FUZZ_ROUNDS:-15} \
  SCOPETEXTCACHE_DEEP=${SCOPETEXTCACHE_DEEP:-5000} san_pytest tests/scopetextcache -m native -n "$SAN_JOBS"
