#!/usr/bin/env bash
# The inference core under AddressSanitizer and UBSan: construction and the
# steps where it stops, clean-up and collection, the condition evaluator's
# grammar over deep, long and damaged conditions (a sample of the
# differential), ParseTextToNode over deep and random text, and the fuzz.
# san-targets: duvadera_inferencestate duvadera_resultiterators duvadera_scopesweeper duvadera_inferencecore duvadera_specialforms duvadera_literaleval duvadera_canonicalize duvadera_completionsmaker duvadera_scanscheduler inferfamily_probe duvadera_scopetextcache duvadera_scoperecord duvadera_symboldata duvadera_logicalstmt duvadera_utf8text duvadera_bytestore duvadera_quickops duvadera_recencydict duvadera_optpgen tarvbase_disposable stage_ide
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/sanitize.sh
san_build
INFERENCECORE_FUZZ_ROUNDS=${INFERENCECORE_FUZZ_ROUNDS:-1000} san_pytest tests/inferencecore -m native
