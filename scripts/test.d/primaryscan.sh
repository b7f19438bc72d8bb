#!/usr/bin/env bash
# duvadera.scopesweeper's primary scanners under AddressSanitizer and UBSan:
# records of whole files, the single-scope steps one clock read at a time,
# statement caches that arrive late, change or end mid-scan, handlers that
# destroy the scanner inside a call, odd equivalence lists and the fuzz,
# 1000-deep nesting and megabyte names, so that a reference dropped once too
# often or a stale list read stops the run. The end-to-end corpus runs in the
# plain run.
# san-targets: duvadera_scopesweeper duvadera_inferencestate duvadera_resultiterators duvadera_inferencecore duvadera_specialforms duvadera_literaleval duvadera_canonicalize duvadera_completionsmaker duvadera_scanscheduler duvadera_scopetextcache duvadera_scoperecord duvadera_treeinspect duvadera_symboldata duvadera_logicalstmt duvadera_utf8text duvadera_bytestore duvadera_quickops duvadera_recencydict duvadera_optpgen tarvbase_disposable stage_ide
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/sanitize.sh
san_build
san_pytest tests/primaryscan -m native -n "$SAN_JOBS"
