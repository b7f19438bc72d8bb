#!/usr/bin/env bash
# duvadera.resultiterators under AddressSanitizer and UBSan: the info-bytes
# walk against its model and on huge and deep entries, the pools, the
# scope-record walk and the star-import walk from its explicit stack (a chain
# of 100,000 modules, and every borrowed iterator handed back on failure).
# san-targets: duvadera_inferencestate duvadera_resultiterators duvadera_scopesweeper duvadera_inferencecore duvadera_specialforms duvadera_literaleval duvadera_canonicalize duvadera_completionsmaker duvadera_scanscheduler inferfamily_probe duvadera_scopetextcache duvadera_scoperecord duvadera_symboldata duvadera_logicalstmt duvadera_utf8text duvadera_bytestore duvadera_quickops duvadera_recencydict duvadera_optpgen tarvbase_disposable stage_ide
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/sanitize.sh
san_build
san_pytest tests/resultiterators -m native -n "$SAN_JOBS"
