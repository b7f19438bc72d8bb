#!/usr/bin/env bash
# The main job: the staged launcher starts the installation home's bootstrap
# script, which loads the built modules and lists the logical statements of
# the sample file (or of the files given as arguments).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${TARV_BUILD:-build}
if [ $# -eq 0 ]; then
  set -- "$PWD/tests/launcher/data/sample.py"
fi
exec "$BUILD/stage/home/tarvlaunch" "$@"
