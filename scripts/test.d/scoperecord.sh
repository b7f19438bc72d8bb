#!/usr/bin/env bash
# duvadera.scoperecord under -O, then under AddressSanitizer and UBSan: the native tests (the
# hostile-blob children included), with every object allocated through
# malloc, so that a read past a blob, a reference dropped once too often or a
# record freed while the store still holds it stops the run.
# san-targets: duvadera_scoperecord scoperecord_probe duvadera_symboldata duvadera_utf8text duvadera_bytestore duvadera_quickops duvadera_recencydict tarvbase_disposable stage_ide
set -euo pipefail
cd "$(dirname "$0")/../.."
# The checks that are assertions follow -O at run time: the whole suite also
# runs optimised, as the IDE runs its interpreter (in one process: xdist's
# workers would not inherit -O).
TARV_BUILD=${TARV_BUILD:-build} /usr/bin/python3 -O -m pytest -q -p no:cacheprovider -p no:xdist -rfE \
  tests/scoperecord
source scripts/lib/sanitize.sh
san_build
SCOPERECORD_FUZZ_ROUNDS=${SCOPERECORD_FUZZ_ROUNDS:-15} san_pytest tests/scoperecord -m native -n "$SAN_JOBS"
