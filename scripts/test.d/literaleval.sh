#!/usr/bin/env bash
# Literal typing and the value finder under AddressSanitizer and UBSan,
# against the test engine.
# san-targets: duvadera_inferencestate duvadera_resultiterators duvadera_scopesweeper duvadera_inferencecore duvadera_specialforms duvadera_literaleval duvadera_canonicalize duvadera_completionsmaker duvadera_scanscheduler inferfamily_probe duvadera_scopetextcache duvadera_symboldata duvadera_logicalstmt duvadera_utf8text duvadera_bytestore duvadera_quickops duvadera_recencydict duvadera_optpgen tarvbase_disposable stage_ide
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/sanitize.sh
san_build
san_pytest tests/literaleval -m native -n "$SAN_JOBS"
