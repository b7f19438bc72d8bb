#!/usr/bin/env bash
# The statement nodes of duvadera.treeinspect under AddressSanitizer and UBSan:
# the accessors and list functions on hand-built and hostile trees (None and
# foreign children, cyclic and 100,000-deep trees, the seeded fuzz of every
# Python form), the records' typed fields and restored states, and the
# assertion checks with and without -O.
# san-targets: duvadera_treeinspect treeinspect_probe stmtnodes_probe duvadera_optpgen duvadera_symboldata duvadera_quickops duvadera_utf8text duvadera_bytestore tarvbase_disposable stage_ide stage_home
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/sanitize.sh
san_build
STMTNODES_FUZZ_ROUNDS=${STMTNODES_FUZZ_ROUNDS:-8} san_pytest tests/stmtnodes -m native
