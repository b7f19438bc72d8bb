#!/usr/bin/env bash
# duvadera.scopesweeper's secondary scanners under AddressSanitizer and UBSan:
# the scan over fakes one clock read at a time, cut-off items and their final
# try, the derivation kernel, argument texts (unbalanced, 10,000 arguments,
# call infos shorter than their brackets), type-variable bindings and the
# Python forms' errors, so that a reference dropped once too often or a read
# outside the info bytes stops the run. The end-to-end and corpus runs stay in
# the plain run.
# san-targets: duvadera_scopesweeper inferfamily_probe duvadera_inferencestate duvadera_resultiterators duvadera_inferencecore duvadera_specialforms duvadera_literaleval duvadera_canonicalize duvadera_completionsmaker duvadera_scanscheduler duvadera_scopetextcache duvadera_scoperecord duvadera_treeinspect duvadera_symboldata duvadera_logicalstmt duvadera_utf8text duvadera_bytestore duvadera_quickops duvadera_recencydict duvadera_optpgen tarvbase_disposable stage_ide
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/sanitize.sh
san_build
san_pytest tests/secondary -m native -n "$SAN_JOBS"
