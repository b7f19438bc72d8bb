#!/usr/bin/env bash
# duvadera.optpgen under AddressSanitizer and UBSan: the engine, generator and
# bad-input suites and the statement tables (the library corpus and the exit
# runs are left to the plain build), so that a read outside the tables or the
# stacks, or a reference dropped once too often, stops the run.
# san-targets: duvadera_optpgen optpgen_probe duvadera_quickops duvadera_utf8text duvadera_bytestore stage_ide stage_home
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/sanitize.sh
san_build
san_pytest tests/optpgen -k "not library_modules and not exit_with_daemon_threads"
