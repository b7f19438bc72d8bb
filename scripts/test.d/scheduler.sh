#!/usr/bin/env bash
# The idle scan scheduler of duvadera.scanscheduler under AddressSanitizer and
# UBSan: its native paths (construction and destruction, the idle slices with
# fake scanners, handlers that fail, schedulers made without __init__ or whose
# constructor failed part-way).
# san-targets: duvadera_scanscheduler duvadera_inferencestate duvadera_resultiterators duvadera_scopesweeper duvadera_inferencecore duvadera_specialforms duvadera_literaleval duvadera_canonicalize duvadera_completionsmaker duvadera_scopetextcache duvadera_scoperecord duvadera_treeinspect duvadera_symboldata duvadera_logicalstmt duvadera_utf8text duvadera_bytestore duvadera_quickops duvadera_recencydict duvadera_optpgen tarvbase_disposable stage_ide
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/sanitize.sh
san_build
san_pytest tests/scheduler -m native
