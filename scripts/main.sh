#!/usr/bin/env bash
# Sets everything up (its output on stderr), then runs the main job: analyse
# a project and answer completions (scripts/run-main.sh says how).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
(cd "$root" && bash scripts/setup.sh) >&2
exec bash "$root/scripts/run-main.sh" "$@"
