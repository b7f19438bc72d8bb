#!/usr/bin/env bash
# duvadera.treeinspect under AddressSanitizer and UBSan: the native paths
# (free lists and hand-back, deep trees, raw-tree conversion, the converter's
# recursion, override dispatch) and the seeded fuzz of every Python form, with
# every object allocated through malloc, so that a node freed while a free
# list still links it, or a reference dropped once too often, stops the run.
# san-targets: duvadera_treeinspect treeinspect_probe stmtnodes_probe duvadera_optpgen duvadera_logicalstmt duvadera_symboldata duvadera_utf8text duvadera_bytestore duvadera_quickops tarvbase_disposable stage_ide
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/sanitize.sh
san_build
TREEINSPECT_FUZZ_ROUNDS=${TREEINSPECT_FUZZ_ROUNDS:-5000} san_pytest tests/treeinspect -m native -n "$SAN_JOBS"
