#!/usr/bin/env bash
# The main job: the staged launcher starts the installation home's bootstrap
# script, which hands the arguments to the analysis driver: it analyses a
# project (the bundled sample without one) into the analysis database and
# answers completions at the positions given.
#   [--db FILE] [--fresh] [--no-imports] [--log FILE] [DIR [FILE:LINE:COL ...]]
set -euo pipefail
BUILD=${TARV_BUILD:-build}
# Relative paths are the caller's; the launcher is found from this script,
# in TARV_BUILD as given when it is absolute, else below the checkout.
case "$BUILD" in
  /*) ;;
  *) BUILD="$(cd "$(dirname "$0")/.." && pwd)/$BUILD" ;;
esac
exec "$BUILD/stage/home/tarvlaunch" --analyse "$@"
