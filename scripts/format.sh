#!/usr/bin/env bash
# Formats every C and C++ source of the tree with clang-format (.clang-format
# at the top); with --check, lists the files that differ and fails.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files 'src/*.cpp' 'src/*.h' 'src/*.c' 'src/*.mm' 'ide/native/*.cpp' \
  'ide/native/*.h' 'tests/*.cpp' 'tests/*.c' 'tests/*.h' 'bench/*.c' 'bench/*.cpp')
if [ "${1:-}" = --check ]; then
  bad=0
  for f in "${files[@]}"; do
    clang-format "$f" | cmp -s - "$f" || { echo "$f"; bad=1; }
  done
  exit $bad
fi
clang-format -i "${files[@]}"
