#!/usr/bin/env bash
# duvadera.scopesweeper's scanner base and scope bodies under AddressSanitizer
# and UBSan: the body finder over lists that overrides edit mid-walk, hold
# non-statements or nest 100,000 deep, the stack items' free list, the
# per-file data and body cache with their outside calls failing, and the
# argument fuzz, so that a stale list read or a reference dropped once too
# often stops the run. The random-list model and the corpus run in the plain run.
# san-targets: duvadera_scopesweeper scopesweeper_probe duvadera_inferencestate duvadera_resultiterators duvadera_inferencecore duvadera_specialforms duvadera_literaleval duvadera_canonicalize duvadera_completionsmaker duvadera_scanscheduler duvadera_scopetextcache duvadera_scoperecord duvadera_treeinspect duvadera_symboldata duvadera_logicalstmt duvadera_utf8text duvadera_bytestore duvadera_quickops duvadera_recencydict duvadera_optpgen tarvbase_disposable stage_ide
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/sanitize.sh
san_build
SCOPESWEEPER_RANDOM_LISTS=${SCOPESWEEPER_RANDOM_LISTS:-20} SCOPESWEEPER_FUZZ_ROUNDS=${SCOPESWEEPER_FUZZ_ROUNDS:-1000} \
  san_pytest tests/scopesweeper -m native -n "$SAN_JOBS"
