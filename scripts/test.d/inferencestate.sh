#!/usr/bin/env bash
# duvadera.inferencestate under AddressSanitizer and UBSan: context chains,
# the pool, the walks over handed-back and long chains, the result cache, and
# the probe's native calls through the tables.
# san-targets: duvadera_inferencestate duvadera_resultiterators duvadera_scopesweeper duvadera_inferencecore duvadera_specialforms duvadera_literaleval duvadera_canonicalize duvadera_completionsmaker duvadera_scanscheduler inferfamily_probe duvadera_scopetextcache duvadera_scoperecord duvadera_symboldata duvadera_logicalstmt duvadera_utf8text duvadera_bytestore duvadera_quickops duvadera_recencydict duvadera_optpgen tarvbase_disposable stage_ide
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/sanitize.sh
san_build
san_pytest tests/inferencestate -m native -n "$SAN_JOBS"
