#!/usr/bin/env bash
# duvadera.symboldata under AddressSanitizer and UBSan: the whole suite (the
# hostile-input children included), with every object allocated through
# malloc, so that a read past a text, a reference dropped once too often or a
# record freed while a method still reads it stops the run.
# san-targets: duvadera_symboldata symboldata_probe duvadera_utf8text duvadera_bytestore duvadera_quickops tarvbase_disposable stage_ide
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/sanitize.sh
san_build
SYMBOLDATA_FUZZ_ROUNDS=${SYMBOLDATA_FUZZ_ROUNDS:-15} san_pytest tests/symboldata
