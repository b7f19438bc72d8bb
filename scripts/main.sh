#!/usr/bin/env bash
# Sets everything up, then runs the main job: the launcher on a sample file.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ -x scripts/run-main.sh ]; then
  exec bash scripts/run-main.sh "$@"
fi
echo "main: built and staged under build/stage"
