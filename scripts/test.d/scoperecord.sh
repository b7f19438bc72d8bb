#!/usr/bin/env bash
# duvadera.scoperecord under AddressSanitizer and UBSan: the whole suite (the
# hostile-blob children included), with every object allocated through
# malloc, so that a read past a blob, a reference dropped once too often or a
# record freed while the store still holds it stops the run.
# san-targets: duvadera_scoperecord scoperecord_probe duvadera_symboldata duvadera_utf8text duvadera_bytestore duvadera_quickops duvadera_recencydict tarvbase_disposable stage_ide
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/sanitize.sh
san_build
SCOPERECORD_FUZZ_ROUNDS=${SCOPERECORD_FUZZ_ROUNDS:-15} san_pytest tests/scoperecord -m native -n "$SAN_JOBS"
