#!/usr/bin/env bash
# duvadera.optpgen under AddressSanitizer and UBSan: the engine, generator and
# bad-input suites, the statement tables and exit with daemon threads inside
# the parser (the library corpus is left to the plain build), so that a read
# outside the tables or the stacks, or a reference dropped once too often,
# stops the run.
# san-targets: duvadera_optpgen optpgen_probe duvadera_quickops duvadera_utf8text duvadera_bytestore stage_ide stage_home
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/sanitize.sh
san_build
san_pytest -n "$SAN_JOBS" tests/optpgen -k "not library_modules"
