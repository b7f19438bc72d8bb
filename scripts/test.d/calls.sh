#!/usr/bin/env bash
# The calls suite's native tests under AddressSanitizer and UBSan: argument
# parsing, overload records and groups, matching and call resolution over
# scanned records.
# san-targets: duvadera_inferencestate duvadera_resultiterators duvadera_scopesweeper duvadera_inferencecore duvadera_specialforms duvadera_literaleval duvadera_canonicalize duvadera_completionsmaker duvadera_scanscheduler inferfamily_probe duvadera_scopetextcache duvadera_scoperecord duvadera_symboldata duvadera_logicalstmt duvadera_utf8text duvadera_bytestore duvadera_quickops duvadera_recencydict duvadera_optpgen duvadera_treeinspect tarvbase_disposable stage_ide
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/sanitize.sh
san_build
san_pytest tests/calls -m native -n "$SAN_JOBS"
