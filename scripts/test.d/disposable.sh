#!/usr/bin/env bash
# tarvbase.disposable's native paths under AddressSanitizer and UBSan, with
# every object allocated through malloc, so that a reference dropped once too
# often by the emission, connection or finalizer paths stops the run.
# san-targets: tarvbase_disposable disposable_probe stage_ide
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/sanitize.sh
san_build
san_pytest tests/disposable -m native
