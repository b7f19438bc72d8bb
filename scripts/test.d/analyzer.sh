#!/usr/bin/env bash
# The statement analyzer and type-hint walker of duvadera.treeinspect under
# AddressSanitizer and UBSan: the native paths (outcomes and hand-back, the
# walker's table-only operations, hostile hints and the seeded fuzz of the
# Python forms), with every object allocated through malloc, so that a tree
# handed back twice, a statement read after release or a reference dropped
# once too often stops the run.
# san-targets: duvadera_treeinspect analyzer_probe treeinspect_probe duvadera_optpgen duvadera_logicalstmt duvadera_symboldata duvadera_utf8text duvadera_bytestore duvadera_quickops tarvbase_disposable stage_ide
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/sanitize.sh
san_build
san_pytest tests/analyzer -m native -n "$SAN_JOBS"
