#!/usr/bin/env bash
# The scan queue of duvadera.scanscheduler under AddressSanitizer and UBSan:
# its native paths (the containers it keeps, hostile locations and scope
# names, handlers that change the queue, objects made without __init__) and
# the fuzz over its Python forms.
# san-targets: duvadera_scanscheduler duvadera_inferencestate duvadera_resultiterators duvadera_scopesweeper duvadera_inferencecore duvadera_specialforms duvadera_literaleval duvadera_canonicalize duvadera_completionsmaker duvadera_scopetextcache duvadera_scoperecord duvadera_treeinspect duvadera_symboldata duvadera_logicalstmt duvadera_utf8text duvadera_bytestore duvadera_quickops duvadera_recencydict duvadera_optpgen tarvbase_disposable stage_ide
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/sanitize.sh
san_build
SCANQUEUE_FUZZ_ROUNDS=${SCANQUEUE_FUZZ_ROUNDS:-1500} san_pytest tests/scanqueue -m native
